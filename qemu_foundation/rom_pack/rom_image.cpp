#include "qemu_foundation/rom_pack/rom_image.h"

#include <algorithm>
#include <cstring>

#include "emulator/pe32_image.h"
#include "fv_format/fv_format.h"
#include "host_pi/foundation_rules.h"
#include "host_pi/hex_text.h"
#include "pe_image/te_convert.h"
#include "qemu_foundation/boot_block_layout.h"
#include "qemu_foundation/variable_store_format.h"

namespace rom {

using namespace emu;

// PI's name for the file that must end at the volume's end.
const Guid kVolumeTopFileName = GuidFromPi({0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}});
const Guid kFoundationFileName =
    GuidFromPi({0x52C05B14, 0x0B6A, 0x4D2E, {0x9F, 0x63, 0x1A, 0x7E, 0x44, 0xC0, 0x2B, 0x91}});

namespace {

constexpr uint64_t kRomAlignment = 0x10000, kMaxRom = 0x01000000;
constexpr uint32_t kFileHeader = sizeof(FfsFileHeader);
// The attributes every host foundation hands back for platform variables.
constexpr uint32_t kVariableAttributes = kPlatformVariableAttributes;

// Header and data checksums of the file at Offset, after its bytes changed.
void SealFile(Bytes& V, uint32_t Offset) {
  uint8_t* H = &V[Offset];
  const uint32_t Size = Le24(H + 20);
  H[16] = 0;
  H[16] = uint8_t(-FfsHeaderSum(H));
  if (H[19] & kFfsAttribChecksum) H[17] = uint8_t(-FvSum8(H + kFileHeader, Size - kFileHeader));
}

void PutFile(Bytes& V, uint32_t Offset, const Guid& Name, uint8_t Type, uint8_t Attributes, uint32_t Size) {
  uint8_t* H = &V[Offset];
  std::memcpy(H, Name.data(), 16);
  H[17] = kFfsFixedChecksum;
  H[18] = Type;
  H[19] = Attributes;
  PutLe24(H + 20, Size);
  H[23] = uint8_t(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid));  // erase polarity 1
  SealFile(V, Offset);
}

// What each rule of the shared reader says, for messages.
constexpr const char* kImageRules[] = {
    "none", "file too short", "neither MZ nor VZ signature", "PE header outside the file", "no PE signature",
    "optional header too short", "optional header truncated", "not PE32", "data directories do not fit",
    "section table truncated", "SizeOfImage 0 or too large", "headers truncated", "headers beyond the image",
    "headers end inside the section table",
    "TE stripped size", "section data outside the file", "section outside the image", "section overlaps the headers",
    "relocation directory outside the file's data", "relocation block size", "relocation type",
    "relocation target outside the image", "machine is not IA-32", "subsystem is not EFI", "imports",
    "relocations stripped", "no base relocations", "entry point outside the image", "already TE",
    "more than 255 sections"};
static_assert(sizeof kImageRules / sizeof kImageRules[0] == PE_FAULT_TE_TOO_MANY_SECTIONS + 1);

std::string RuleText(const PE_IMAGE_FAULT& F) {
  const std::string Name = F.Kind < sizeof kImageRules / sizeof kImageRules[0] ? kImageRules[F.Kind] : "rule " + std::to_string(F.Kind);
  return Name + " (image offset " + Hex(F.Offset) + ", value " + Hex(F.Value) + ")";
}

bool IsTe(const Bytes& Image) { return Image.size() >= 2 && Le16(Image.data()) == EFI_TE_IMAGE_HEADER_SIGNATURE; }

// The checks the foundation makes before it starts an image, with the
// emulator's reader naming the fault of a PE32 image.
PE_IMAGE_INFO CheckImage(const Bytes& Image, const std::string& What) {
  if (!IsTe(Image)) {
    try {
      ParsePe(Image);
    } catch (const PeError& E) {
      throw RomError(What + " is not a PE32 or TE image for IA-32: " + E.what());
    }
  }
  PE_IMAGE_INFO I;
  PE_IMAGE_FAULT F = ReadImage(Image.data(), uint32_t(Image.size()), &I);
  if (F.Kind == PE_FAULT_NONE) F = CheckImageRelocations(Image.data(), I);
  if (F.Kind == PE_FAULT_NONE) CheckLoadRules(I, &F, 1);
  if (F.Kind != PE_FAULT_NONE)
    throw RomError(What + " is not a PE32 or TE image for IA-32 the foundation can start: " + RuleText(F));
  return I;
}

}  // namespace

