// GUID-extension HOB search and creation. Every search starts from the HOB
// list or from a HOB the caller hands in; nothing is cached.
#pragma once

#include "pi/hob.h"
#include "pei_support/unaligned.h"

// First GUID-extension HOB at or after Hob; null at the end of the list, for a
// null Hob, or at a HOB whose HobLength is shorter than its header (a walk
// over such a list could never end).
VOID* NextExtensionHob(const VOID* Hob);

// First GUID-extension HOB named Guid at or after Hob, or null. A
// GUID-extension HOB shorter than 24 bytes (no room for its name) ends the walk.
VOID* NextHobWithGuid(const EFI_GUID* Guid, const VOID* Hob);

// First GUID-extension HOB named Guid in the whole list (its start), or null.
VOID* FirstHobWithGuid(const EFI_GUID* Guid);

// Creates a GUID-extension HOB with DataSize bytes of data and names it;
// returns its data (24 bytes after its start), or null. The data is not
// cleared. Sizes whose HOB would not fit the 16-bit HobLength are refused.
VOID* AddGuidHob(const EFI_GUID* Guid, UINT32 DataSize);

// Length of the HOB at Hob, as its header says. HOBs need not be 8-byte
// aligned (a 284-byte HOB moves every later one), so the field is read bytewise.
inline UINT16 HobLengthOf(const VOID* Hob) { return ReadLe16(BytesAt(Hob) + 2); }
