// Token value reads: resolving a token to the address of its current value
// by storage kind, and the typed reads on top of it.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pi/ppi/read_only_variable2.h"
#include "pei_support/freestanding_guard.h"

// Reads a platform variable through EFI_PEI_READ_ONLY_VARIABLE2_PPI into a
// new pool buffer. EFI_SUCCESS with the buffer and its size, else
// EFI_NOT_FOUND (no variable PPI, no variable, empty variable, or a second
// GetVariable call that failed) or EFI_OUT_OF_RESOURCES; outputs untouched
// on failure. Only this file reads variables, so it is not in pcd_service.h.
EFI_STATUS ReadPlatformVariable(const EFI_GUID* VendorGuid, const CHAR16* Name, UINT8** Data, UINT32* DataSize);

namespace {

UINT8* ResolveStored(UINT8* Hob, UINT32 Index, UINT32 Size);

// Bytes of a value that must lie inside the database for a read Size bytes
// wide: the width, and for a pointer read (Size 0) the value's first byte,
// the byte the shortest write there would store. An address just past the
// database is no token's value.
constexpr UINT32 BytesNeeded(UINT32 Size) { return Size != 0 ? Size : 1; }

// The VPD base-address token as an address: its low 32 bits on IA-32, all
// 64 on X64 (a VPD area above 4 GiB). The base token must exist and must not
// itself be of the VPD kind, so resolving it never comes back here. It is
// resolved by the general worker, as an 8-byte read of its index (its
// descriptor, bounded here, is read there again).
bool ReadVpdBase(const PCD_DB& Db, UINTN* Base) {
  const UINT32 Token = MapSpaceToken(Db, &VPD_BASE_SPACE_GUID, VPD_BASE_TOKEN);
  UINT32 Descriptor;
  if (!ReadTokenDescriptor(Db, Token, &Descriptor)) return false;
  if ((Descriptor & TOKEN_STORAGE_MASK) == STORAGE_VPD) return false;
  const UINT8* Value = ResolveStored(Db.Base - sizeof(EFI_HOB_GUID_TYPE), Token - 1, 8);
  if (Value == nullptr) return false;
  *Base = ReadLeUintn(Value);
  return true;
}

// True when the HII variable name NameOffset bytes into the string pool ends
// inside the database.
bool VariableNameEnds(const PCD_DB& Db, UINT32 NameOffset) {
  UINT32 At, Units;
  if (!PcdDbPoolTextRoom(Db, NameOffset, &At, &Units)) return false;
#if defined(PEI_TARGET_BUILD) && defined(__i386__)
  return Utf16EndsWithinIa32(Db.Base + At, Units);
#else
  return PcdUtf16EndsWithin(Db.Base + At, Units);
#endif
}

// HII kinds: the default area, after copying the variable's bytes into it
// when the variable can be read and is long enough. Out of line: in line in
// the general worker it costs the PCD image 64 bytes and the HII read 7
// instructions. The database comes as its two halves.
[[gnu::noinline]] UINT8* ResolveHii(UINT8* Base, UINT32 DbSize, UINT32 LocalToken, UINT32 Descriptor, UINT32 Size) {
  const PCD_DB Db = {Base, DbSize};
  const UINT32 Location = Descriptor & TOKEN_OFFSET_MASK;
  if (!PcdDbHolds(Db.Size, Location, 0, sizeof(PCD_HII_DESCRIPTOR))) return nullptr;
  const PCD_HII_FIELDS Hii = PcdHiiFields(Db.Base + Location);
  const UINT32 NameOffset = Hii.NameOffset;
  const UINT32 DefaultOffset = Hii.DefaultOffset;
  const UINT32 SpaceIndex = Hii.SpaceIndex;
  const UINT32 VarOffset = Hii.VarOffset;
  const UINT32 Pool = PcdDbStringPool(Db);

  UINT32 Default = DefaultOffset;
  if ((Descriptor & TOKEN_STORAGE_MASK) == STORAGE_HII_STRING && !PoolItem(Db, DefaultOffset, 0, &Default))
    return nullptr;
  if (!PcdDbHolds(Db.Size, Default, 0, BytesNeeded(Size))) return nullptr;
  UINT8* Area = Db.Base + Default;

  // A variable whose name does not end inside the database, or whose vendor
  // GUID lies outside it, is taken as absent: the variable service would read
  // the name up to its NUL, past the HOB. (The GUID table's usable entries
  // are counted in line: a call costs the HII read 8 instructions.)
  if (!VariableNameEnds(Db, NameOffset) || SpaceIndex >= PcdDbSpaceGuidsInside(Db)) return Area;
  const CHAR16* Name = reinterpret_cast<const CHAR16*>(Db.Base + Pool + NameOffset);
  const EFI_GUID* Vendor = reinterpret_cast<const EFI_GUID*>(SpaceGuidTableOf(Db) + SpaceIndex * sizeof(EFI_GUID));

  UINT8* Data = nullptr;
  UINT32 DataSize = 0;
  if (ReadPlatformVariable(Vendor, Name, &Data, &DataSize) != EFI_SUCCESS) return Area;
  if (DataSize < VarOffset + Size) return Area;

  // A typed read of the token's own width copies that width: the area's
  // Size bytes were checked above. A 4-byte value (Get32's) is copied as
  // one word; the variable's pool buffer never overlaps the database.
  // (The datum kind is tested in place, without shifting it down.)
  if (Size == sizeof(UINT32) && (Descriptor & TOKEN_DATUM_MASK) == sizeof(UINT32) << TOKEN_DATUM_SHIFT) {
    WriteLe32(Area, ReadLe32(Data + VarOffset));
    return Area;
  }
  const UINT32 Datum = (Descriptor & TOKEN_DATUM_MASK) >> TOKEN_DATUM_SHIFT;

  // Otherwise the copy stays inside the token's own default area: its datum
  // size, or MaxSize for a pointer token, whatever width the caller read with.
  UINT32 MaxSize = 0;
  if (Datum == DATUM_PTR || Size == 0) QueryPtrSize(Db, LocalToken, Descriptor, &MaxSize);
  const UINT32 AreaSize = Datum != DATUM_PTR ? Datum : MaxSize;
  UINT32 Length = Size;
  if (Size == 0) {
    Length = MaxSize;
    if (Length > DataSize - VarOffset) Length = DataSize - VarOffset;
  }
  if (Length > AreaSize) Length = AreaSize;
  if (!PcdDbHolds(Db.Size, Default, 0, Length)) return Area;
  CopyBytes(Area, Data + VarOffset, Length);
  return Area;
}

// The address of a token's current value by storage kind, for a descriptor
// read from the database, of any kind but the HII kinds (ResolveStored sends
// those to ResolveHii). The database comes as its two halves, so a caller
// need not keep a PCD_DB in memory for the call. The data kind's location is
// below 2^30 and Size at most 8, so the range sum cannot wrap.
UINT8* ResolveDescriptor(UINT8* Base, UINT32 DbSize, UINT32 Descriptor, UINT32 Size) {
  const PCD_DB Db = {Base, DbSize};
  const UINT32 Location = Descriptor & TOKEN_OFFSET_MASK;
  const UINT32 Storage = Descriptor & TOKEN_STORAGE_MASK;
  if (Storage == STORAGE_DATA) return Location + BytesNeeded(Size) <= DbSize ? Base + Location : nullptr;
  // The string and VPD kinds hold a 4-byte offset at the location; any other
  // bits name nothing (the HII kinds go to ResolveHii before this).
  if (!PcdDbHolds(DbSize, Location, 0, 4)) return nullptr;
  const UINT32 Offset = ReadLe32(Base + Location);
  if (Storage == STORAGE_STRING) {
    const UINT32 Pool = PcdDbStringPool(Db);
    return PcdDbHolds(DbSize, Pool, Offset, BytesNeeded(Size)) ? Base + Pool + Offset : nullptr;
  }
  // The VPD offset is read again after the base: reading an HII-kind base
  // may have copied variable bytes into the database.
  UINTN VpdBase;
  if (Storage != STORAGE_VPD || !ReadVpdBase(Db, &VpdBase)) return nullptr;
  return reinterpret_cast<UINT8*>(UINTN(VpdBase + ReadLe32(Base + Location)));
}

// What a read hands back from the address P of the token's value: the value
// read Size bytes wide (1, 2, 4, 8), or P itself for a pointer read (Size 0);
// 0 when the token was not resolved.
inline UINT64 ValueAt(const UINT8* P, UINT32 Size) {
  if (P == nullptr) return 0;
  if (Size == 0) return UINTN(P);
  if (Size > 4) return ReadLe64(P);
  if (Size == 4) return ReadLe32(P);
  if (Size > 1) return ReadLe16(P);
  return P[0];
}

// Index handed to ResolveStored for a token whose descriptor failed the checks.
constexpr UINT32 NO_DESCRIPTOR = 0xFFFFFFFFu;

// The value's address by the general worker, for a read Size bytes wide (0:
// a pointer read) of the token with descriptor index Index in the database
// HOB at Hob: what the reads by number hand over when the token is not of
// the data kind or its value failed their check (Index names a descriptor
// they have bounded), or when the descriptor failed its checks (Index
// NO_DESCRIPTOR: null, the read gives 0). Also the one resolution of a
// token by its index for the pointer read, the VPD base and
// ResolveTokenData (Index bounded by their descriptor read).
UINT8* ResolveStored(UINT8* Hob, UINT32 Index, UINT32 Size) {
  if (Index == NO_DESCRIPTOR) return nullptr;
  const PCD_DB Db = {Hob + sizeof(EFI_HOB_GUID_TYPE), HobLengthOf(Hob) - UINT32(sizeof(EFI_HOB_GUID_TYPE))};
  const UINT32 Descriptor =
      ReadLe32(Db.Base + PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, TokenInfoOffset)) + Index * 4);
  // The two HII kinds (storage bits 0x80000000 and 0x90000000) go straight to
  // their resolver; every other kind through ResolveDescriptor.
  const UINT32 Storage = Descriptor & TOKEN_STORAGE_MASK;
  return (Storage | STORAGE_STRING) == STORAGE_HII_STRING
             ? ResolveHii(Db.Base, Db.Size, Index + 1, Descriptor, Size)
             : ResolveDescriptor(Db.Base, Db.Size, Descriptor, Size);
}

