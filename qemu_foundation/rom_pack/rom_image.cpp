// The ROM's layout: the platform's files, the foundation and the variable
// store packed as one volume at the ROM's address (images rebased, the VPD
// base written, by the volume library), then a pad file and the boot block's
// file closing the volume at 4 GiB, with the block's slots filled.
#include "qemu_foundation/rom_pack/rom_image.h"

#include <algorithm>

#include "fv_format/fv_format.h"
#include "host_fv/pe32_image.h"
#include "host_fv/volume_images.h"
#include "host_pi/hex_text.h"
#include "qemu_foundation/boot_block_layout.h"
#include "qemu_foundation/variable_store_format.h"

namespace rom {

using namespace emu;

// PI's name for the file that must end at the volume's end.
const Guid kVolumeTopFileName = GuidFromPi({0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}});
// BuildRom refuses input files of this name, since it later finds the foundation in the packed
// volume by it.
const Guid kFoundationFileName =
    GuidFromPi({0x52C05B14, 0x0B6A, 0x4D2E, {0x9F, 0x63, 0x1A, 0x7E, 0x44, 0xC0, 0x2B, 0x91}});

namespace {

constexpr uint64_t kRomAlignment = 0x10000, kMaxRom = 0x01000000;
constexpr uint32_t kFileHeader = sizeof(FfsFileHeader);

// The loader's rules, as the foundation applies them before it starts an
// image: for the foundation's own machine (either, for the foundation).
PeImage CheckImage(const Bytes& Image, const std::string& What, uint16_t Machine) {
  try {
    return ParsePe(Image, Machine);
  } catch (const PeError& E) {
    const char* For = Machine == IMAGE_FILE_MACHINE_I386 ? " for IA-32"
                      : Machine == IMAGE_FILE_MACHINE_X64 ? " for X64"
                                                          : "";
    throw RomError(What + " is not a PE32 or TE image" + For + " the foundation can start: " + E.what());
  }
}

void CheckInput(const RomInput& In) {
  if (In.Size == 0 || In.Size % kRomAlignment || In.Size > kMaxRom)
    throw RomError("ROM size " + Hex(In.Size) + " is not a multiple of 64 KiB between 64 KiB and 16 MiB");
  const PeImage Foundation = CheckImage(In.Foundation, "the foundation image", PE_MACHINE_EITHER);
  if (Foundation.Form == ImageForm::Te)
    throw RomError("the foundation image must be PE32 or PE32+, not TE");
  const uint32_t BlockSize = BootBlockSize(Foundation.Machine);
  if (In.BootBlock.size() != BlockSize)
    throw RomError("boot block of " + std::to_string(In.BootBlock.size()) + " bytes; the " +
                   (Foundation.Machine == IMAGE_FILE_MACHINE_X64 ? "X64" : "IA-32") + " foundation's must be " +
                   std::to_string(BlockSize));
  if (!Foundation.ExecutesInPlace)
    throw RomError("the foundation image cannot execute in place (its sections do not lie at their addresses)");
  for (const auto& F : In.Files) {
    if (F.Name == kFoundationFileName || F.Name == kVolumeTopFileName ||
        F.Name == GuidFromPi(VARIABLE_STORE_FILE_GUID))
      throw RomError("file " + GuidText(F.Name) + " has a name the ROM reserves for its own files");
    for (const auto& S : F.Sections)
      if (IsImageSection(S.Type) && !In.AllowDamaged)
        CheckImage(S.Data, "the image of file " + GuidText(F.Name), Foundation.Machine);
  }
}

// What the layout lists of a packed file: its name, place and, for an image
// that executes in place, where its RVA 0 lies.
RomFile Describe(const Bytes& V, const FvFile& F, uint32_t Base) {
  RomFile Out{F.UiName.empty() ? std::string(FileTypeName(F.Type)) : F.UiName, F.Name, F.Type, Base + F.Offset, F.Size,
              0};
  if (F.Name == kVolumeTopFileName) Out.What = "boot block";
  if (F.Name == GuidFromPi(VARIABLE_STORE_FILE_GUID)) Out.What = "variable store";
  const FvSection* S = F.FirstSection(EFI_SECTION_PE32);
  if (!S) S = F.FirstSection(EFI_SECTION_TE);
  if (S && (F.Type == kFileTypePeim || F.Type == kFileTypePeiCore)) {
    Out.Te = S->Type == EFI_SECTION_TE;
    try {
      const PeImage I = ParsePe(Bytes(V.begin() + S->DataOffset, V.begin() + S->DataOffset + S->DataSize));
      if (I.ExecutesInPlace) Out.ImageBase = I.ImageBase;
    } catch (const PeError&) {  // packed damaged on purpose: it runs nowhere
    }
  }
  return Out;
}

}  // namespace

