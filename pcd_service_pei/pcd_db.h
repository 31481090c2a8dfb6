// The live database (the data of the first HOB named PCD_DB_HOB_GUID) and
// the lookups every service operation starts from.
//
// Every operation opens the database afresh through the HOB list: nothing is
// kept between calls, because the code runs from flash first and from memory
// later. Every access to a table or value inside the database is checked
// against the HOB's own size, so a damaged image (or SKU deltas written over
// its header) can make a lookup fail but never reach outside the HOB.
#pragma once

#include "pcd_service_pei/pcd_db_format.h"
#include "pei_support/hob.h"
#include "pei_support/unaligned.h"
#include "pi/hob.h"
#include "pi/pei_services.h"

// The database as one call sees it. Size is the HOB's data size, taken from
// the HOB header rather than from DbLength, which a SKU delta may rewrite.
struct PCD_DB {
  UINT8* Base;
  UINT32 Size;
};

// Result of SpaceIndexOf for a GUID that names no token space.
constexpr UINT32 NO_SPACE_INDEX = 0xFFFFFFFFu;

// True when Length bytes at Offset + Extra lie inside the database. Written
// as remaining-room comparisons, so no sum can wrap in 32 bits.
inline bool InDb(const PCD_DB& Db, UINT32 Offset, UINT32 Extra, UINT32 Length) {
  return Offset <= Db.Size && Extra <= Db.Size - Offset && Length <= Db.Size - Offset - Extra;
}

// Header fields, read little-endian from the live copy.
inline UINT32 HeaderLe32(const PCD_DB& Db, UINT32 FieldOffset) { return ReadLe32(Db.Base + FieldOffset); }
inline UINT32 HeaderLe16(const PCD_DB& Db, UINT32 FieldOffset) { return ReadLe16(Db.Base + FieldOffset); }
inline UINT32 TokenCountOf(const PCD_DB& Db) { return HeaderLe16(Db, offsetof(PCD_DB_HEADER, TokenCount)); }
inline UINT32 ExMapCountOf(const PCD_DB& Db) { return HeaderLe16(Db, offsetof(PCD_DB_HEADER, ExMapCount)); }
inline UINT32 StringPoolOf(const PCD_DB& Db) { return HeaderLe32(Db, offsetof(PCD_DB_HEADER, StringPoolOffset)); }

// The string-pool item named by the u32 pool offset held at WordOffset: its
// database offset in *Offset when the word and Length bytes of the item lie
// inside the database.
bool PoolItem(const PCD_DB& Db, UINT32 WordOffset, UINT32 Length, UINT32* Offset);

// ---- Build and location ----

// The image in the module's firmware file: the data of its first RAW
// section and the section's data size.
struct PCD_IMAGE {
  const UINT8* Base;
  UINT32 Size;
};
// The file's first RAW section, sized by the common section header in front
// of its data (24-bit Size, or ExtendedSize when that is 0xFFFFFF; header
// included). False when there is no RAW section or no RAW section header.
bool FindRawImage(EFI_PEI_FILE_HANDLE File, PCD_IMAGE* Image);

// Copies the image of the module's first RAW section into a new database HOB
// (DbLength bytes, then ZeroFillSize zeros) and creates the zero-filled
// set-notification table HOB. EFI_SUCCESS, or why nothing usable was built:
// EFI_NOT_FOUND (no RAW section), EFI_BAD_BUFFER_SIZE (the header does not
// lie in the copied image, or a HOB would exceed the 16-bit HOB length;
// checked before either HOB is created), EFI_OUT_OF_RESOURCES (a HOB could
// not be created). The database is then found with LocatePcdDb.
EFI_STATUS BuildPcdDb(EFI_PEI_FILE_HANDLE FileHandle);

// Data of the first database HOB, or null when there is none (or it is too
// short to hold a header).
UINT8* LocatePcdDb();

// Data size of the GUID-extension HOB whose data starts at Data: its
// HobLength, read from the header 24 bytes below, less the header.
inline UINT32 HobDataSize(const UINT8* Data) {
  return HobLengthOf(Data - sizeof(EFI_HOB_GUID_TYPE)) - sizeof(EFI_HOB_GUID_TYPE);
}

// LocatePcdDb with the HOB's data size; false when there is no database.
inline bool OpenPcdDb(PCD_DB* Db) {
  UINT8* Base = LocatePcdDb();
  if (Base == nullptr) return false;
  Db->Base = Base;
  Db->Size = HobDataSize(Base);
  return true;
}

