// GUID-extension HOB search and creation. Every search starts from the HOB
// list or from a HOB the caller hands in; nothing is cached.
#pragma once

#include "pi/hob.h"
#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"

// Length of the HOB at Hob, as its header says. HOBs need not be 8-byte
// aligned (a 284-byte HOB moves every later one), so the field is read bytewise.
inline UINT16 HobLengthOf(const VOID* Hob) { return ReadLe16(BytesAt(Hob) + 2); }

// The one GUID-HOB search, in its portable form: the first GUID-extension HOB
// named Name at or after Hob (its start) whose HobLength is at least
// MinLength, or null. Null for a null Hob (no list delivered), at the end HOB
// whatever length it claims, and at a HOB whose HobLength is below its
// header's 8 bytes (a walk over it could never end). A GUID-extension HOB
// shorter than MinLength is stepped over without reading its name: below 24
// bytes it has no room for one, and a caller may ask for room for its data
// too. With constant words the name compares fold into the instructions.
constexpr UINT32 GUID_HOB_MIN_LENGTH = sizeof(EFI_HOB_GUID_TYPE);

inline UINT8* FindGuidHobWords(const VOID* Hob, const GUID_WORDS& Name,
                                                     UINT32 MinLength = GUID_HOB_MIN_LENGTH) {
  const UINT8* H = static_cast<const UINT8*>(Hob);
  if (H == nullptr) return nullptr;
  for (;;) {
    const UINT32 Type = ReadLe16(H);
    const UINT32 Length = HobLengthOf(H);
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (Length >= MinLength) {
        if (IsGuid(H + offsetof(EFI_HOB_GUID_TYPE, Name), Name)) return const_cast<UINT8*>(H);
      } else if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
        return nullptr;
      }
    } else if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    H += Length;
  }
}


// FindGuidHobWords for a name (and least length, 24 to 65535) fixed when the
// module is built, whose words the compiler folds into the compares: what
// every walk of both modules calls (the target images search for the
// database and report to the handler tables by routines of their own, the
// same search scheduled by hand). The found HOB's HobLength goes to
// *HobLength (0 when nothing is found): the walk has it in hand, and a
// caller bounding by it need not load it again.
template <GUID_WORDS Name, UINT32 MinLength = GUID_HOB_MIN_LENGTH>
inline UINT8* FindGuidHob(const VOID* Hob, UINT32* HobLength) {
  static_assert(MinLength >= GUID_HOB_MIN_LENGTH && MinLength <= EFI_HOB_MAX_LENGTH);
  UINT8* Found = FindGuidHobWords(Hob, Name, MinLength);
  *HobLength = Found != nullptr ? HobLengthOf(Found) : 0;
  return Found;
}
template <GUID_WORDS Name, UINT32 MinLength = GUID_HOB_MIN_LENGTH>
inline UINT8* FindGuidHob(const VOID* Hob) {
  UINT32 Unused;
  return FindGuidHob<Name, MinLength>(Hob, &Unused);
}

// First GUID-extension HOB at or after Hob; null at the end of the list, for a
// null Hob, or at a HOB whose HobLength is shorter than its header (a walk
// over such a list could never end).
VOID* NextExtensionHob(const VOID* Hob);

// First GUID-extension HOB named Guid at or after Hob, or null: the search
// above for a name known only at run time.
VOID* NextHobWithGuid(const EFI_GUID* Guid, const VOID* Hob);

// First GUID-extension HOB named Guid in the whole list (its start), or null.
VOID* FirstHobWithGuid(const EFI_GUID* Guid);

// Creates a GUID-extension HOB with DataSize bytes of data and names it;
// returns its data (24 bytes after its start), or null. The data is not
// cleared. Sizes whose HOB would not fit the 16-bit HobLength are refused.
VOID* AddGuidHob(const EFI_GUID* Guid, UINT32 DataSize);