uint32_t BootBlockSize(uint16_t Machine) {
  return Machine == IMAGE_FILE_MACHINE_X64 ? BOOT_BLOCK_X64_SIZE : BOOT_BLOCK_SIZE;
}

uint16_t FoundationMachine(const Bytes& Foundation) {
  try {
    return ParsePe(Foundation).Machine;
  } catch (const PeError&) {
    return PE_MACHINE_EITHER;
  }
}

Rom BuildRom(const RomInput& In) {
  CheckInput(In);
  std::vector<PackFile> Files = In.Files;
  PackFile Core;
  Core.Name = kFoundationFileName;
  Core.Type = kFileTypePeiCore;
  Core.Sections = {UserInterfaceSection("qemu_foundation"), {EFI_SECTION_PE32, In.Foundation}};
  Files.push_back(std::move(Core));
  PackFile Store;
  Store.Name = GuidFromPi(VARIABLE_STORE_FILE_GUID);
  Store.Type = kFileTypeRaw;
  Store.RawData = VariableStoreBytes(In.Variables);
  Files.push_back(std::move(Store));

  Rom R;
  R.Base = uint32_t(0x100000000ull - In.Size);  // the ROM ends at 4 GiB
  Bytes V;
  try {
    V = PackVolumeAt(Files, In.Size, R.Base, In.Vpd);
  } catch (const VpdBaseError&) {
    throw;
  } catch (const std::exception& E) {
    throw RomError(std::string("the files do not fit a volume of ") + Hex(In.Size) + " bytes: " + E.what());
  }
  // The boot block's file ends the volume; a pad file fills the gap to it.
  const uint32_t BlockSize = uint32_t(In.BootBlock.size());  // checked for the foundation's machine
  const uint32_t TopFileSize = kFileHeader + BlockSize;
  const uint32_t TopFile = uint32_t(In.Size - TopFileSize);
  uint32_t End = 0;
  for (const auto& F : ParseVolume(V).Files) End = std::max<uint32_t>(End, F.Offset + F.Size);
  End = uint32_t(AlignUp(End, kFileAlignment));
  if (End > TopFile || (End < TopFile && TopFile - End < kFileHeader))
    throw RomError("the files end at volume offset " + Hex(End) + "; with the boot block's file at " + Hex(TopFile) +
                   " they need a larger ROM than " + Hex(In.Size) + " bytes");
  Guid Pad{};
  Pad.fill(0xFF);  // pad files carry no name of their own
  if (End < TopFile) FfsWriteFileHeader(&V[End], Pad.data(), kFileTypePad, 0, TopFile - End);
  R.FreeBytes = TopFile - End;

  for (const auto& F : ParseVolume(V).Files) {
    R.Files.push_back(Describe(V, F, R.Base));
    if (F.Name != kFoundationFileName) continue;
    const FvSection* S = F.FirstSection(EFI_SECTION_PE32);
    const PeImage I = ParsePe(Bytes(V.begin() + S->DataOffset, V.begin() + S->DataOffset + S->DataSize));
    R.FoundationEntry = I.ImageBase + I.HeaderRva + I.EntryPoint;
  }
  uint8_t* Block = &V[TopFile + kFileHeader];
  std::copy(In.BootBlock.begin(), In.BootBlock.end(), Block);
  uint8_t* BlockEnd = Block + BlockSize;
  if (BlockSize == BOOT_BLOCK_X64_SIZE) {
    WriteLe64(BlockEnd - BOOT_BLOCK_X64_ENTRY_SLOT, R.FoundationEntry);
    WriteLe64(BlockEnd - BOOT_BLOCK_X64_VOLUME_SLOT, R.Base);
  } else {
    WriteLe32(BlockEnd - BOOT_BLOCK_ENTRY_SLOT, uint32_t(R.FoundationEntry));
    WriteLe32(BlockEnd - BOOT_BLOCK_VOLUME_SLOT, R.Base);
  }
  FfsWriteFileHeader(&V[TopFile], kVolumeTopFileName.data(), kFileTypeRaw, kFfsAttribChecksum, TopFileSize);
  const FirmwareVolume Written = ParseVolume(V);  // what is written must read back
  R.Files.push_back(Describe(V, *Written.FindFile(kVolumeTopFileName), R.Base));
  R.Image = std::move(V);
  return R;
}

}  // namespace rom
