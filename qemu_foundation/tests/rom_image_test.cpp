// The ROM packer's layout: one volume ending at 4 GiB whose last file is the
// boot block, the packer's slots in the block filled, every image that
// executes in place rebased to where it lies, and refusals that write nothing.
#include "qemu_foundation/rom_pack/rom_image.h"

#include "host_fv/pe32_image.h"

#include <gtest/gtest.h>

#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/pcd_db_reader.h"
#include "pe_image/image_place.h"
#include "qemu_foundation/boot_block_layout.h"

namespace {

using namespace emu;

// The images of the IA-32 build, or of the X64 one.
Bytes Image(const char* Name, bool X64 = false) {
  return ReadFileBytes(std::string(X64 ? PEI_X64_IMAGE_DIR : PEI_IMAGE_DIR) + "/" + Name);
}

rom::RomInput SampleInput(uint64_t Size, bool X64 = false) {
  const auto Image = [X64](const char* Name) { return ::Image(Name, X64); };
  rom::RomInput In;
  In.Size = Size;
  In.BootBlock = Image("qemu/boot_block.bin");
  In.Foundation = Image("qemu/qemu_foundation.efi");
  Guid A{}, B{};
  A.fill(0x21);
  B.fill(0x42);
  In.Files.push_back({A, kFileTypePeim, {UserInterfaceSection("pcd"), {EFI_SECTION_PE32, Image("pcd_service_pei.efi")}}, {}});
  In.Files.push_back({B, kFileTypePeim, {{EFI_SECTION_TE, ConvertToTe(Image("status_code_dispatch_pei.efi"))}}, {}});
  In.Variables.push_back({u"Name", A, {1, 2, 3}});
  return In;
}

TEST(RomImage, TheVolumeEndsAtFourGiBWithTheBootBlock) {
  for (const bool X64 : {false, true})
    for (const uint64_t Size : {0x10000ull, 0x40000ull}) {
      SCOPED_TRACE(std::string(X64 ? "X64 " : "IA-32 ") + std::to_string(Size));
      const rom::Rom R = rom::BuildRom(SampleInput(Size, X64));
      ASSERT_EQ(Size, R.Image.size());
      EXPECT_EQ(uint32_t(0x100000000ull - Size), R.Base);
      const FirmwareVolume Fv = ParseVolume(R.Image);
      EXPECT_EQ(Size, Fv.Length);
      const FvFile& Top = Fv.Files.back();
      EXPECT_EQ(rom::kVolumeTopFileName, Top.Name);
      EXPECT_EQ(Size, uint64_t(Top.Offset) + Top.Size);
      // The block itself as built, with the entry and volume slots filled in:
      // 4-byte slots in the IA-32 block, 8-byte ones in the X64 block, whose
      // page tables start on a page boundary.
      const Bytes Block = Image("qemu/boot_block.bin", X64);
      const uint32_t EntrySlot = X64 ? BOOT_BLOCK_X64_ENTRY_SLOT : BOOT_BLOCK_ENTRY_SLOT;
      const uint32_t VolumeSlot = X64 ? BOOT_BLOCK_X64_VOLUME_SLOT : BOOT_BLOCK_VOLUME_SLOT;
      const uint32_t SlotBytes = X64 ? 8 : 4;
      ASSERT_EQ(X64 ? BOOT_BLOCK_X64_SIZE : BOOT_BLOCK_SIZE, Block.size());
      ASSERT_EQ(Block.size(), Top.Size - sizeof(FfsFileHeader));
      const uint8_t* End = R.Image.data() + R.Image.size();
      EXPECT_TRUE(std::equal(Block.begin(), Block.end() - EntrySlot, End - Block.size()));
      EXPECT_TRUE(std::equal(Block.end() - VolumeSlot + SlotBytes, Block.end(), End - VolumeSlot + SlotBytes));
      EXPECT_EQ(R.FoundationEntry, X64 ? ReadLe64(End - EntrySlot) : ReadLe32(End - EntrySlot));
      EXPECT_EQ(R.Base, X64 ? ReadLe64(End - VolumeSlot) : ReadLe32(End - VolumeSlot));
      if (X64) EXPECT_EQ(0u, (R.Base + Top.Offset + sizeof(FfsFileHeader)) % 0x1000);
    }
}

TEST(RomImage, ImagesAreRebasedToWhereTheyExecuteInPlace) {
  for (const bool X64 : {false, true}) {
  SCOPED_TRACE(X64 ? "X64" : "IA-32");
  const rom::Rom R = rom::BuildRom(SampleInput(0x40000, X64));
  const FirmwareVolume Fv = ParseVolume(R.Image);
  int Images = 0;
  for (const FvFile& F : Fv.Files) {
    const FvSection* S = F.FirstSection(EFI_SECTION_PE32);
    if (!S) S = F.FirstSection(EFI_SECTION_TE);
    if (!S) continue;
    SCOPED_TRACE(GuidText(F.Name));
    ++Images;
    PE_IMAGE_INFO I;
    ASSERT_EQ(PE_FAULT_NONE, ReadImage(&R.Image[S->DataOffset], S->DataSize, &I).Kind);
    ASSERT_TRUE(ExecutesInPlace(&R.Image[S->DataOffset], I));
    // RVA 0 lies where the section's data lies, less the TE header's offset.
    EXPECT_EQ(R.Base + S->DataOffset - I.HeaderRva, I.ImageBase);
    if (F.Name == rom::kFoundationFileName) {
      EXPECT_EQ(I.ImageBase + I.EntryPoint, R.FoundationEntry);
    }
  }
  EXPECT_EQ(3, Images);  // the two modules and the foundation
  }
}

// The X64 block's page tables, read as the processor walks them from the
// CR3 value the block loads (its first byte, at 4 GiB less its size): every
// address below 4 GiB maps to itself in a 2 MiB page, nothing above 4 GiB is
// mapped, and every entry a walk reads already has its accessed bit (and a
// page its dirty bit) set, so no walk writes to the ROM.
TEST(RomImage, TheX64BootBlockMapsFourGiBOneToOneWithNothingToWrite) {
  const Bytes Block = Image("qemu/boot_block.bin", true);
  ASSERT_EQ(size_t(BOOT_BLOCK_X64_SIZE), Block.size());
  const uint64_t Base = 0x100000000ull - Block.size();
  constexpr uint64_t kPresent = 1, kWritable = 2, kAccessed = 0x20, kDirty = 0x40, kLarge = 0x80;
  constexpr uint64_t kAddress = 0x000FFFFFFFFFF000ull;
  const auto Entry = [&](uint64_t Table, uint32_t Index) -> uint64_t {
    EXPECT_EQ(0u, Table % 0x1000) << std::hex << Table;
    const uint64_t At = Table - Base + 8 * Index;
    if (Table < Base || At + 8 > Block.size()) {
      ADD_FAILURE() << "table at 0x" << std::hex << Table << " lies outside the block";
      return 0;
    }
    return ReadLe64(&Block[At]);
  };
  const uint64_t Pml4 = Base;
  for (uint32_t I = 1; I < 512; ++I) ASSERT_EQ(0u, Entry(Pml4, I)) << "PML4 entry " << I;
  const uint64_t Pml4e = Entry(Pml4, 0);
  ASSERT_EQ(kPresent | kWritable | kAccessed, Pml4e & 0xFFF);
  const uint64_t Pdpt = Pml4e & kAddress;
  for (uint32_t I = 4; I < 512; ++I) ASSERT_EQ(0u, Entry(Pdpt, I)) << "PDPT entry " << I;
  for (uint32_t G = 0; G < 4; ++G) {
    const uint64_t Pdpte = Entry(Pdpt, G);
    ASSERT_EQ(kPresent | kWritable | kAccessed, Pdpte & 0xFFF) << "PDPT entry " << G;
    for (uint32_t I = 0; I < 512; ++I) {
      const uint64_t Pde = Entry(Pdpte & kAddress, I);
      const uint64_t Address = (uint64_t(G) << 30) | (uint64_t(I) << 21);
      ASSERT_EQ(Address | kPresent | kWritable | kAccessed | kDirty | kLarge, Pde) << std::hex << "page at 0x" << Address;
    }
  }
}

TEST(RomImage, TheVariableStoreHoldsTheVariables) {
  const Bytes S = rom::VariableStoreBytes({{u"Ab", Guid{}, {9, 8, 7}}, {u"C", Guid{}, {}}});
  // Header 16; record 32 + name 6 + data 3, padded to 44; record 32 + name 4 = 36.
  ASSERT_EQ(16u + 44 + 36, S.size());
  EXPECT_EQ(0x52415650u, ReadLe32(&S[0]));
  EXPECT_EQ(S.size(), ReadLe32(&S[4]));
  EXPECT_EQ(2u, ReadLe32(&S[8]));
  EXPECT_EQ(44u, ReadLe32(&S[16]));
  EXPECT_EQ(6u, ReadLe32(&S[16 + 8]));
  EXPECT_EQ(3u, ReadLe32(&S[16 + 12]));
  EXPECT_EQ(Bytes({'A', 0, 'b', 0, 0, 0, 9, 8, 7}), Bytes(S.begin() + 16 + 32, S.begin() + 16 + 32 + 9));
  EXPECT_EQ(36u, ReadLe32(&S[60]));
}

TEST(RomImage, InputsThatCannotMakeARomAreRefused) {
  struct Case {
    const char* Name;
    void (*Break)(rom::RomInput&);
    const char* Message;
    bool X64 = false;  // broken from the X64 input
  };
  const Case Cases[] = {
      {"size not a multiple of 64 KiB", [](rom::RomInput& In) { In.Size = 0x18000; }, "multiple of 64 KiB"},
      {"more than 16 MiB", [](rom::RomInput& In) { In.Size = 0x2000000; }, "multiple of 64 KiB"},
      {"files larger than the ROM", [](rom::RomInput& In) { In.Files[0].Sections.push_back({EFI_SECTION_RAW, Bytes(0x10000, 0)}); },
       "do not fit"},
      {"boot block of the wrong size", [](rom::RomInput& In) { In.BootBlock.pop_back(); }, "boot block of 255 bytes"},
      {"a file named like the ROM's own", [](rom::RomInput& In) { In.Files[0].Name = rom::kVolumeTopFileName; },
       "reserves"},
      {"foundation in TE form", [](rom::RomInput& In) { In.Foundation = ConvertToTe(In.Foundation); },
       "must be PE32"},
      {"module that is no image", [](rom::RomInput& In) { In.Files[0].Sections[1].Data.assign(64, 0); },
       "is not a PE32 or TE image"},
      {"module for x64 under the IA-32 foundation",
       [](rom::RomInput& In) {
         In.Files[0].Sections[1].Data =
             ReadFileBytes(std::string(PEI_X64_IMAGE_DIR) + "/emulator/guest/guest_standalone.efi");
       },
       "the image of file 21212121-2121-2121-2121-212121212121 is not a PE32 or TE image for IA-32 the foundation can "
       "start: PE image offset 0x44: machine is 0x8664, not i386 (0x14c)"},
      {"module for IA-32 under the X64 foundation",
       [](rom::RomInput& In) { In.Files[0].Sections[1].Data = Image("pcd_service_pei.efi"); },
       "the image of file 21212121-2121-2121-2121-212121212121 is not a PE32 or TE image for X64 the foundation can "
       "start: PE image offset 0x44: machine is 0x14c, not x64 (0x8664)",
       true},
      {"IA-32 boot block with the X64 foundation", [](rom::RomInput& In) { In.BootBlock = Image("qemu/boot_block.bin"); },
       "boot block of 256 bytes; the X64 foundation's must be 28672", true},
      {"X64 boot block with the IA-32 foundation",
       [](rom::RomInput& In) { In.BootBlock = Image("qemu/boot_block.bin", true); },
       "boot block of 28672 bytes; the IA-32 foundation's must be 256"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    rom::RomInput In = SampleInput(0x10000, C.X64);
    C.Break(In);
    try {
      rom::BuildRom(In);
      ADD_FAILURE() << "built a ROM";
    } catch (const rom::RomError& E) {
      EXPECT_NE(std::string::npos, std::string(E.what()).find(C.Message)) << E.what();
    }
  }
}

TEST(RomImage, FilesThatLeaveNoRoomForAPadFileAreRefused) {
  // Grow a RAW file a step of 8 bytes at a time across the boot block's file:
  // every size either packs with a pad file (or none) in front of the block,
  // or is refused; none overlaps it. The foundation's image behind the RAW
  // file is placed 32-byte aligned, so up to 31 bytes of growth can vanish in
  // its alignment: the sizes run on 48 bytes past the free ones.
  rom::RomInput In = SampleInput(0x10000);
  In.Files.push_back({Guid{}, kFileTypeRaw, {}, {}});
  const uint32_t Free = rom::BuildRom(In).FreeBytes;
  ASSERT_GT(Free, 0x100u);
  int Built = 0, Refused = 0;
  for (uint32_t Grow = Free - 0x100; Grow <= Free + 48; Grow += 8) {
    In.Files.back().RawData.assign(Grow, 0x5A);
    try {
      const rom::Rom R = rom::BuildRom(In);
      const FirmwareVolume Fv = ParseVolume(R.Image);
      ASSERT_EQ(rom::kVolumeTopFileName, Fv.Files.back().Name);
      const FvFile& Raw = Fv.Files[Fv.Files.size() - 4];  // then the foundation, the variable store, the block
      ASSERT_EQ(Grow, Raw.Size - sizeof(FfsFileHeader));
      ASSERT_LE(uint64_t(Fv.Files[Fv.Files.size() - 2].Offset) + Fv.Files[Fv.Files.size() - 2].Size,
                Fv.Files.back().Offset);
      ++Built;
    } catch (const rom::RomError&) {
      ++Refused;
    }
  }
  EXPECT_GT(Built, 0);
  EXPECT_GT(Refused, 0);
}

}  // namespace

// The VPD base in the ROM: the PCD module's database holds the address of the
// VPD file's data in the ROM, read back through the database reader, with
// the module packed as PE32 and as TE; and a ROM without the database refuses
// the VPD area. The same function writes it as fvpack does (vpd_base.h).
TEST(RomImage, TheDatabaseHoldsTheVpdFilesAddress) {
  pcd_db_builder::PcdDbDescription D;
  const pcd_db_builder::SpaceId S = D.Space("Board", {0x1C6E8A42, 0x5B3D, 0x47F1, {0x9A, 0x2C, 0x64, 0x0E, 0xB8, 0x35, 0xD7, 0x91}});
  D.SpaceToken(D.Token({.Name = "Serial", .Datum = DATUM_32, .Storage = STORAGE_VPD, .VpdOffset = 0}), S, 0x1001);
  D.VpdBase(0);
  const Bytes Database = pcd_db_builder::Build(D).Image;
  Guid Vpd{};
  Vpd.fill(0x77);
  for (bool Te : {false, true}) {
    SCOPED_TRACE(Te ? "TE" : "PE32");
    rom::RomInput In = SampleInput(0x40000);
    In.Files[0].Name = GuidFromPi(PCD_MODULE_FILE_GUID);
    if (Te) In.Files[0].Sections[1] = {EFI_SECTION_TE, ConvertToTe(In.Files[0].Sections[1].Data)};
    In.Files[0].Sections.push_back({EFI_SECTION_RAW, Database});
    In.Files.insert(In.Files.begin() + 1, PackFile{Vpd, kFileTypeRaw, {}, Bytes(24, 0x5A)});
    In.Vpd = VpdArea{Vpd, std::nullopt};
    const rom::Rom R = rom::BuildRom(In);
    const FirmwareVolume Fv = ParseVolume(R.Image);
    const FvSection* Db = Fv.FindFile(GuidFromPi(PCD_MODULE_FILE_GUID))->FirstSection(EFI_SECTION_RAW);
    const uint8_t* Packed = &R.Image[Db->DataOffset];
    const uint64_t Written = ReadLe64(Packed + VpdBaseValueOffset(Packed, Db->DataSize));
    EXPECT_EQ(R.Base + Fv.FindFile(Vpd)->Offset + sizeof(FfsFileHeader), Written);
    EXPECT_NE(0u, Written);

    In.Files[0].Sections.pop_back();
    EXPECT_THROW(rom::BuildRom(In), VpdBaseError);
  }
}
