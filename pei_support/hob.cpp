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
    const UINT16 Length = HobLengthOf(H);
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) return const_cast<UINT8*>(H);
    H += Length;
  }
  return nullptr;
}

VOID* NextHobWithGuid(const EFI_GUID* Guid, const VOID* Hob) {
  const UINT8* G = BytesAt(Guid);
  // Guid is read before the walk starts, so it must be readable even when Hob is null.
  return FindGuidHobWords(Hob, {{ReadLe32(G), ReadLe32(G + 4), ReadLe32(G + 8), ReadLe32(G + 12)}});
}

VOID* FirstHobWithGuid(const EFI_GUID* Guid) { return NextHobWithGuid(Guid, GetHobList()); }

VOID* AddGuidHob(const EFI_GUID* Guid, UINT32 DataSize) {
  // Subtracting from the limit avoids a wrap: in 32 bits 0xFFFFFFF0 + 24 is 8, which would pass.
  if (DataSize > EFI_HOB_MAX_LENGTH - sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
  UINT8* H = static_cast<UINT8*>(CreateExtensionHob(DataSize + sizeof(EFI_HOB_GUID_TYPE)));
  if (H == nullptr) return nullptr;
  GuidCopy(H + 8, Guid);
  return H + sizeof(EFI_HOB_GUID_TYPE);
}
