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
#include "pcd_service_pei/pcd_db_hob_name.h"
#include "pcd_service_pei/pcd_db_reader.h"
#include "pei_support/guid_words.h"
#include "pei_support/hob.h"
#include "pei_support/unaligned.h"
#include "pi/hob.h"
#include "pi/pei_services.h"

// The database as one call sees it. Size is the HOB's data size, taken from
// the HOB header rather than from DbLength, which a SKU delta may rewrite.
// Every field is read through the format's reader (pcd_db_reader.h).
struct PCD_DB {
  UINT8* Base;
  UINT32 Size;
};

// Result of SpaceIndexOf for a GUID that names no token space.
constexpr UINT32 NO_SPACE_INDEX = 0xFFFFFFFFu;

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
// The image of the module's own file, found in the first volume that holds
// the file (SetSku has no file handle); false when no volume holds it or it
// has no RAW section.
bool LocateOwnImage(PCD_IMAGE* Image);

// Copies the image of the module's first RAW section into a new database HOB
// (DbLength bytes, then ZeroFillSize zeros) and creates the zero-filled
// set-notification table HOB. EFI_SUCCESS, or why nothing usable was built:
// EFI_NOT_FOUND (no RAW section), EFI_BAD_BUFFER_SIZE (the section does not
// hold the header or the DbLength bytes it claims, the header does not lie
// in the copied image, or a HOB would exceed 65528 bytes, as the
// notification table does for 2048 tokens or more on IA-32 and 1024 or more
// on X64; checked before either HOB is created), EFI_OUT_OF_RESOURCES (a HOB
// could not be created).
// The database is then found with LocatePcdDbHob.
EFI_STATUS BuildPcdDb(EFI_PEI_FILE_HANDLE FileHandle);

// The database HOB: the first GUID-extension HOB named PCD_DB_HOB_GUID
// with room for a database header (98 bytes or more), or null. A database
// HOB too short for a header holds no database and is stepped over like a
// HOB of another name. The HOB comes with its HobLength, which the search
// has just loaded (valid when Hob is not null).
constexpr UINT32 PCD_DB_HOB_MIN_LENGTH = sizeof(EFI_HOB_GUID_TYPE) + sizeof(PCD_DB_HEADER);
struct PCD_DB_HOB {
  UINT32 Length;
  UINT8* Hob;
};
// The search in the HOB list that starts at HobList (null: no list).
PCD_DB_HOB FindPcdDbHob(const VOID* HobList);
// The same search from the start of the HOB list: what every service call
// but the writes starts from.
PCD_DB_HOB LocatePcdDbHob();

// The search's two forms: the portable one, which host builds run, and the
// one scheduled by hand for IA-32 (find_db_hob_ia32.S), which the target
// image runs, 8 instructions per HOB passed over. The routine returns the
// HobLength in the low half and the HOB in the high half of the 64-bit
// result, which IA-32 returns in two registers, those of a PCD_DB_HOB.
PCD_DB_HOB FindPcdDbHobPortable(const VOID* HobList);
extern "C" UINT64 EFIAPI FindPcdDbHobIa32(const VOID* HobList);

static_assert(PCD_DB_HOB_LEAST_LENGTH == PCD_DB_HOB_MIN_LENGTH);
static_assert(WordsOf(PCD_DB_HOB_GUID).W[0] == PCD_DB_HOB_NAME_WORD0 &&
              WordsOf(PCD_DB_HOB_GUID).W[1] == PCD_DB_HOB_NAME_WORD1 &&
              WordsOf(PCD_DB_HOB_GUID).W[2] == PCD_DB_HOB_NAME_WORD2 &&
              WordsOf(PCD_DB_HOB_GUID).W[3] == PCD_DB_HOB_NAME_WORD3);

// True when one of the Units 2-byte units at Text is 0: PcdUtf16EndsWithin
// of the reader, scheduled by hand for IA-32 (text_end_ia32.S), which the
// target image runs for the HII variable names, one step per unit.
extern "C" BOOLEAN EFIAPI Utf16EndsWithinIa32(const VOID* Text, UINT32 Units);

// The database's data and data size in a found HOB (Base null: none).
inline PCD_DB PcdDbOf(const PCD_DB_HOB& Found) {
  if (Found.Hob == nullptr) return {nullptr, 0};
  return {Found.Hob + sizeof(EFI_HOB_GUID_TYPE), Found.Length - UINT32(sizeof(EFI_HOB_GUID_TYPE))};
}