Bytes TeFromPe32(const Bytes& Pe, const std::string& What) {
  const PE_IMAGE_INFO I = CheckImage(Pe, What);
  TE_PLAN Plan;
  const PE_IMAGE_FAULT F = PlanTeImage(Pe.data(), I, &Plan);
  if (F.Kind != PE_FAULT_NONE)
    throw RomError(What + " cannot be made a TE image: " + RuleText(F));
  Bytes Te(Plan.TeSize);
  WriteTeImage(Pe.data(), I, Plan, Te.data());
  return Te;
}

Bytes VariableStoreBytes(const std::vector<Variable>& Variables) {
  Bytes S(sizeof(VARIABLE_STORE_HEADER), 0);
  for (const auto& V : Variables) {
    const uint32_t NameSize = uint32_t(2 * (V.Name.size() + 1));
    const uint32_t Size = uint32_t(AlignUp(sizeof(VARIABLE_RECORD) + NameSize + V.Data.size(), 4));
    const size_t At = S.size();
    S.resize(At + Size, 0);
    PutLe32(&S[At], Size);
    PutLe32(&S[At + 4], kVariableAttributes);
    PutLe32(&S[At + 8], NameSize);
    PutLe32(&S[At + 12], uint32_t(V.Data.size()));
    std::memcpy(&S[At + 16], V.Vendor.data(), 16);
    for (size_t I = 0; I < V.Name.size(); ++I) PutLe16(&S[At + 32 + 2 * I], uint16_t(V.Name[I]));
    std::copy(V.Data.begin(), V.Data.end(), S.begin() + At + 32 + NameSize);
  }
  PutLe32(&S[0], VARIABLE_STORE_SIGNATURE);
  PutLe32(&S[4], uint32_t(S.size()));
  PutLe32(&S[8], uint32_t(Variables.size()));
  return S;
}