// A read of Size bytes (1, 2, 4 or 8; 1 for a pointer read's first byte)
// of the token with descriptor index Index (its local number - 1) in the
// database HOB Found (with the length the search loaded; a null HOB: no
// database): the descriptor fetched, and for the data kind the value
// loaded by Load from its location once its bytes are known to lie inside
// the database HOB. The other kinds, and a token whose descriptor fails the
// checks (index NO_DESCRIPTOR), go to Stored, the caller's call of
// ResolveStored; so does a null HOB, which ResolveStored answers with null.
// The bounds are taken against the HOB's own length, from the HOB's start:
// the descriptor with index I ends at TokenInfoOffset + 4 * I + 4, that is
// 24 bytes further from the HOB's start (the sum is checked for a carry; I
// is checked below 65536 first), and a value location (below 2^30) holds
// its bytes when it is at most the length - 24 - Size. The search has
// checked that the length leaves room for a header (98 bytes or more), so
// the difference cannot wrap.
template <typename RESULT, typename LOAD, typename STORED>
inline RESULT ReadFixedAt(PCD_DB_HOB Found, UINT32 Index, UINT32 Size, LOAD Load,
                                                 STORED Stored) {
  UINT8* Hob = Found.Hob;
  if (Hob == nullptr) return Stored(Hob, NO_DESCRIPTOR);
  const PCD_DB_VIEW Header = {Hob + sizeof(EFI_HOB_GUID_TYPE), sizeof(PCD_DB_HEADER)};
  const UINT32 HobLength = Found.Length;
  UINT32 End;
  if (Index < PcdDbTokenCount(Header) &&
      !__builtin_add_overflow(PcdDbHeader32(Header, offsetof(PCD_DB_HEADER, TokenInfoOffset)),
                              Index * 4 + 4 + sizeof(EFI_HOB_GUID_TYPE), &End) &&
      End <= HobLength) {
    const UINT32 Descriptor = ReadLe32(Hob + End - 4);
    const UINT32 Location = Descriptor & TOKEN_OFFSET_MASK;
    if ((Descriptor & TOKEN_STORAGE_MASK) == STORAGE_DATA && Location <= HobLength - sizeof(EFI_HOB_GUID_TYPE) - Size)
      return Load(Hob + sizeof(EFI_HOB_GUID_TYPE) + Location);
    return Stored(Hob, Index);
  }
  return Stored(Hob, NO_DESCRIPTOR);
}

