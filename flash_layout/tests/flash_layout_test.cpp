// The flash layout: refusals at the layout's line, images found where the
// rules say, and the sample's layout packing the very volume its command
// line packs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "flash_layout/layout_pack.h"
#include "host_fv/firmware_volume.h"
#include "host_fv/volume_images.h"
#include "tools/pcdtool/description/build_image.h"

namespace {

namespace fs = std::filesystem;
using flash_layout::ParseFlashLayout;

const emu::PackerRules kVolume{"volume", 4096, 16u << 20, "", true};
const emu::PackerRules kRom{"ROM", 0x10000, 16u << 20, "", false};

std::string Refusal(const std::string& Text) {
  try {
    ParseFlashLayout(Text, "dir/f.yaml");
  } catch (const pcdtool::DescriptionError& E) {
    return E.what();
  }
  return "(accepted)";
}

TEST(FlashLayout, RefusalsNameTheLine) {
  const std::string Head = "size: 0x40000\nvolume:\n  files:\n";
  const struct {
    const char* Name;
    std::string Text;
    const char* Expected;
  } Cases[] = {
      {"misspelt key", "sise: 0x40000\n", "dir/f.yaml:1:1: unknown key 'sise' in the layout (known: arch, size"},
      {"no size", "volume: {files: [{peim: a.efi}]}\n", "dir/f.yaml:1:1: the layout needs 'size'"},
      {"size not 64 KiB", "size: 0x41000\n", "dir/f.yaml:1:7: size 0x41000 is not a multiple of 64 KiB"},
      {"another arch", "arch: arm\n" + Head + "    - peim: a.efi\n",
       "dir/f.yaml:1:7: arch 'arm': the packers make ia32 and x64 platforms"},
      {"another arch in a list", "arch: [x64, arm]\n" + Head + "    - peim: a.efi\n",
       "dir/f.yaml:1:13: arch 'arm': the packers make ia32 and x64 platforms"},
      {"an arch twice", "arch: [x64, ia32, x64]\n" + Head + "    - peim: a.efi\n",
       "dir/f.yaml:1:19: arch 'x64' is listed twice"},
      {"an empty arch list", "arch: []\n" + Head + "    - peim: a.efi\n", "dir/f.yaml:1:7: arch: the list names no processor"},
      {"no files", Head, "dir/f.yaml:3:3: volume: 'files' must list the volume's files"},
      {"entry of no kind", Head + "    - name: 8F41B6D2-3A7C-4E19-A560-C82B941E7D03\n",
       "dir/f.yaml:4:7: file 1: an entry starts with peim:, raw-file: or vpd:"},
      {"name not a GUID", Head + "    - peim: a.efi\n      name: 8F41B6D2-3A7C\n",
       "dir/f.yaml:5:13: file 1 (a.efi): name '8F41B6D2-3A7C' is not a GUID"},
      {"depex that does not compile", Head + "    - peim: a.efi\n      depex: EFI_PEI_PCD_PPI AND\n",
       "dir/f.yaml:5:14: file 1 (a.efi): depex 'EFI_PEI_PCD_PPI AND': "},
      {"image-form", Head + "    - peim: a.efi\n      image-form: elf\n",
       "dir/f.yaml:5:19: file 1 (a.efi): image-form 'elf' is neither te nor pe32"},
      {"key of another entry kind", Head + "    - raw-file: a.bin\n      depex: TRUE\n",
       "dir/f.yaml:5:7: unknown key 'depex' in a raw-file entry"},
      {"second VPD area", Head + "    - vpd: {}\n    - peim: a.efi\n    - vpd: {}\n",
       "dir/f.yaml:6:7: file 3: a second VPD area; a volume has one"},
      {"key twice", Head + "    - peim: a.efi\n      name: 1\n      name: 2\n",
       "dir/f.yaml:6:7: key 'name' appears twice in this mapping (first at line 5)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string E = Refusal(C.Text);
    EXPECT_EQ(E.rfind(C.Expected, 0), 0u) << E;
  }
}

TEST(FlashLayout, ArchNamesTheProcessorsTheFirstPacked) {
  const std::string Rest = "size: 0x40000\nvolume:\n  files:\n    - peim: a.efi\n";
  const struct {
    std::string Arch;
    std::vector<std::string> Arches;
  } Cases[] = {{"", {"ia32"}}, {"arch: x64\n", {"x64"}}, {"arch: [x64, ia32]\n", {"x64", "ia32"}},
               {"arch: [ia32]\n", {"ia32"}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arch);
    const flash_layout::FlashLayout L = ParseFlashLayout(C.Arch + Rest, "dir/f.yaml");
    EXPECT_EQ(C.Arches, L.Arches);
    EXPECT_EQ(C.Arches.front(), L.Arch);
  }
}

struct TempDir {
  fs::path Path = fs::temp_directory_path() / ("flash_layout_test." + std::to_string(::getpid()));
  TempDir() { fs::create_directories(Path); }
  ~TempDir() { fs::remove_all(Path); }
  std::string Write(const std::string& Name, const std::string& Text) const {
    fs::create_directories((Path / Name).parent_path());
    std::ofstream(Path / Name, std::ios::binary) << Text;
    return (Path / Name).string();
  }
};

// Images without a folder: the image folders in order, then beside the
// layout; with a folder: from the layout's folder only.
TEST(FlashLayout, ImagesAreFoundInTheFoldersThenBesideTheLayout) {
  TempDir T;
  const std::string A = T.Write("one/a.efi", "1"), B = T.Write("two/a.efi", "2"), Beside = T.Write("p/b.efi", "3");
  T.Write("p/sub/c.efi", "4");
  const std::string Layout = T.Write("p/f.yaml", "size: 0x10000\nvolume:\n  files:\n    - peim: a.efi\n"
                                                  "    - peim: b.efi\n    - peim: sub/c.efi\n    - peim: d.efi\n");
  const auto L = flash_layout::LoadFlashLayout(Layout);
  const std::vector<std::string> Folders{(T.Path / "one").string(), (T.Path / "two").string()};
  EXPECT_EQ(flash_layout::FindImage(L, L.Files[0].File, Folders), A);
  EXPECT_EQ(flash_layout::FindImage(L, L.Files[0].File, {Folders[1]}), B);
  EXPECT_EQ(flash_layout::FindImage(L, L.Files[1].File, Folders), Beside);
  EXPECT_EQ(fs::path(flash_layout::FindImage(L, L.Files[2].File, Folders)), T.Path / "p/sub/c.efi");
  try {
    flash_layout::FindImage(L, L.Files[3].File, Folders);
    ADD_FAILURE() << "found d.efi";
  } catch (const pcdtool::DescriptionError& E) {
    EXPECT_EQ(std::string(E.what()), Layout + ":7:13: 'd.efi' is not found (looked for " + Folders[0] + "/d.efi, " +
                                         Folders[1] + "/d.efi, " + (T.Path / "p/d.efi").string() + ")");
  }
}

emu::Bytes Pack(emu::PackOptions P, const emu::PackerRules& Rules) {
  emu::FinishPackOptions(P, Rules, [](const std::string&) {});
  std::optional<emu::VpdArea> Area;
  if (P.Vpd.File) Area = P.Vpd.Area(P.Files);
  return emu::PackVolumeAt(P.Files, P.Size, std::nullopt, Area);
}

std::string Image(const char* Name) { return std::string(PEI_IMAGE_DIR) + "/" + Name; }

// The sample's layout stands for the command line the sample's run script
// gave fvpack before it had a layout: the same volume, byte for byte.
TEST(FlashLayout, SampleLayoutPacksTheVolumeOfItsCommandLine) {
  TempDir T;
  const auto L = flash_layout::LoadFlashLayout(SAMPLE_LAYOUT);
  const std::vector<std::string> Folders{PEI_IMAGE_DIR, std::string(PEI_IMAGE_DIR) + "/sample_platform"};
  const emu::Bytes FromLayout =
      Pack(flash_layout::LayoutPackOptions(L, kVolume, {Folders, std::nullopt}, [](const std::string&) {}), kVolume);

  std::ifstream In(L.Database->Path);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const pcdtool::BuiltImage Db = pcdtool::BuildImage(pcdtool::LoadDescription(Text, "d.yaml"), "d.yaml");
  const std::string DbFile = T.Write("db.bin", std::string(Db.Image.begin(), Db.Image.end()));
  const std::string VpdFile = T.Write("vpd.bin", std::string(Db.Vpd.begin(), Db.Vpd.end()));
  const std::vector<std::string> Args = {
      "--size", "0x40000", "--raw-file", VpdFile, "--name", "8F41B6D2-3A7C-4E19-A560-C82B941E7D03", "--vpd",
      "--peim", Image("sample_platform/sample_demo_pei.efi"), "--name", "C2A47E90-1B3F-4E85-B60D-932A71EE5C18", "--te",
      "--depex", "3E5C1A7B-92D4-4F60-A18B-5C7D2E90F143",
      "--peim", Image("sample_platform/sample_console_pei.efi"), "--name", "6B0F2C11-4D8E-4B27-9E31-0A5F627C84D9",
      "--te", "--depex", "EFI_PEI_RSC_HANDLER_PPI",
      "--peim", Image("pcd_service_pei.efi"), "--name", "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50", "--raw", DbFile, "--te",
      "--peim", Image("status_code_dispatch_pei.efi"), "--name", "5A9D3E27-6C10-4F4B-83E2-1DB4076AC935", "--te"};
  const emu::Bytes FromArgs =
      Pack(emu::ParsePackOptions(Args, kVolume, [](const std::string&, const auto&) { return false; }), kVolume);
  EXPECT_EQ(FromLayout.size(), 0x40000u);
  EXPECT_TRUE(FromLayout == FromArgs);
  // In PE32 form on request, whatever the layout says.
  const emu::Bytes Pe32 =
      Pack(flash_layout::LayoutPackOptions(L, kVolume, {Folders, false}, [](const std::string&) {}), kVolume);
  const emu::FirmwareVolume Fv = emu::ParseVolume(Pe32);
  EXPECT_TRUE(Fv.Files[1].FirstSection(EFI_SECTION_PE32) && !Fv.Files[1].FirstSection(EFI_SECTION_TE));
}

// What the layout leaves the packer to refuse: a ROM file without a name, a
// database without the module to take it, a VPD area without bytes.
TEST(FlashLayout, PackingRefusalsNameTheEntry) {
  TempDir T;
  const std::string Folder = T.Path.string();
  fs::copy_file(Image("pcd_service_pei.efi"), T.Path / "pcd_service_pei.efi");
  fs::copy_file(Image("status_code_dispatch_pei.efi"), T.Path / "status.efi");
  T.Write("db.yaml", "tokens:\n  - {name: A, type: uint8}\n");
  auto Refusal = [&](const std::string& Body, const emu::PackerRules& Rules) -> std::string {
    const auto L = ParseFlashLayout("size: 0x10000\n" + Body, (T.Path / "f.yaml").string());
    try {
      flash_layout::LayoutPackOptions(L, Rules, {{Folder}, std::nullopt}, [](const std::string&) {});
    } catch (const pcdtool::DescriptionError& E) {
      return std::string(E.what()).substr((T.Path / "f.yaml").string().size());
    }
    return "(packed)";
  };
  EXPECT_EQ(Refusal("volume:\n  files:\n    - peim: status.efi\n", kRom),
            ":4:7: file 1 (status.efi): needs a 'name': every file of a ROM is named by its GUID");
  EXPECT_EQ(Refusal("volume:\n  files:\n    - peim: status.efi\n", kVolume), "(packed)");
  // The PCD module is named by its own file GUID in a ROM too.
  EXPECT_EQ(Refusal("database: db.yaml\nvolume:\n  files:\n    - peim: pcd_service_pei.efi\n", kRom), "(packed)");
  EXPECT_EQ(Refusal("database: db.yaml\nvolume:\n  files:\n    - peim: status.efi\n", kVolume),
            ":2:11: the database has no PCD module to go into: the volume's files hold no pcd_service_pei image");
  EXPECT_EQ(Refusal("database: db.yaml\nvolume:\n  files:\n    - vpd: {}\n    - peim: pcd_service_pei.efi\n", kVolume)
                .rfind(":5:7: file 1 (the VPD area): its bytes come from the 'database' description's vpd", 0),
            0u);
}

// A layout's database is built for the arch packed: a VPD base above 4 GiB
// is kept for x64 and refused for ia32 at the description's line; 1024
// tokens the other way round.
TEST(FlashLayout, TheDatabaseIsBuiltForTheArchPacked) {
  TempDir T;
  fs::create_directories(T.Path / "ia32");
  fs::create_directories(T.Path / "x64");
  fs::copy_file(Image("pcd_service_pei.efi"), T.Path / "ia32/pcd_service_pei.efi");
  fs::copy_file(std::string(PEI_X64_IMAGE_DIR) + "/pcd_service_pei.efi", T.Path / "x64/pcd_service_pei.efi");
  T.Write("high.yaml", "vpd-base: 0x200000000\ntokens:\n  - {name: S, type: uint8, storage: vpd, vpd-offset: 0}\n");
  std::string Many = "options: {names: false}\ntokens:\n";
  for (int I = 0; I < 1024; ++I) Many += "  - {name: T" + std::to_string(I) + ", type: uint8}\n";
  T.Write("many.yaml", Many);
  const struct {
    const char* Database;
    const char* Arch;
    const char* Refusal;  // after the description's path, or null: packed
  } Cases[] = {
      {"high.yaml", "x64", nullptr},
      {"high.yaml", "ia32", ":1:11: vpd-base 0x200000000 is at or above 4 GiB: the IA-32 module"},
      {"many.yaml", "ia32", nullptr},
      {"many.yaml", "x64", ": the image built from the description fails the X64 module's check: header: TokenCount"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Database) + " for " + C.Arch);
    auto L = ParseFlashLayout("arch: [ia32, x64]\nsize: 0x10000\ndatabase: " + std::string(C.Database) +
                                  "\nvolume:\n  files:\n    - peim: pcd_service_pei.efi\n",
                              (T.Path / "f.yaml").string());
    L.Arch = C.Arch;
    const std::string Description = (T.Path / C.Database).string();
    try {
      const emu::PackOptions P =
          flash_layout::LayoutPackOptions(L, kVolume, {{(T.Path / C.Arch).string()}, std::nullopt}, [](const std::string&) {});
      EXPECT_EQ(C.Refusal, nullptr) << "packed";
      ASSERT_EQ(P.Files.size(), 1u);
      const emu::Bytes& Db = P.Files[0].Sections.at(1).Data;
      if (std::string(C.Database) == "high.yaml")
        EXPECT_EQ(0x200000000ull, ReadLe64(Db.data() + emu::VpdBaseValueOffset(Db.data(), uint32_t(Db.size()))));
    } catch (const pcdtool::DescriptionError& E) {
      ASSERT_NE(C.Refusal, nullptr) << E.what();
      EXPECT_EQ(std::string(E.what()).rfind(Description + C.Refusal, 0), 0u) << E.what();
    }
  }
}

}  // namespace