Rom BuildRom(const RomInput& In) {
  if (In.Size == 0 || In.Size % kRomAlignment || In.Size > kMaxRom)
    throw RomError("ROM size " + Hex(In.Size) + " is not a multiple of 64 KiB between 64 KiB and 16 MiB");
  if (In.BootBlock.size() != BOOT_BLOCK_SIZE)
    throw RomError("boot block of " + std::to_string(In.BootBlock.size()) + " bytes; it must be " +
                   std::to_string(BOOT_BLOCK_SIZE));
  if (IsTe(In.Foundation)) throw RomError("the foundation image must be PE32, not TE");
  const PE_IMAGE_INFO Foundation = CheckImage(In.Foundation, "the foundation image");
  if (!ExecutesInPlace(In.Foundation.data(), Foundation))
    throw RomError("the foundation image cannot execute in place (its sections do not lie at their addresses)");
  for (const auto& F : In.Files) {
    if (F.Name == kFoundationFileName || F.Name == kVolumeTopFileName ||
        F.Name == GuidFromPi(VARIABLE_STORE_FILE_GUID))
      throw RomError("file " + GuidText(F.Name) + " has a name the ROM reserves for its own files");
    for (const auto& S : F.Sections)
      if (S.Type == kSectionPe32 || S.Type == kSectionTe) CheckImage(S.Data, "the image of file " + GuidText(F.Name));
  }

  std::vector<PackFile> Files = In.Files;
  PackFile Core;
  Core.Name = kFoundationFileName;
  Core.Type = kFileTypePeiCore;
  Core.Sections = {UserInterfaceSection("qemu_foundation"), {kSectionPe32, In.Foundation}};
  Files.push_back(std::move(Core));
  PackFile Store;
  Store.Name = GuidFromPi(VARIABLE_STORE_FILE_GUID);
  Store.Type = kFileTypeRaw;
  Store.RawData = VariableStoreBytes(In.Variables);
  Files.push_back(std::move(Store));

  // The boot block's file ends the volume; a pad file fills the gap to it.
  const uint32_t TopFileSize = kFileHeader + BOOT_BLOCK_SIZE;
  const uint32_t TopFile = uint32_t(In.Size - TopFileSize);
  Bytes V;
  try {
    V = PackVolume(Files, In.Size);
  } catch (const std::exception& E) {
    throw RomError(std::string("the files do not fit a volume of ") + Hex(In.Size) + " bytes: " + E.what());
  }
  const uint32_t Base = uint32_t(0x100000000ull - In.Size);  // the ROM ends at 4 GiB
  if (In.Vpd) {
    // The layout depends on sizes only, and writing the VPD base changes none.
    SetVpdBase(Files, ParseVolume(V), Base, *In.Vpd);
    V = PackVolume(Files, In.Size);
  }
  uint32_t End = 0;
  for (const auto& F : ParseVolume(V).Files) End = std::max<uint32_t>(End, F.Offset + F.Size);
  End = uint32_t(AlignUp(End, kFileAlignment));
  if (End > TopFile || (End < TopFile && TopFile - End < kFileHeader))
    throw RomError("the files end at volume offset " + Hex(End) + "; with the boot block's file at " + Hex(TopFile) +
                   " they need a larger ROM than " + Hex(In.Size) + " bytes");
  if (End < TopFile) {
    Guid Pad{};
    Pad.fill(0xFF);
    PutFile(V, End, Pad, kFileTypePad, 0, TopFile - End);
  }
  std::copy(In.BootBlock.begin(), In.BootBlock.end(), V.begin() + TopFile + kFileHeader);
  PutFile(V, TopFile, kVolumeTopFileName, kFileTypeRaw, kFfsAttribChecksum, TopFileSize);

  Rom R;
  R.Base = Base;
  R.FreeBytes = TopFile - End;
  // Images that execute in place are fixed up for their address in the ROM.
  for (const auto& F : ParseVolume(V).Files) {
    RomFile Out{F.UiName.empty() ? std::string(FileTypeName(F.Type)) : F.UiName, F.Name, F.Type, R.Base + F.Offset,
                F.Size, 0};
    if (F.Name == kVolumeTopFileName) Out.What = "boot block";
    if (F.Name == GuidFromPi(VARIABLE_STORE_FILE_GUID)) Out.What = "variable store";
    const FvSection* S = F.FirstSection(kSectionPe32);
    if (!S) S = F.FirstSection(kSectionTe);
    if (S && (F.Type == kFileTypePeim || F.Type == kFileTypePeiCore)) {
      uint8_t* Data = &V[S->DataOffset];
      PE_IMAGE_INFO I;
      ReadImage(Data, S->DataSize, &I);  // checked above
      Out.Te = S->Type == kSectionTe;
      if (ExecutesInPlace(Data, I)) {
        // RVA 0 of a TE image lies HeaderRva below its header.
        Out.ImageBase = R.Base + S->DataOffset - I.HeaderRva;
        RelocateImage(Data, std::min(PlacedImageSize(I), S->DataSize), I, Out.ImageBase);
        SealFile(V, F.Offset);
        if (F.Name == kFoundationFileName) R.FoundationEntry = Out.ImageBase + I.EntryPoint;
      }
    }
    R.Files.push_back(Out);
  }
  uint8_t* Block = &V[TopFile + kFileHeader];
  PutLe32(Block + BOOT_BLOCK_SIZE - BOOT_BLOCK_ENTRY_SLOT, R.FoundationEntry);
  PutLe32(Block + BOOT_BLOCK_SIZE - BOOT_BLOCK_VOLUME_SLOT, R.Base);
  SealFile(V, TopFile);
  ParseVolume(V);  // what is written must read back
  R.Image = std::move(V);
  return R;
}

}  // namespace rom