// One copy of the read for the widths it is given: Get8, Get16, Get64 and
// the reads by space use it; Get32, the read most callers make, has its own.
// The value is loaded in one place for every kind: at the data kind's
// location, or at the address the general worker resolved (null reads as 0).
UINT64 ReadWidthAt(UINT8* Hob, UINT32 Index, UINT32 Size) {
  const UINT8* Value = ReadFixedAt<const UINT8*>(
      {Hob != nullptr ? HobLengthOf(Hob) : 0u, Hob}, Index, BytesNeeded(Size), [](const UINT8* P) { return P; },
      [Size](UINT8* H, UINT32 I) { return ResolveStored(H, I, Size); });
  return ValueAt(Value, Size);
}

// Get8, Get16 and Get64: the read of a local token number, one copy for the
// three (Get32 has its own).
UINT64 ReadWidth(UINTN TokenNumber, UINT32 Size) {
  const PCD_DB_HOB Found = LocatePcdDbHob();
  return ReadWidthAt(Found.Hob, LocalTokenOf(TokenNumber) - 1, Size);
}

// Size in bytes of a token: its datum size, or the pointer token's current
// size (MaxSize for the VPD kind); 0 for a token that does not exist.
UINT32 TokenSize(const PCD_DB& Db, UINT32 LocalToken) {
  UINT32 Descriptor;
  return ReadTokenDescriptor(Db, LocalToken, &Descriptor) ? TokenSizeOf(Db, LocalToken, Descriptor) : 0;
}

