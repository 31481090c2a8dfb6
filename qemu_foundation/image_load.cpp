#include "qemu_foundation/image_load.h"

#include "pei_support/memory.h"

#include "pei_support/freestanding_guard.h"

PE_IMAGE_FAULT CheckModuleImage(const UINT8* File, UINT32 Size, UINT16 Machine, PE_IMAGE_INFO* Info) {
  PE_IMAGE_FAULT F = ReadImage(File, Size, Info);
  if (F.Kind == PE_FAULT_NONE) F = CheckImageRelocations(File, *Info);
  if (F.Kind == PE_FAULT_NONE) CheckLoadRules(*Info, Machine, &F, 1);
  return F;
}

BOOLEAN LoadImage(const UINT8* File, const PE_IMAGE_INFO& Info, UINT8* Destination, UINT32 Room, UINTN Base) {
  if (Info.SizeOfImage > Room) return FALSE;
  // A TE image's first byte lies at RVA HeaderRva; below it nothing is placed.
  ZeroBytes(Destination, Info.HeaderRva);
  UINT8* Placed = Destination + Info.HeaderRva;
  if (!LayOutImage(File, Info, Placed, PlacedImageSize(Info))) return FALSE;
  return RelocateImage(Placed, PlacedImageSize(Info), Info, Base);
}
