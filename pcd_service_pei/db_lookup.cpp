// Lookups in the database: token descriptors, the token-space GUID table,
// the ex-token map and the pointer-size table. All are linear scans; the
// database has no index of its own.
#include "pcd_service_pei/pcd_db.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

namespace {
// How many Width-byte entries of a table of Count entries at the offset held
// in header field FieldOffset lie inside the database.
UINT32 EntriesInDb(const PCD_DB& Db, UINT32 FieldOffset, UINT32 Count, UINT32 Width) {
  const UINT32 Offset = HeaderLe32(Db, FieldOffset);
  if (Offset > Db.Size) return 0;
  const UINT32 Fit = (Db.Size - Offset) / Width;
  return Count < Fit ? Count : Fit;
}
}  // namespace

const UINT8* FindGuidInTable(const UINT8* Table, UINT32 Size, const EFI_GUID* Guid) {
  if (Guid == nullptr) return nullptr;
  for (UINT32 Offset = 0; Size - Offset >= sizeof(EFI_GUID); Offset += sizeof(EFI_GUID)) {
    if (GuidEqual(Table + Offset, Guid)) return Table + Offset;
  }
  return nullptr;
}

[[gnu::noinline]] UINT32 SpaceGuidUsable(const PCD_DB& Db) {
  return EntriesInDb(Db, offsetof(PCD_DB_HEADER, SpaceGuidOffset),
                     HeaderLe16(Db, offsetof(PCD_DB_HEADER, SpaceGuidCount)), sizeof(EFI_GUID));
}

[[gnu::noinline]] UINT32 SpaceIndexOf(const PCD_DB& Db, const EFI_GUID* Guid) {
  // The table's address is formed only when some of it lies in the database:
  // a damaged SpaceGuidOffset would put it outside every object.
  const UINT32 Usable = SpaceGuidUsable(Db);
  if (Usable == 0) return NO_SPACE_INDEX;
  const UINT8* Table = SpaceGuidTableOf(Db);
  const UINT8* Entry = FindGuidInTable(Table, Usable * sizeof(EFI_GUID), Guid);
  return Entry == nullptr ? NO_SPACE_INDEX : UINT32(Entry - Table) / sizeof(EFI_GUID);
}

// Out of line: the walks, the mapping and the queries all start with it.
[[gnu::noinline]] UINT32 ExMapUsable(const PCD_DB& Db) {
  return EntriesInDb(Db, offsetof(PCD_DB_HEADER, ExMapOffset), ExMapCountOf(Db), sizeof(PCD_EX_MAP_ENTRY));
}

bool ReadTokenDescriptor(const PCD_DB& Db, UINT32 LocalToken, UINT32* Descriptor) {
  return TokenDescriptorInline(Db, LocalToken, Descriptor);
}

bool PoolItem(const PCD_DB& Db, UINT32 WordOffset, UINT32 Length, UINT32* Offset) {
  if (!InDb(Db, WordOffset, 0, 4)) return false;
  const UINT32 Pool = StringPoolOf(Db);
  const UINT32 InPool = ReadLe32(Db.Base + WordOffset);
  if (!InDb(Db, Pool, InPool, Length)) return false;
  *Offset = Pool + InPool;
  return true;
}

UINT32 MapSpaceToken(const PCD_DB& Db, const EFI_GUID* Guid, UINT32 SpaceToken) {
  const UINT32 Space = SpaceIndexOf(Db, Guid);
  if (Space == NO_SPACE_INDEX) return 0;
  const UINT32 Count = ExMapUsable(Db);
  for (UINT32 I = 0; I < Count; ++I) {
    const UINT8* E = ExMapEntry(Db, I);
    if (ExSpaceToken(E) != SpaceToken || ExSpaceIndex(E) != Space) continue;
    const UINT32 Local = ExLocalToken(E);
    return Local - 1 < TokenCountOf(Db) ? Local : 0;
  }
  return 0;
}

UINT32 MapSpaceToken(const EFI_GUID* Guid, UINT32 SpaceToken) {
  PCD_DB Db;
  return OpenPcdDb(&Db) ? MapSpaceToken(Db, Guid, SpaceToken) : 0;
}

UINT32 SizePairIndex(UINT32 Count, const PCD_DB& Db) {
  const UINT8* Descriptors = Db.Base + HeaderLe32(Db, offsetof(PCD_DB_HEADER, TokenInfoOffset));
  UINT32 Index = 0;
  for (UINT32 I = 0; I < Count; ++I) {
    if ((ReadLe32(Descriptors + I * 4) & TOKEN_DATUM_MASK) == 0) Index += 2;
  }
  return Index;
}

UINT8* SizePairAt(const PCD_DB& Db, UINT32 TokenIndex) {
  const UINT32 Table = HeaderLe32(Db, offsetof(PCD_DB_HEADER, PtrSizeOffset));
  const UINT32 Offset = SizePairIndex(TokenIndex, Db) * 2;
  return InDb(Db, Table, Offset, sizeof(PCD_SIZE_PAIR)) ? Db.Base + Table + Offset : nullptr;
}

UINT32 QueryPtrSize(UINT32 TokenIndex, UINT32* MaxSize, const PCD_DB& Db) {
  const UINT8* Pair = SizePairAt(Db, TokenIndex);
  if (Pair == nullptr) {
    *MaxSize = 0;
    return 0;
  }
  const UINT32 Max = ReadLe16(Pair + offsetof(PCD_SIZE_PAIR, MaxSize));
  *MaxSize = Max;
  UINT32 Descriptor = 0;
  ReadTokenDescriptor(Db, TokenIndex + 1, &Descriptor);
  if ((Descriptor & STORAGE_VPD) != 0) return Max;
  return ReadLe16(Pair + offsetof(PCD_SIZE_PAIR, CurSize));
}
