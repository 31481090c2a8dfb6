// The module's own firmware file and its image: the data of the file's
// first RAW section, with the section's size. The foundation hands out only
// the data's address; the size comes from the common section header in
// front of it, so that nothing the image claims about itself is read past
// the section.
#include "pcd_service_pei/pcd_db.h"
#include "pei_support/gateway.h"
#include "pi/ffs_section.h"
#include "pei_support/freestanding_guard.h"

// The module's own firmware file; FindOwnFile searches for it.
const EFI_GUID OwnFileName = PCD_MODULE_FILE_GUID;

namespace {

// Data size of the RAW section whose data starts at Data, or false when the
// bytes in front of it are no RAW section header. The 4-byte form is tried
// first: in the 8-byte form those bytes are ExtendedSize, which reads as a
// RAW header only for a section of 0x19000000 bytes or more, and then gives
// a smaller size, never a larger one.
bool RawSectionDataSize(const UINT8* Data, UINT32* Size) {
  constexpr UINT32 SIZE_MASK = EFI_SECTION_SIZE_EXTENDED;
  constexpr UINT32 TYPE_SHIFT = 8 * offsetof(EFI_COMMON_SECTION_HEADER, Type);
  const UINT32 Common = ReadLe32(Data - sizeof(EFI_COMMON_SECTION_HEADER));
  // The 4-byte form has the RAW type in its top byte and a Size below
  // 0xFFFFFF: taking the type off leaves the Size, and any other header
  // leaves 0xFFFFFF or more (below the type it wraps to the top).
  UINT32 Whole = Common - (UINT32(EFI_SECTION_RAW) << TYPE_SHIFT);
  UINT32 Header = sizeof(EFI_COMMON_SECTION_HEADER);
  if (Whole >= SIZE_MASK) {
    // The 8-byte form: Size 0xFFFFFF and the type, then ExtendedSize (read above).
    if (ReadLe32(Data - sizeof(EFI_COMMON_SECTION_HEADER2)) != (SIZE_MASK | UINT32(EFI_SECTION_RAW) << TYPE_SHIFT))
      return false;
    Whole = Common;
    Header = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  if (Whole < Header) return false;
  *Size = Whole - Header;
  return true;
}

}  // namespace

bool FindRawImage(EFI_PEI_FILE_HANDLE File, PCD_IMAGE* Image) {
  VOID* Section = nullptr;
  if (FindRawSection(File, &Section) != EFI_SUCCESS || Section == nullptr) return false;
  const UINT8* Data = BytesAt(Section);
  UINT32 Size;
  if (!RawSectionDataSize(Data, &Size)) return false;
  Image->Base = Data;
  Image->Size = Size;
  return true;
}

// Volume and File are set by the searches that succeed, and used only then.
bool LocateOwnImage(PCD_IMAGE* Image) {
  EFI_PEI_FILE_HANDLE File;
  for (UINT32 Instance = 0;; ++Instance) {
    EFI_PEI_FV_HANDLE Volume;
    if (FfsFindNextVolume(Instance, &Volume) != EFI_SUCCESS) return false;
    if (FindOwnFile(Volume, &File) == EFI_SUCCESS) break;
  }
  return FindRawImage(File, Image);
}
