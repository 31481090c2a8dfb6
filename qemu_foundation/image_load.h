// Images as the foundation starts them, through the shared PE32/PE32+/TE
// reader (pe_image/): the checks a module's image must pass, where it runs
// in place, and a copy loaded for another address. Width-neutral: the
// addresses are UINTN, and the machine an image must be for is the caller's.
#pragma once

#include "pe_image/image_place.h"

// The machine the foundation's own code runs on, which every module it
// starts must be built for.
inline constexpr UINT16 kFoundationMachine = sizeof(UINTN) == 8 ? IMAGE_FILE_MACHINE_X64 : IMAGE_FILE_MACHINE_I386;

// Structure, base relocations and the load rules for Machine, in that
// order: the first fault, or one of kind PE_FAULT_NONE.
PE_IMAGE_FAULT CheckModuleImage(const UINT8* File, UINT32 Size, UINT16 Machine, PE_IMAGE_INFO* Info);

// The address of RVA 0 when the image executes where File lies.
inline UINTN InPlaceBase(const UINT8* File, const PE_IMAGE_INFO& Info) { return UINTN(File) - Info.HeaderRva; }

// Lays the image out at Destination (RVA 0; SizeOfImage bytes) for it to run
// with RVA 0 at Base: headers and sections copied, the rest zero, base
// relocations applied, Base recorded in the copied header. False when the
// image is larger than Room or its addresses cannot reach Base.
BOOLEAN LoadImage(const UINT8* File, const PE_IMAGE_INFO& Info, UINT8* Destination, UINT32 Room, UINTN Base);
