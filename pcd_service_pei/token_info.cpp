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
// when it does not end inside the database. The scan is its own loop: the
// name's address is never null and the room may be 0, so it needs neither
// of the general length's first tests. Out of line: in line at its two calls
// it costs the PCD image 112 bytes.
[[gnu::noinline]] const CHAR8* PoolName(const PCD_DB& Db, UINT32 Offset, UINT32* Length) {
  const UINT32 Pool = PcdDbStringPool(Db);
  if (!PcdDbHolds(Db.Size, Pool, Offset, 0)) return nullptr;
  const CHAR8* Name = reinterpret_cast<const CHAR8*>(Db.Base + Pool + Offset);
  const CHAR8* const End = reinterpret_cast<const CHAR8*>(Db.Base + Db.Size);
  for (const CHAR8* P = Name; P != End; ++P) {
    if (*P == 0) {
      *Length = UINT32(P - Name);
      return Name;
    }
  }
  return nullptr;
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
  UINT32 SpaceLength;  // set when the name is found, and read only then
  const CHAR8* Space = PoolName(Db, SpaceName, &SpaceLength);
  if (Space == nullptr) return nullptr;
  UINT32 TokenLength = 0;
  const CHAR8* Token = Space + SpaceLength;  // with SpaceOnly: the space name's terminator alone
  if (!SpaceOnly) {
    Token = PoolName(Db, TokenName, &TokenLength);
    if (Token == nullptr) return nullptr;
  }
  // Both texts and their two ends, or the space name and its terminator.
  // The token text is copied with its terminator into the buffer's last
  // TokenLength + 1 bytes: behind the '.', or over it for the space alone.
  const UINT32 Total = SpaceLength + TokenLength + 2 - (SpaceOnly ? 1 : 0);
  CHAR8* Name = static_cast<CHAR8*>(PoolAllocate(Total));
  if (Name == nullptr) return nullptr;
  CopyBytes(Name, Space, SpaceLength);
  Name[SpaceLength] = '.';
  CopyBytes(Name + Total - 1 - TokenLength, Token, TokenLength + 1);
  return Name;
}

// GetInfo and GetInfoInSpace: a null GUID asks by local token number (of a
// token addressed by number alone), a GUID by space token. Token 0 asks for
// no token: by number it has no name, in a space it is named by the space's
// first entry, whose token must exist; either way it has no type and no
// size. A space token is mapped as the reads and writes map it (an unmapped
// pair gives local token 0, which has no descriptor).
EFI_STATUS FillPcdInfo(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo) {
  if (PcdInfo == nullptr) return EFI_INVALID_PARAMETER;
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return EFI_NOT_FOUND;
  const BOOLEAN SpaceOnly = TokenNumber == 0;
  UINT32 Local = LocalTokenOf(TokenNumber);
  if (Guid == nullptr) {
    if (TokenNumber > LocalOnlyCount(Db)) return EFI_NOT_FOUND;
  } else if (!SpaceOnly) {
    Local = MapSpaceToken(Db, Guid, TokenNumber);
  } else {
    const UINT32 Count = PcdDbExMapInside(Db);
    const UINT32 First = NextEntryOfSpace(Db, 0, Count, SpaceIndexOf(Db, Guid));
    if (First == Count) return EFI_NOT_FOUND;
    Local = PcdExLocalToken(PcdDbExEntry(Db, First));
  }
  UINT32 Descriptor = 0;
  CHAR8* Name = nullptr;
  if (Guid != nullptr || !SpaceOnly) {
    if (!ReadTokenDescriptor(Db, Local, &Descriptor)) return EFI_NOT_FOUND;
    Name = ComposeTokenName(Db, SpaceOnly, Local);
  }
  PcdInfo->PcdType = SpaceOnly ? EFI_PCD_TYPE_8 : DescriptorToPcdType(Descriptor);
  PcdInfo->PcdSize = SpaceOnly ? 0 : TokenSizeOf(Db, Local, Descriptor);
  PcdInfo->PcdName = Name;
  return EFI_SUCCESS;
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
  return FillPcdInfo(nullptr, TokenNumber, PcdInfo);
}

EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo) {
  return FillPcdInfo(Guid, TokenNumber, PcdInfo);
}