// ---- Lookups ----

// First 16-byte entry equal to Guid among the whole entries in Size bytes
// from Table; null if none matches, Size is below 16 or Guid is null.
const UINT8* FindGuidInTable(const UINT8* Table, UINT32 Size, const EFI_GUID* Guid);

// The token-space GUID table and how many of its entries lie in the database.
inline const UINT8* SpaceGuidTableOf(const PCD_DB& Db) {
  return Db.Base + HeaderLe32(Db, offsetof(PCD_DB_HEADER, SpaceGuidOffset));
}
UINT32 SpaceGuidUsable(const PCD_DB& Db);
// Index of Guid in the token-space GUID table, or NO_SPACE_INDEX.
UINT32 SpaceIndexOf(const PCD_DB& Db, const EFI_GUID* Guid);

// The ex-token map: entries that lie in the database, and entry I's fields.
UINT32 ExMapUsable(const PCD_DB& Db);
inline const UINT8* ExMapEntry(const PCD_DB& Db, UINT32 I) {
  return Db.Base + HeaderLe32(Db, offsetof(PCD_DB_HEADER, ExMapOffset)) + I * sizeof(PCD_EX_MAP_ENTRY);
}
inline UINT32 ExSpaceToken(const UINT8* E) { return ReadLe32(E + offsetof(PCD_EX_MAP_ENTRY, SpaceToken)); }
inline UINT32 ExLocalToken(const UINT8* E) { return ReadLe16(E + offsetof(PCD_EX_MAP_ENTRY, LocalToken)); }
inline UINT32 ExSpaceIndex(const UINT8* E) { return ReadLe16(E + offsetof(PCD_EX_MAP_ENTRY, SpaceIndex)); }

// Local token numbers 1 to this count are the tokens addressed by number
// alone: TokenCount - ExMapCount, or 0 for a map longer than the token table.
inline UINT32 LocalOnlyCount(const PCD_DB& Db) {
  const UINT32 Tokens = TokenCountOf(Db);
  const UINT32 Ex = ExMapCountOf(Db);
  return Tokens >= Ex ? Tokens - Ex : 0;
}

// Descriptor of local token number LocalToken; false for a number outside
// 1..TokenCount or a descriptor outside the database.
bool ReadTokenDescriptor(const PCD_DB& Db, UINT32 LocalToken, UINT32* Descriptor);

// ReadTokenDescriptor for the read paths that want it in line. The index is
// below 65535, so index * 4 + 4 cannot wrap; the sum with the table offset
// is checked for a carry, which makes the whole range test one addition and
// two jumps.
[[gnu::always_inline]] inline bool TokenDescriptorInline(const PCD_DB& Db, UINT32 LocalToken, UINT32* Descriptor) {
  const UINT32 Index = LocalToken - 1;  // 0 wraps to the top and fails below
  if (Index >= TokenCountOf(Db)) return false;
  UINT32 End;
  if (__builtin_add_overflow(HeaderLe32(Db, offsetof(PCD_DB_HEADER, TokenInfoOffset)), Index * 4 + 4, &End) ||
      End > Db.Size)
    return false;
  *Descriptor = ReadLe32(Db.Base + End - 4);
  return true;
}

// Local token number of (space GUID, space token), or 0 when the GUID is
// null or not in the GUID table, no map entry carries the pair, or the
// entry names no local token of the database.
UINT32 MapSpaceToken(const PCD_DB& Db, const EFI_GUID* Guid, UINT32 SpaceToken);
UINT32 MapSpaceToken(const EFI_GUID* Guid, UINT32 SpaceToken);

// Position, in u16 units from PtrSizeOffset, of the MaxSize of the pointer
// token with descriptor index Count: 2 per pointer token below it. Count must
// be the index of a token whose descriptor ReadTokenDescriptor accepted.
UINT32 SizePairIndex(UINT32 Count, const PCD_DB& Db);
// The PCD_SIZE_PAIR of the token with descriptor index TokenIndex, or null
// when it lies outside the database.
UINT8* SizePairAt(const PCD_DB& Db, UINT32 TokenIndex);
// Current size of the pointer token with descriptor index TokenIndex
// (MaxSize for a VPD-kind token); its MaxSize goes to *MaxSize. A pair
// outside the database reports 0 for both.
UINT32 QueryPtrSize(UINT32 TokenIndex, UINT32* MaxSize, const PCD_DB& Db);