// The database's data and data size; false when there is no database.
inline bool OpenPcdDb(PCD_DB* Db) {
  const PCD_DB_HOB Found = LocatePcdDbHob();
  if (Found.Hob == nullptr) return false;
  *Db = PcdDbOf(Found);
  return true;
}

// ---- Lookups ----

// First 16-byte entry equal to Guid among the whole entries in Size bytes
// from Table; null if none matches, Size is below 16 or Guid is null.
const UINT8* FindGuidInTable(const UINT8* Table, UINT32 Size, const EFI_GUID* Guid);

// The token-space GUID table (how many of its entries lie in the database:
// PcdDbSpaceGuidsInside; of the ex-token map's: PcdDbExMapInside).
inline const UINT8* SpaceGuidTableOf(const PCD_DB& Db) { return Db.Base + PcdDbSpaceGuid(Db, 0); }
// Index of Guid in the token-space GUID table, or NO_SPACE_INDEX.
UINT32 SpaceIndexOf(const PCD_DB& Db, const EFI_GUID* Guid);

// Position of the first of the Count usable map entries at or after From
// whose space index is Space, or Count when there is none (the walks and
// the space-name query).
UINT32 NextEntryOfSpace(const PCD_DB& Db, UINT32 From, UINT32 Count, UINT32 Space);

// A token number as the PPIs pass it (UINTN) as the database numbers its
// tokens (32 bits): a number above 2^32 - 1, which an X64 caller can pass,
// names no token and becomes 0, which names none either (local numbers
// start at 1). The identity on IA-32.
inline UINT32 LocalTokenOf(UINTN TokenNumber) { return UINT32(TokenNumber) == TokenNumber ? UINT32(TokenNumber) : 0; }

// Local token numbers 1 to this count are the tokens addressed by number
// alone: TokenCount - ExMapCount, or 0 for a map longer than the token table.
inline UINT32 LocalOnlyCount(const PCD_DB& Db) {
  const UINT32 Tokens = PcdDbTokenCount(Db);
  const UINT32 Ex = PcdDbExMapCount(Db);
  return Tokens >= Ex ? Tokens - Ex : 0;
}

// Descriptor of local token number LocalToken; false for a number outside
// 1..TokenCount or a descriptor outside the database.
bool ReadTokenDescriptor(const PCD_DB& Db, UINT32 LocalToken, UINT32* Descriptor);

// Local token number of (space GUID, space token), or 0 when the GUID is
// null or not in the GUID table, the space token is above 2^32 - 1 (no map
// entry can carry it), no map entry carries the pair, or the entry names no
// local token of the database.
UINT32 MapSpaceToken(const PCD_DB& Db, const EFI_GUID* Guid, UINTN SpaceToken);
UINT32 MapSpaceToken(const EFI_GUID* Guid, UINTN SpaceToken);

// The PCD_SIZE_PAIR local token LocalToken has as a pointer token, or null
// when it lies outside the database. LocalToken must be a number whose
// descriptor ReadTokenDescriptor accepted. For a token of a fixed datum kind
// this is the next pointer token's pair: callers check the kind.
UINT8* SizePairAt(const PCD_DB& Db, UINT32 LocalToken);
// Current size of pointer token LocalToken (a number whose descriptor
// ReadTokenDescriptor accepted): CurSize, or MaxSize for a VPD-kind token;
// its MaxSize goes to *MaxSize unless that is null. A pair outside the
// database reports 0 for both.
UINT32 QueryPtrSize(const PCD_DB& Db, UINT32 LocalToken, UINT32* MaxSize);
// The same for a caller that holds the token's descriptor, which decides
// the VPD kind without a second look at the descriptor table.
UINT32 QueryPtrSize(const PCD_DB& Db, UINT32 LocalToken, UINT32 Descriptor, UINT32* MaxSize);

// Size in bytes of local token LocalToken, whose descriptor (as read) is
// Descriptor: its datum size, or the pointer token's current size (MaxSize
// for the VPD kind).
inline UINT32 TokenSizeOf(const PCD_DB& Db, UINT32 LocalToken, UINT32 Descriptor) {
  const UINT32 Datum = PcdDatumOf(Descriptor);
  return Datum != DATUM_PTR ? Datum : QueryPtrSize(Db, LocalToken, Descriptor, nullptr);
}