// Get32's fallback, for every case but the data kind; an unresolved token
// reads as 0. Out of line: in line in Get32 it makes Get32's data-kind read
// 77 instructions in place of 73.
[[gnu::noinline]] UINT32 ReadStored32(UINT8* Hob, UINT32 Index) {
  const UINT8* Value = ResolveStored(Hob, Index, sizeof(UINT32));
  return Value != nullptr ? ReadLe32(Value) : 0;
}

// Get32's own copy of the read.
inline UINT32 ReadLocal32(UINTN TokenNumber) {
  return ReadFixedAt<UINT32>(LocatePcdDbHob(), LocalTokenOf(TokenNumber) - 1, sizeof(UINT32),
                             [](const UINT8* P) { return ReadLe32(P); }, ReadStored32);
}

// The five reads by (space GUID, space token) share this body: the pair
// mapped, then the read of that local token (a pair that is not mapped
// gives local token 0, whose index fails the read's checks). Without a
// database the read is the width reader's on a null HOB: 0.
UINT64 ReadInSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Size) {
  const PCD_DB_HOB Found = LocatePcdDbHob();
  UINT32 LocalToken = 0;
  if (Found.Hob != nullptr) {
    LocalToken = MapSpaceToken(PcdDbOf(Found), Guid, TokenNumber);
  }
  return ReadWidthAt(Found.Hob, LocalToken - 1, Size);
}

}  // namespace

UINT8* ResolveTokenData(const PCD_DB& Db, UINT32 LocalToken, UINT32 Size) {
  UINT32 Descriptor;
  if (!ReadTokenDescriptor(Db, LocalToken, &Descriptor)) return nullptr;
  return ResolveStored(Db.Base - sizeof(EFI_HOB_GUID_TYPE), LocalToken - 1, Size);
}

