#include "pei_support/hob.h"

#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

VOID* NextExtensionHob(const VOID* Hob) {
  const UINT8* H = static_cast<const UINT8*>(Hob);
  while (H != nullptr) {
    const UINT16 Type = ReadLe16(H);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) return const_cast<UINT8*>(H);
    const UINT16 Length = HobLengthOf(H);
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    H += Length;
  }
  return nullptr;
}

VOID* NextHobWithGuid(const EFI_GUID* Guid, const VOID* Hob) {
  for (;;) {
    UINT8* H = static_cast<UINT8*>(NextExtensionHob(Hob));
    if (H == nullptr) return nullptr;
    // A HOB too short to hold its header and name ends the walk before the
    // name is read: the compare would run past the HOB, perhaps past the list.
    if (HobLengthOf(H) < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
    if (GuidEqual(H + 8, Guid)) return H;
    Hob = H + HobLengthOf(H);
  }
}

VOID* FirstHobWithGuid(const EFI_GUID* Guid) { return NextHobWithGuid(Guid, GetHobList()); }

VOID* AddGuidHob(const EFI_GUID* Guid, UINT32 DataSize) {
  if (DataSize > EFI_HOB_MAX_LENGTH - sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
  UINT8* H = static_cast<UINT8*>(CreateExtensionHob(DataSize + sizeof(EFI_HOB_GUID_TYPE)));
  if (H == nullptr) return nullptr;
  GuidCopy(H + 8, Guid);
  return H + sizeof(EFI_HOB_GUID_TYPE);
}
