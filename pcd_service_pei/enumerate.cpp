// Token and token-space walks with caller-held cursors: 0 or null starts a
// walk, EFI_NOT_FOUND with the cursor put back to 0 or null ends it, and
// EFI_NOT_FOUND with the cursor untouched means the cursor or GUID does not
// belong to the walk.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/freestanding_guard.h"

namespace {

// The step of the walk comes first: it is taken on every call but the last.
EFI_STATUS NextLocalToken(const PCD_DB& Db, UINTN* Cursor) {
  const UINT32 Last = LocalOnlyCount(Db);
  const UINTN Token = *Cursor;
  if (__builtin_expect(Token < Last, 1)) {
    *Cursor = Token + 1;
    return EFI_SUCCESS;
  }
  if (Token == Last) *Cursor = 0;
  return EFI_NOT_FOUND;
}

// The space's entries in map order: from the start (cursor 0), or from the
// entry behind the first one carrying the cursor, the first entry whose
// space token is not 0 is handed out. Space token 0 is the walk's start
// value, so an entry carrying it is passed over rather than restarting the
// walk; the tokens after it are still reached. A cursor no entry of the
// space carries (or a GUID that names no space, whose index no entry has;
// or a cursor above 2^32 - 1, which no 32-bit space token equals) is left as
// it is; for cursor 0 putting it back to 0 changes nothing.
EFI_STATUS NextSpaceToken(const PCD_DB& Db, const EFI_GUID* Guid, UINTN* Cursor) {
  const UINT32 Count = PcdDbExMapInside(Db);
  const UINT32 Space = SpaceIndexOf(Db, Guid);
  const UINTN From = *Cursor;
  bool Passed = From == 0;  // the entry carrying the cursor is behind
  for (UINT32 I = 0; I < Count; ++I) {
    const UINT8* Entry = PcdDbExEntry(Db, I);
    if (PcdExSpaceIndex(Entry) != Space) continue;
    const UINT32 Token = PcdExSpaceToken(Entry);
    if (!Passed) {
      Passed = Token == From;
    } else if (Token != 0) {
      *Cursor = Token;
      return EFI_SUCCESS;
    }
  }
  if (Passed) *Cursor = 0;
  return EFI_NOT_FOUND;
}

// Out of line, so that the walk without a GUID keeps no registers of its own
// (the GetNextToken walk's count).
[[gnu::noinline]] EFI_STATUS NextSpaceTokenOf(const EFI_GUID* Guid, UINTN* Cursor) {
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return EFI_NOT_FOUND;
  return NextSpaceToken(Db, Guid, Cursor);
}

}  // namespace

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* Guid, UINTN* TokenNumber) {
  if (TokenNumber == nullptr) return EFI_INVALID_PARAMETER;
  if (Guid != nullptr) return NextSpaceTokenOf(Guid, TokenNumber);
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return EFI_NOT_FOUND;
  return NextLocalToken(Db, TokenNumber);
}

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** Guid) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return EFI_NOT_FOUND;
  const UINT32 Count = PcdDbExMapInside(Db);

  // From the start, the candidates begin at entry 0; from a space, behind
  // that space's first entry, passing over the space itself. A GUID that
  // names no space has no first entry (no entry carries NO_SPACE_INDEX).
  UINT32 Space = NO_SPACE_INDEX;
  UINT32 From = 0;
  if (*Guid != nullptr) {
    Space = SpaceIndexOf(Db, *Guid);
    From = NextEntryOfSpace(Db, 0, Count, Space) + 1;
    if (From > Count) return EFI_NOT_FOUND;
  }
  const UINT32 Spaces = PcdDbSpaceGuidsInside(Db);
  for (UINT32 C = From; C < Count; ++C) {
    const UINT32 Candidate = PcdExSpaceIndex(PcdDbExEntry(Db, C));
    // A space index outside the GUID table names no space to hand out.
    if (Candidate == Space || Candidate >= Spaces) continue;
    // Each space is handed out once, at its first entry.
    UINT32 Below = 0;
    while (Below < C && PcdExSpaceIndex(PcdDbExEntry(Db, Below)) != Candidate) ++Below;
    if (Below != C) continue;
    *Guid = reinterpret_cast<const EFI_GUID*>(SpaceGuidTableOf(Db) + Candidate * sizeof(EFI_GUID));
    return EFI_SUCCESS;
  }
  *Guid = nullptr;
  return EFI_NOT_FOUND;
}
