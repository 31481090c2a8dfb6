#include "host_fv/volume_images.h"

#include "host_fv/flash_window.h"
#include "host_fv/pe32_image.h"
#include "fv_format/fv_format.h"

namespace emu {

void ConvertImagesToTe(PackFile& File) {
  for (auto& S : File.Sections)
    if (S.Type == EFI_SECTION_PE32) S = {EFI_SECTION_TE, ConvertToTe(S.Data)};
}

Bytes PackVolumeAt(std::vector<PackFile> Files, uint64_t Size, std::optional<uint64_t> Base,
                   const std::optional<VpdArea>& Vpd, uint16_t Machine) {
  // The layout depends on sizes only, so a first packing gives every
  // image's offset and the VPD area's, and neither rebasing nor writing the
  // VPD base changes a size.
  const Bytes First = PackVolume(Files, Size);
  const FirmwareVolume Fv = ParseVolume(First);
  const uint64_t Start = Base ? *Base : MappedBase(Fv.Length);
  // The last byte the volume may reach: below 4 GiB for IA-32, the top of
  // the address space for X64.
  const bool Wide = Machine == IMAGE_FILE_MACHINE_X64;
  const uint64_t Last = Wide ? ~uint64_t(0) : kFlashEnd - 1;
  if (Start > Last || Fv.Length - 1 > Last - Start)
    throw std::runtime_error("a volume at " + std::to_string(Start) + " would pass " +
                             (Wide ? "the end of the address space" : "4 GiB"));
  if (Vpd) SetVpdBase(Files, Fv, Start, *Vpd, Machine);
  for (auto& F : Files) {
    const FvFile* Packed = Fv.FindFile(F.Name);
    if (Packed == nullptr || F.Type == kFileTypeRaw) continue;
    const FvSection* At = Packed->FirstSection(EFI_SECTION_PE32);
    if (At == nullptr) At = Packed->FirstSection(EFI_SECTION_TE);
    for (auto& S : F.Sections) {
      if (At == nullptr || S.Type != At->Type) continue;
      // An image the loader refuses (packed on purpose) is left as it is.
      try {
        const PeImage I = ParsePe(S.Data);
        if (I.ExecutesInPlace) RebaseInPlace(S.Data.data(), uint32_t(S.Data.size()), I, Start + At->DataOffset);
      } catch (const PeError&) {
      }
      break;
    }
  }
  return PackVolume(Files, Size);
}

}  // namespace emu
