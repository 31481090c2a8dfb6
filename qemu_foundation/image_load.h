// Images as the foundation starts them, through the shared PE32/TE reader
// (pe_image/): the checks a module's image must pass, where it runs in
// place, and a copy loaded for another address.
#pragma once

#include "pe_image/image_place.h"

// Structure, base relocations and the load rules, in that order: the first
// fault, or one of kind PE_FAULT_NONE.
PE_IMAGE_FAULT CheckModuleImage(const UINT8* File, UINT32 Size, PE_IMAGE_INFO* Info);

// The address of RVA 0 when the image executes where File lies.
inline UINT32 InPlaceBase(const UINT8* File, const PE_IMAGE_INFO& Info) {
  return UINT32(UINTN(File)) - Info.HeaderRva;
}

// Lays the image out at Destination (RVA 0; SizeOfImage bytes) for it to run
// with RVA 0 at Base: headers and sections copied, the rest zero, base
// relocations applied, Base recorded in the copied header. False when the
// image is larger than Room.
BOOLEAN LoadImage(const UINT8* File, const PE_IMAGE_INFO& Info, UINT8* Destination, UINT32 Room, UINT32 Base);
