// The VPD base the packer writes: the packed database holds the address at
// which the VPD area's data lies, read back through the database reader, for
// PE32 and TE packing, a RAW file or a RAW section as the area, at the top of
// 4 GiB or at a given base; and every database or volume the address cannot
// be written into is refused with the offset the refusal is about.
#include <gtest/gtest.h>

#include <functional>

#include "fv_format/fv_format.h"
#include "emulator/guest_layout.h"
#include "host_fv/pe32_image.h"
#include "host_fv/volume_images.h"
#include "host_fv/vpd_base.h"
#include "host_pi/file_io.h"
#include "host_pi/hex_text.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/pcd_db_reader.h"

using namespace emu;
namespace db = pcd_db_builder;

namespace {

const Guid kVpdFile = {0x8F, 0x41, 0xB6, 0xD2, 0x3A, 0x7C, 0x4E, 0x19, 0xA5, 0x60, 0xC8, 0x2B, 0x94, 0x1E, 0x7D, 0x03};
const Guid kOther = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x47, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
constexpr EFI_GUID kSpace = {0x1C6E8A42, 0x5B3D, 0x47F1, {0x9A, 0x2C, 0x64, 0x0E, 0xB8, 0x35, 0xD7, 0x91}};
constexpr EFI_GUID kUnknownSpace = {0x0D4C2B1A, 0x3E5F, 0x4A6B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
constexpr uint64_t kPlaceholder = 0;

// A database with a VPD-kind token, a data token, the VPD base at the
// placeholder, and one SKU that changes only the data token.
struct Described {
  db::PcdDbDescription Db;
  db::TokenId Width, Base;
  Described() {
    const db::SpaceId S = Db.Space("Board", kSpace);
    const db::TokenId Serial = Db.Token({.Name = "Serial", .Datum = DATUM_32, .Storage = STORAGE_VPD, .VpdOffset = 4});
    Db.SpaceToken(Serial, S, 0x1001);
    Width = Db.Token({.Name = "Width", .Datum = DATUM_32, .Value = db::Le32(640)});
    Db.SpaceToken(Width, S, 0x1002);
    Base = Db.VpdBase(kPlaceholder);
    Db.Sku(2, {{Width, db::Le32(800)}});
  }
};

Bytes Built(const db::PcdDbDescription& D) { return db::Build(D).Image; }

Bytes PcdImage(bool X64 = false) {
  return ReadFileBytes(std::string(X64 ? PEI_X64_IMAGE_DIR : PEI_IMAGE_DIR) + "/pcd_service_pei.efi");
}

// The sample's order: the VPD area first (a RAW file, or a RAW section of a
// file of its own when AsSection), another RAW file, then the PCD module
// (the X64 one when X64) with its database.
std::vector<PackFile> Files(const Bytes& Database, bool Te, bool AsSection, bool X64 = false) {
  std::vector<PackFile> F;
  if (AsSection)
    F.push_back({kVpdFile, kFileTypeFreeform, {{EFI_SECTION_RAW, Bytes(5, 0xEE)}, {EFI_SECTION_RAW, Bytes(16, 0x5A)}}, {}});
  else
    F.push_back({kVpdFile, kFileTypeRaw, {}, Bytes(16, 0x5A)});
  F.push_back({kOther, kFileTypeRaw, {}, Bytes(37, 0x11)});
  PackFile Pcd;
  Pcd.Name = GuidFromPi(PCD_MODULE_FILE_GUID);
  Pcd.Sections = {UserInterfaceSection("pcd_service_pei"), {EFI_SECTION_PE32, PcdImage(X64)}, {EFI_SECTION_RAW, Database}};
  if (Te) ConvertImagesToTe(Pcd);
  F.push_back(std::move(Pcd));
  return F;
}

// The database section of a packed volume.
Bytes PackedDatabase(const Bytes& V) {
  const FirmwareVolume Fv = ParseVolume(V);
  const FvSection* S = Fv.FindFile(GuidFromPi(PCD_MODULE_FILE_GUID))->FirstSection(EFI_SECTION_RAW);
  return Bytes(V.begin() + S->DataOffset, V.begin() + S->DataOffset + S->DataSize);
}

// The VPD base value as the module reads it: through the reader's ex-map
// entries, descriptor and location, on the packed bytes.
uint64_t ReadBack(const Bytes& Database) {
  const uint32_t At = VpdBaseValueOffset(Database.data(), uint32_t(Database.size()));
  return ReadLe64(Database.data() + At);
}

TEST(VpdBase, PackedDatabaseHoldsTheVpdAreaAddress) {
  for (bool Te : {false, true})
    for (bool AsSection : {false, true})
      for (std::optional<uint32_t> Base : {std::optional<uint32_t>{}, std::optional<uint32_t>{0xFFF00000u}}) {
        SCOPED_TRACE(std::string(Te ? "TE" : "PE32") + (AsSection ? ", a RAW section" : ", a RAW file") +
                     (Base ? ", at 0xFFF00000" : ", at the top of 4 GiB"));
        const Bytes Database = Built(Described().Db);
        const VpdArea Area{kVpdFile, AsSection ? std::optional<uint32_t>(1) : std::nullopt};
        const Bytes V = PackVolumeAt(Files(Database, Te, AsSection), 0x10000, Base, Area);
        const FirmwareVolume Fv = ParseVolume(V);  // the checksums hold over the written value
        // Where the area's bytes lie, from the parsed layout.
        const FvFile* F = Fv.FindFile(kVpdFile);
        const uint64_t Start = Base ? *Base : kFlashEnd - Fv.Length;
        uint32_t Data = F->Offset + uint32_t(sizeof(FfsFileHeader));
        if (AsSection) Data = F->Sections.at(1).DataOffset;
        ASSERT_EQ(Bytes(16, 0x5A), Bytes(V.begin() + Data, V.begin() + Data + 16));
        const Bytes Packed = PackedDatabase(V);
        EXPECT_EQ(Start + Data, ReadBack(Packed));
        EXPECT_NE(kPlaceholder, ReadBack(Packed));
        // Nothing else in the database changed.
        Bytes Expected = Database;
        WriteLe64(&Expected[VpdBaseValueOffset(Expected.data(), uint32_t(Expected.size()))], Start + Data);
        EXPECT_EQ(Expected, Packed);
      }
}

// Without a VPD area the database is packed as given.
TEST(VpdBase, WithoutAVpdAreaTheDatabaseIsUntouched) {
  const Bytes Database = Built(Described().Db);
  EXPECT_EQ(Database, PackedDatabase(PackVolumeAt(Files(Database, false, false), 0x10000, std::nullopt)));
}

// A SKU that sets the VPD base keeps its own value when selected: its
// entries still lie over the written address. A SKU whose value shares a
// byte with the placeholder has no entry for that byte, and would read the
// address's byte there: refused.
TEST(VpdBase, SkuValueOfTheVpdBase) {
  struct Case {
    const char* Name;
    uint64_t SkuValue;
    bool Refused;
  };
  const Case Cases[] = {
      {"every byte differs from the placeholder", 0x0102030405060708ull, false},
      {"the high half equal, as the address's is", 0xFFD01234ull, false},
      {"a low byte equal to the placeholder's, the address's differs", 0xFFD01200ull, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Described D;
    D.Db.Sku(3, {{D.Base, db::Le64(C.SkuValue)}});
    const db::BuildResult R = db::Build(D.Db);
    Bytes Image = R.Image;
    constexpr uint64_t Address = 0xFFFC0060;  // every byte of its low half non-zero
    try {
      WriteVpdBase(Image, Address);
      EXPECT_FALSE(C.Refused);
    } catch (const VpdBaseError& E) {
      EXPECT_TRUE(C.Refused) << E.what();
      EXPECT_TRUE(E.InDatabase);
      const std::string Offset = "database offset " + Hex(R.RecordOffsets.at(1)) + ": SKU 0x3's delta record";
      EXPECT_EQ(0u, std::string(E.what()).find(Offset)) << E.what();
      EXPECT_EQ(R.Image, Image);  // nothing written
      continue;
    }
    // The SKU's record applied over the written database gives its own value.
    const uint32_t Value = VpdBaseValueOffset(Image.data(), uint32_t(Image.size()));
    EXPECT_EQ(Address, ReadLe64(&Image[Value]));
    UINT32 At = 0, Length = 0;
    ASSERT_TRUE(PcdSkuRecordOf(Image.data(), uint32_t(Image.size()), R.DbLength, R.FullImageLength, 3, &At, &Length));
    Bytes Selected = Image;
    PcdSkuStoreRecord(Selected.data(), &Image[At], Length);
    EXPECT_EQ(C.SkuValue, ReadLe64(&Selected[Value]));
  }
}

// Every refusal names the offset it is about and writes nothing.
TEST(VpdBase, RefusedDatabases) {
  struct Case {
    const char* Name;
    std::function<void(Described&)> Damage;
    std::function<uint32_t(const db::BuildResult&, const Described&)> Offset;
    const char* Says;
  };
  const Case Cases[] = {
      {"no VPD base token: its space token is another",
       [](Described& D) { D.Db.Tokens[D.Base].SpaceToken = 0x30007; },
       [](const db::BuildResult& R, const Described&) { return R.Header.ExMapOffset; }, "no VPD base token"},
      {"no VPD base token: no VPD base space",
       [](Described& D) { D.Db.Spaces[*D.Db.Tokens[D.Base].Space].Guid = kUnknownSpace; },
       [](const db::BuildResult& R, const Described&) { return R.Header.SpaceGuidOffset; }, "no VPD base token"},
      {"its value in the zero tail",
       [](Described& D) { D.Db.Tokens[D.Base].InZeroFill = true; D.Db.Tokens[D.Base].Value = db::Le64(0); },
       [](const db::BuildResult& R, const Described& D) {
         return R.Header.TokenInfoOffset + (R.Local(D.Base) - 1) * 4;
       },
       "is not in the image's"},
      {"its value 4 bytes",
       [](Described& D) { D.Db.Tokens[D.Base].Datum = DATUM_32; D.Db.Tokens[D.Base].Value = db::Le32(0); },
       [](const db::BuildResult& R, const Described& D) {
         return R.Header.TokenInfoOffset + (R.Local(D.Base) - 1) * 4;
       },
       "its value is not 8 bytes"},
      {"its value not in the image: of the HII kind",
       [](Described& D) {
         D.Db.Tokens[D.Base].Storage = STORAGE_HII;
         D.Db.Tokens[D.Base].Hii = {u"Setup", kSpace, 0};
       },
       [](const db::BuildResult& R, const Described& D) {
         return R.Header.TokenInfoOffset + (R.Local(D.Base) - 1) * 4;
       },
       "of the HII storage kind"},
      {"ex map entry naming a local token beyond TokenCount",
       [](Described& D) { D.Db.Header.TokenCount = 2; },
       [](const db::BuildResult& R, const Described&) { return R.Header.ExMapOffset + 2 * 8 + 4; },
       "which has no descriptor"},
      {"DbLength past the image", [](Described& D) { D.Db.Header.DbLength = 0x10000; },
       [](const db::BuildResult&, const Described&) { return uint32_t(offsetof(PCD_DB_HEADER, DbLength)); },
       "DbLength 0x10000"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Described D;
    C.Damage(D);
    const db::BuildResult R = db::Build(D.Db);
    Bytes Image = R.Image;
    try {
      WriteVpdBase(Image, 0xFFFC0060);
      ADD_FAILURE() << "written";
    } catch (const VpdBaseError& E) {
      EXPECT_TRUE(E.InDatabase);
      const std::string What = E.what();
      EXPECT_EQ(0u, What.find("database offset " + Hex(C.Offset(R, D)) + ": ")) << What;
      EXPECT_NE(std::string::npos, What.find(C.Says)) << What;
      EXPECT_EQ(std::string::npos, What.find('\n')) << What;
    }
    EXPECT_EQ(R.Image, Image);
  }
  Bytes Short(40, 0);
  EXPECT_THROW(WriteVpdBase(Short, 0xFFFC0060), VpdBaseError);
}

// How far a volume and its VPD area reach is its images' processor's: an
// IA-32 volume ends by 4 GiB, where its module's 32-bit VPD base ends; an X64
// volume may lie anywhere below the end of the 64-bit space, its VPD base
// written whole and its images rebased there.
TEST(VpdBase, EachWidthsVolumeReachesAsFarAsItsAddresses) {
  const struct {
    const char* Name;
    bool X64;
    uint64_t Base;
    const char* Refusal;  // the start of the refusal, or null: packed
  } Cases[] = {
      {"IA-32 ending at 4 GiB", false, 0xFFFF0000ull, nullptr},
      {"IA-32 at 4 GiB", false, 0x100000000ull, "a volume at 4294967296 would pass 4 GiB"},
      {"IA-32 across 4 GiB", false, 0xFFFF8000ull, "a volume at 4294934528 would pass 4 GiB"},
      {"X64 across 4 GiB", true, 0xFFFF8000ull, nullptr},
      {"X64 at 4 GiB", true, 0x100000000ull, nullptr},
      {"X64 ending at the top of the address space", true, 0xFFFFFFFFFFFF0000ull, nullptr},
      {"X64 across the top of the address space", true, 0xFFFFFFFFFFFF8000ull,
       "a volume at 18446744073709518848 would pass the end of the address space"},
  };
  const VpdArea Area{kVpdFile, std::nullopt};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Database = Built(Described().Db);
    const uint16_t Machine = C.X64 ? IMAGE_FILE_MACHINE_X64 : IMAGE_FILE_MACHINE_I386;
    try {
      const Bytes V = PackVolumeAt(Files(Database, false, false, C.X64), 0x10000, C.Base, Area, Machine);
      EXPECT_EQ(C.Refusal, nullptr) << "packed";
      const FirmwareVolume Fv = ParseVolume(V);
      EXPECT_EQ(C.Base + Fv.FindFile(kVpdFile)->Offset + sizeof(FfsFileHeader), ReadBack(PackedDatabase(V)));
      // The module executes in place where the volume puts it.
      const FvSection* Pe = Fv.FindFile(GuidFromPi(PCD_MODULE_FILE_GUID))->FirstSection(EFI_SECTION_PE32);
      const Bytes Image(V.begin() + Pe->DataOffset, V.begin() + Pe->DataOffset + Pe->DataSize);
      EXPECT_EQ(C.Base + Pe->DataOffset, ParsePe(Image).ImageBase);
    } catch (const std::runtime_error& E) {
      ASSERT_NE(C.Refusal, nullptr) << E.what();
      EXPECT_EQ(0u, std::string(E.what()).find(C.Refusal)) << E.what();
    }
  }
}

// A volume without the database, and a VPD area whose data would lie at
// 4 GiB (an empty RAW file ending the volume): refused for IA-32, whose
// module takes 32 bits of the base, written whole for X64.
TEST(VpdBase, RefusedVolumes) {
  const VpdArea Area{kVpdFile, std::nullopt};
  std::vector<PackFile> NoDatabase = Files(Built(Described().Db), false, false);
  NoDatabase.back().Sections.pop_back();
  try {
    PackVolumeAt(NoDatabase, 0x10000, std::nullopt, Area);
    ADD_FAILURE() << "packed";
  } catch (const VpdBaseError& E) {
    EXPECT_FALSE(E.InDatabase);
    EXPECT_NE(std::string::npos, std::string(E.what()).find("holds no PCD database")) << E.what();
  }

  // The files of either width with an empty VPD file ending the volume.
  auto EndingWithTheArea = [](bool X64) {
    std::vector<PackFile> F = Files(Built(Described().Db), false, false, X64);
    F.erase(F.begin());
    const FirmwareVolume Fv = ParseVolume(PackVolume(F, 0x10000));
    const uint32_t End = uint32_t(AlignUp(Fv.Files.back().Offset + Fv.Files.back().Size, kFileAlignment));
    // A filler file that ends where the empty VPD file must start.
    const uint32_t Filler = 0x10000 - uint32_t(sizeof(FfsFileHeader)) - End - uint32_t(sizeof(FfsFileHeader));
    F.push_back({kOther, kFileTypeRaw, {}, Bytes(Filler, 0)});
    F.back().Name[15] = 0x02;
    F.push_back({kVpdFile, kFileTypeRaw, {}, {}});
    return F;
  };
  const std::vector<PackFile> F = EndingWithTheArea(false);
  const FirmwareVolume Full = ParseVolume(PackVolume(F, 0x10000));
  ASSERT_EQ(0x10000u, Full.FindFile(kVpdFile)->Offset + sizeof(FfsFileHeader));
  try {
    PackVolumeAt(F, 0x10000, std::nullopt, Area);
    ADD_FAILURE() << "packed";
  } catch (const VpdBaseError& E) {
    EXPECT_FALSE(E.InDatabase);
    EXPECT_EQ(0u, std::string(E.what()).find("volume offset 0x10000: the VPD area's data lies at 0x100000000"))
        << E.what();
  }
  const std::vector<PackFile> X64 = EndingWithTheArea(true);
  ASSERT_EQ(0x10000u, ParseVolume(PackVolume(X64, 0x10000)).FindFile(kVpdFile)->Offset + sizeof(FfsFileHeader));
  EXPECT_EQ(0x100000000ull,
            ReadBack(PackedDatabase(PackVolumeAt(X64, 0x10000, std::nullopt, Area, IMAGE_FILE_MACHINE_X64))));
}

}  // namespace
