// PE32 and TE images for IA-32 as the foundation starts them: header checks
// bounded by the section's size, where the entry lies, whether the image can
// execute where it lies, and loading a copy at another address with its base
// relocations applied. One small interface, so that a shared image reader can
// take its place.
#pragma once

#include "pi/base.h"

constexpr UINT8 EFI_SECTION_TE = 0x12;

struct PEI_IMAGE {
  BOOLEAN IsTe;
  BOOLEAN ExecutesInPlace;  // every section lies in the file at its address, none has a zero-filled tail
  UINT32 ImageBase;         // the base the header records (TE: the base of the PE image it came from)
  UINT32 SizeOfImage;
  UINT32 EntryPoint;        // RVA
  UINT32 FileRva;           // the RVA at which the file's first byte lies (TE: StrippedSize - 40)
  UINT32 RelocRva, RelocSize;
  UINT32 SectionTable;      // file offset of the section headers
  UINT32 NumberOfSections;
  UINT32 HeaderBytes;       // file bytes before the first section (copied with the image)
};

// Reads the headers of the image in File[0, Size); false when it is neither a
// PE32 image for machine 0x14C nor a TE image, or a header lies outside Size.
BOOLEAN ReadImage(const UINT8* File, UINT32 Size, PEI_IMAGE* Image);

// The address at which the image runs when it executes where File lies.
inline UINT32 InPlaceBase(const UINT8* File, const PEI_IMAGE& Image) {
  return UINT32(UINTN(File)) - Image.FileRva;
}

// Lays the image out at Destination (SizeOfImage bytes, which will run at
// address Base): headers and sections copied to their addresses, the rest
// zero, base relocations applied for the move from ImageBase, ImageBase in
// the copied header set to Base. False, with Destination partly written, when
// a section or relocation block lies outside the file or the image, or a
// relocation has a type other than HIGHLOW or ABSOLUTE.
BOOLEAN LoadImage(const UINT8* File, UINT32 Size, const PEI_IMAGE& Image, UINT8* Destination, UINT32 Base);