EFI_STATUS ReadPlatformVariable(const EFI_GUID* VendorGuid, const CHAR16* Name, UINT8** Data, UINT32* DataSize) {
  VOID* Found = nullptr;
  if (LocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, nullptr, &Found) != EFI_SUCCESS || Found == nullptr)
    return EFI_NOT_FOUND;
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* Ppi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Found);
  UINTN Size = 0;
  if (Ppi->GetVariable(Ppi, Name, VendorGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  // A size above 2^32 - 1 (an X64 variable service may answer one) is more
  // than any pool buffer holds.
  if (UINT32(Size) != Size) return EFI_OUT_OF_RESOURCES;
  UINT8* Buffer = static_cast<UINT8*>(PoolAllocate(UINT32(Size)));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // The second call decides: if it fails the buffer holds no variable bytes,
  // and they must not reach the database.
  UINTN Filled = Size;
  if (Ppi->GetVariable(Ppi, Name, VendorGuid, nullptr, &Filled, Buffer) != EFI_SUCCESS || Filled > Size)
    return EFI_NOT_FOUND;
  *Data = Buffer;
  *DataSize = UINT32(Filled);
  return EFI_SUCCESS;
}

// The index of local token 0 wraps to the top and fails the read's checks.
UINT8 EFIAPI Get8(UINTN TokenNumber) { return UINT8(ReadWidth(TokenNumber, sizeof(UINT8))); }
UINT16 EFIAPI Get16(UINTN TokenNumber) { return UINT16(ReadWidth(TokenNumber, sizeof(UINT16))); }
UINT32 EFIAPI Get32(UINTN TokenNumber) { return ReadLocal32(TokenNumber); }
UINT64 EFIAPI Get64(UINTN TokenNumber) { return ReadWidth(TokenNumber, sizeof(UINT64)); }
// The string kind, where pointer tokens usually live, is resolved here; the
// others through the general worker.
VOID* EFIAPI GetPtr(UINTN TokenNumber) {
  PCD_DB Db;
  UINT32 Descriptor;
  const UINT32 Local = LocalTokenOf(TokenNumber);
  if (!OpenPcdDb(&Db) || !PcdDbDescriptor(Db, Local, &Descriptor)) return nullptr;
  // The other kinds by the general worker (it reads the descriptor, which
  // has just been bounded, again).
  if ((Descriptor & TOKEN_STORAGE_MASK) != STORAGE_STRING)
    return ResolveStored(Db.Base - sizeof(EFI_HOB_GUID_TYPE), Local - 1, 0);
  UINT32 Item;
  return PoolItem(Db, Descriptor & TOKEN_OFFSET_MASK, BytesNeeded(0), &Item) ? Db.Base + Item : nullptr;
}
UINTN EFIAPI GetSize(UINTN TokenNumber) {
  PCD_DB Db;
  return OpenPcdDb(&Db) ? TokenSize(Db, LocalTokenOf(TokenNumber)) : 0;
}

UINT8 EFIAPI Get8InSpace(const EFI_GUID* Guid, UINTN TokenNumber) {
  return UINT8(ReadInSpace(Guid, TokenNumber, sizeof(UINT8)));
}
UINT16 EFIAPI Get16InSpace(const EFI_GUID* Guid, UINTN TokenNumber) {
  return UINT16(ReadInSpace(Guid, TokenNumber, sizeof(UINT16)));
}
UINT32 EFIAPI Get32InSpace(const EFI_GUID* Guid, UINTN TokenNumber) {
  return UINT32(ReadInSpace(Guid, TokenNumber, sizeof(UINT32)));
}
UINT64 EFIAPI Get64InSpace(const EFI_GUID* Guid, UINTN TokenNumber) {
  return ReadInSpace(Guid, TokenNumber, sizeof(UINT64));
}
// A pointer read is a read of width 0, which hands back the value's address.
VOID* EFIAPI GetPtrInSpace(const EFI_GUID* Guid, UINTN TokenNumber) {
  return reinterpret_cast<VOID*>(UINTN(ReadInSpace(Guid, TokenNumber, 0)));
}
// The pair mapped, then the size by local number (an unmapped pair gives
// local token 0, which has no size).
UINTN EFIAPI GetSizeInSpace(const EFI_GUID* Guid, UINTN TokenNumber) {
  return GetSize(MapSpaceToken(Guid, TokenNumber));
}
