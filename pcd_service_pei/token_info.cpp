// Token information queries: a token's EFI_PCD_TYPE, size and composed
// name, and a token space's name.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/ascii.h"
#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/pool.h"
#include "pei_support/freestanding_guard.h"

namespace {

// A NUL-terminated name at Offset in the string pool, with its length; null
// when it does not end inside the database.
const CHAR8* PoolName(const PCD_DB& Db, UINT32 Offset, UINT32* Length) {
  const UINT32 Pool = PcdDbStringPool(Db);
  if (!PcdDbHolds(Db.Size, Pool, Offset, 0)) return nullptr;
  const UINT32 Room = Db.Size - Pool - Offset;
  const CHAR8* Name = reinterpret_cast<const CHAR8*>(Db.Base + Pool + Offset);
  *Length = AsciiLengthBounded(Name, Room);
  return *Length < Room ? Name : nullptr;
}

// The answer for token 0: no type, no size, and at most a space name.
EFI_STATUS NameOnlyInfo(EFI_PCD_INFO* PcdInfo, CHAR8* Name) {
  PcdInfo->PcdType = EFI_PCD_TYPE_8;
  PcdInfo->PcdSize = 0;
  PcdInfo->PcdName = Name;
  return EFI_SUCCESS;
}

// A new pool buffer holding "space.token" (or the space name alone), or null
// when the database has no names, the names lie outside it, or the pool fails.
// Both texts are measured first and fit exactly: the space name, the '.',
// the token name and the terminator write every byte of the buffer. The
// space name alone is the same text with an empty token name and no '.':
// its terminator lands where the '.' was written.
CHAR8* ComposeTokenName(const PCD_DB& Db, BOOLEAN SpaceOnly, UINT32 LocalToken) {
  UINT32 SpaceName, TokenName;
  if (!PcdDbNamePair(Db, LocalToken, &SpaceName, &TokenName)) return nullptr;
  UINT32 SpaceLength = 0;
  const CHAR8* Space = PoolName(Db, SpaceName, &SpaceLength);
  if (Space == nullptr) return nullptr;
  UINT32 Total = SpaceLength + 1;
  UINT32 TokenLength = 0;
  const CHAR8* Token = nullptr;
  if (!SpaceOnly) {
    Token = PoolName(Db, TokenName, &TokenLength);
    if (Token == nullptr) return nullptr;
    Total += TokenLength + 1;
  }
  CHAR8* Name = static_cast<CHAR8*>(PoolAllocate(Total));
  if (Name == nullptr) return nullptr;
  CopyBytes(Name, Space, SpaceLength);
  Name[SpaceLength] = '.';
  CopyBytes(Name + SpaceLength + 1, Token, TokenLength);
  Name[Total - 1] = '\0';
  return Name;
}

// Type, size and name of a local token the caller has checked exists.
EFI_STATUS LocalTokenInfo(const PCD_DB& Db, UINT32 LocalToken, EFI_PCD_INFO* PcdInfo) {
  UINT32 Descriptor;
  if (!ReadTokenDescriptor(Db, LocalToken, &Descriptor)) return EFI_NOT_FOUND;
  PcdInfo->PcdType = DescriptorToPcdType(Descriptor);
  PcdInfo->PcdSize = TokenSizeOf(Db, LocalToken, Descriptor);
  PcdInfo->PcdName = ComposeTokenName(Db, FALSE, LocalToken);
  return EFI_SUCCESS;
}

// The answer through (space GUID, token number): any number but 0 is the
// space token of a map entry, mapped as the reads and writes map it (an
// unmapped pair gives local token 0, which LocalTokenInfo does not find);
// token 0 names the space by its first entry.
EFI_STATUS SpaceTokenInfo(const PCD_DB& Db, const EFI_GUID* Guid, UINT32 TokenNumber, EFI_PCD_INFO* PcdInfo) {
  if (TokenNumber != 0) return LocalTokenInfo(Db, MapSpaceToken(Db, Guid, TokenNumber), PcdInfo);
  const UINT32 Space = SpaceIndexOf(Db, Guid);
  if (Space == NO_SPACE_INDEX) return EFI_NOT_FOUND;
  const UINT32 Count = ExMapUsable(Db);
  const UINT32 First = NextEntryOfSpace(Db, 0, Count, Space);
  if (First == Count) return EFI_NOT_FOUND;
  const UINT32 Local = PcdExLocalToken(PcdDbExEntry(Db, First));
  UINT32 Descriptor;
  if (!ReadTokenDescriptor(Db, Local, &Descriptor)) return EFI_NOT_FOUND;
  return NameOnlyInfo(PcdInfo, ComposeTokenName(Db, TRUE, Local));
}

// GetInfo and GetInfoInSpace: a null GUID asks by local token number.
EFI_STATUS FillPcdInfo(const EFI_GUID* Guid, UINT32 TokenNumber, EFI_PCD_INFO* PcdInfo) {
  if (PcdInfo == nullptr) return EFI_INVALID_PARAMETER;
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return EFI_NOT_FOUND;
  if (Guid != nullptr) return SpaceTokenInfo(Db, Guid, TokenNumber, PcdInfo);
  if (TokenNumber > LocalOnlyCount(Db)) return EFI_NOT_FOUND;
  if (TokenNumber == 0) return NameOnlyInfo(PcdInfo, nullptr);
  return LocalTokenInfo(Db, TokenNumber, PcdInfo);
}

}  // namespace

// The type of each datum kind 0 to 8, three bits each, taken by a shift
// rather than a jump table (which would cost a table and its relocations);
// kinds 3, 5, 6, 7 and above 8 name no type and read as EFI_PCD_TYPE_8.
EFI_PCD_TYPE DescriptorToPcdType(UINT32 Descriptor) {
  constexpr UINT32 kTypeOfDatum = EFI_PCD_TYPE_PTR << 3 * DATUM_PTR | EFI_PCD_TYPE_8 << 3 * DATUM_8 |
                                  EFI_PCD_TYPE_16 << 3 * DATUM_16 | EFI_PCD_TYPE_32 << 3 * DATUM_32 |
                                  EFI_PCD_TYPE_64 << 3 * DATUM_64;
  const UINT32 Datum = PcdDatumOf(Descriptor);
  if (Datum > DATUM_64) return EFI_PCD_TYPE_8;
  if (Datum == DATUM_8 && (Descriptor & TOKEN_BOOL_FLAG) != 0) return EFI_PCD_TYPE_BOOL;
  return (kTypeOfDatum >> 3 * Datum) & 7;
}
static_assert(EFI_PCD_TYPE_PTR < 8 && EFI_PCD_TYPE_64 < 8 && EFI_PCD_TYPE_8 == 0);

EFI_STATUS EFIAPI GetInfo(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo) {
  return FillPcdInfo(nullptr, UINT32(TokenNumber), PcdInfo);
}

EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo) {
  return FillPcdInfo(Guid, UINT32(TokenNumber), PcdInfo);
}
