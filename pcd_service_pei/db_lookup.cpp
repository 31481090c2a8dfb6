// Finding the database at every call, and the lookups in it: token
// descriptors, the token-space GUID table, the ex-token map and the
// pointer-size table. All are linear scans; the database has no index of
// its own.
#include "pcd_service_pei/pcd_db.h"
#include "pei_support/gateway.h"
#include "pei_support/hob.h"
#include "pei_support/guid_words.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

PCD_DB_HOB FindPcdDbHobPortable(const VOID* HobList) {
  constexpr GUID_WORDS kDbName = WordsOf(PCD_DB_HOB_GUID);
  PCD_DB_HOB Found;
  Found.Hob = FindGuidHob<kDbName, PCD_DB_HOB_MIN_LENGTH>(HobList, &Found.Length);
  return Found;
}

PCD_DB_HOB FindPcdDbHob(const VOID* HobList) {
#if defined(PEI_TARGET_BUILD) && defined(__i386__)
  const UINT64 Found = FindPcdDbHobIa32(HobList);
  return {UINT32(Found), reinterpret_cast<UINT8*>(UINTN(UINT32(Found >> 32)))};
#else
  return FindPcdDbHobPortable(HobList);
#endif
}

// One call at every service (in line it would cost some 70 bytes in each
// caller: the PCD image's size, and Get32's count).
[[gnu::noinline]] PCD_DB_HOB LocatePcdDbHob() { return FindPcdDbHob(GetHobList()); }

const UINT8* FindGuidInTable(const UINT8* Table, UINT32 Size, const EFI_GUID* Guid) {
  if (Guid == nullptr) return nullptr;
  for (UINT32 Offset = 0; Size - Offset >= sizeof(EFI_GUID); Offset += sizeof(EFI_GUID)) {
    if (IsSameGuid(Table + Offset, Guid)) return Table + Offset;
  }
  return nullptr;
}


UINT32 SpaceIndexOf(const PCD_DB& Db, const EFI_GUID* Guid) {
  // The table's address is formed only when some of it lies in the database:
  // a damaged SpaceGuidOffset would put it outside every object.
  const UINT32 Usable = PcdDbSpaceGuidsInside(Db);
  if (Usable == 0) return NO_SPACE_INDEX;
  const UINT8* Table = SpaceGuidTableOf(Db);
  const UINT8* Entry = FindGuidInTable(Table, Usable * sizeof(EFI_GUID), Guid);
  return Entry == nullptr ? NO_SPACE_INDEX : UINT32(Entry - Table) / sizeof(EFI_GUID);
}


bool ReadTokenDescriptor(const PCD_DB& Db, UINT32 LocalToken, UINT32* Descriptor) {
  return PcdDbDescriptor(Db, LocalToken, Descriptor);
}

bool PoolItem(const PCD_DB& Db, UINT32 WordOffset, UINT32 Length, UINT32* Offset) {
  if (!PcdDbHolds(Db.Size, WordOffset, 0, 4)) return false;
  const UINT32 Pool = PcdDbStringPool(Db);
  const UINT32 InPool = ReadLe32(Db.Base + WordOffset);
  if (!PcdDbHolds(Db.Size, Pool, InPool, Length)) return false;
  *Offset = Pool + InPool;
  return true;
}

// Out of line: in line in each of the walks and the queries it costs the PCD
// image 48 bytes.
[[gnu::noinline]] UINT32 NextEntryOfSpace(const PCD_DB& Db, UINT32 From, UINT32 Count, UINT32 Space) {
  for (UINT32 I = From; I < Count; ++I) {
    if (PcdExSpaceIndex(PcdDbExEntry(Db, I)) == Space) return I;
  }
  return Count;
}

UINT32 MapSpaceToken(const PCD_DB& Db, const EFI_GUID* Guid, UINTN SpaceToken) {
  if (UINT32(SpaceToken) != SpaceToken) return 0;
  const UINT32 Space = SpaceIndexOf(Db, Guid);
  if (Space == NO_SPACE_INDEX) return 0;
  const UINT32 Count = PcdDbExMapInside(Db);
  for (UINT32 I = 0; I < Count; ++I) {
    const UINT8* E = PcdDbExEntry(Db, I);
    if (PcdExSpaceToken(E) != SpaceToken || PcdExSpaceIndex(E) != Space) continue;
    const UINT32 Local = PcdExLocalToken(E);
    return Local - 1 < PcdDbTokenCount(Db) ? Local : 0;
  }
  return 0;
}

UINT32 MapSpaceToken(const EFI_GUID* Guid, UINTN SpaceToken) {
  PCD_DB Db;
  return OpenPcdDb(&Db) ? MapSpaceToken(Db, Guid, SpaceToken) : 0;
}

// Out of line: the reads, the writes and the size queries share it.
UINT8* SizePairAt(const PCD_DB& Db, UINT32 LocalToken) {
  UINT32 Pair;
  return PcdDbSizePairOfKnown(Db, LocalToken, &Pair) ? Db.Base + Pair : nullptr;
}

UINT32 QueryPtrSize(const PCD_DB& Db, UINT32 LocalToken, UINT32 Descriptor, UINT32* MaxSize) {
  const UINT8* Pair = SizePairAt(Db, LocalToken);
  const UINT32 Max = Pair != nullptr ? ReadLe16(Pair + offsetof(PCD_SIZE_PAIR, MaxSize)) : 0;
  if (MaxSize != nullptr) *MaxSize = Max;
  if (Pair == nullptr || (Descriptor & STORAGE_VPD) != 0) return Max;
  return ReadLe16(Pair + offsetof(PCD_SIZE_PAIR, CurSize));
}

UINT32 QueryPtrSize(const PCD_DB& Db, UINT32 LocalToken, UINT32* MaxSize) {
  UINT32 Descriptor = 0;
  ReadTokenDescriptor(Db, LocalToken, &Descriptor);
  return QueryPtrSize(Db, LocalToken, Descriptor, MaxSize);
}
