#include "host_fv/firmware_volume.h"

#include <gtest/gtest.h>

#include <functional>

#include "emulator/tests/test_images.h"
#include "fv_format/fv_format.h"

namespace emu {
namespace {

const Guid kA = *ParseGuid("11111111-2222-4333-8444-555555555555");
const Guid kB = *ParseGuid("66666666-7777-4888-9999-AAAAAAAAAAAA");

std::vector<PackFile> TwoFiles(const Bytes& Image) {
  PackFile A{kA, kFileTypePeim, {{EFI_SECTION_PEI_DEPEX, {0x06, 0x08}}, UserInterfaceSection("alpha"), {EFI_SECTION_PE32, Image}}, {}};
  PackFile B{kB, kFileTypePeim, {{EFI_SECTION_PE32, Image}, {EFI_SECTION_RAW, Bytes{1, 2, 3, 4, 5}}}, {}};
  return {A, B};
}

TEST(FirmwareVolume, PackedVolumeParsesBackWithAlignedImages) {
  const Bytes Image = test::GuestImage("guest_hello");
  ASSERT_FALSE(Image.empty());
  const Bytes V = PackVolume(TwoFiles(Image));
  EXPECT_EQ(V.size() % kFvBlockSize, 0u);
  const FirmwareVolume Fv = ParseVolume(V);
  ASSERT_EQ(Fv.Files.size(), 2u);  // pad files are left out
  EXPECT_EQ(Fv.Files[0].Name, kA);
  EXPECT_EQ(Fv.Files[0].UiName, "alpha");
  EXPECT_TRUE(Fv.ErasePolarity);
  for (const auto& F : Fv.Files) {
    EXPECT_EQ(F.Offset % kFileAlignment, 0u);
    const FvSection* Pe = F.FirstSection(EFI_SECTION_PE32);
    ASSERT_NE(Pe, nullptr);
    EXPECT_EQ(Pe->DataOffset % kPe32DataAlignment, 0u) << "image must execute in place";
    EXPECT_EQ(Bytes(V.begin() + Pe->DataOffset, V.begin() + Pe->DataOffset + Pe->DataSize), Image);
  }
  const FvSection* Raw = Fv.Files[1].FirstSection(EFI_SECTION_RAW);
  ASSERT_NE(Raw, nullptr);
  EXPECT_EQ(Bytes(V.begin() + Raw->DataOffset, V.begin() + Raw->DataOffset + Raw->DataSize), (Bytes{1, 2, 3, 4, 5}));
  const FvSection* Depex = Fv.Files[0].FirstSection(EFI_SECTION_PEI_DEPEX);
  ASSERT_NE(Depex, nullptr);
  EXPECT_EQ(Depex->DataSize, 2u);
}

TEST(FirmwareVolume, FixedSizeAndRawFiles) {
  PackFile R{kA, kFileTypeRaw, {}, Bytes(100, 0x5A)};
  const Bytes V = PackVolume({R}, 0x8000);
  EXPECT_EQ(V.size(), 0x8000u);
  const FirmwareVolume Fv = ParseVolume(V);
  ASSERT_EQ(Fv.Files.size(), 1u);
  EXPECT_EQ(Fv.Files[0].Offset, 72u);  // right behind the header and its block map
  EXPECT_THROW(PackVolume({R}, 0x1800), std::runtime_error);
  EXPECT_THROW(PackVolume({PackFile{kA, kFileTypeRaw, {}, Bytes(0x3000, 0)}}, 0x2000), std::runtime_error);
  EXPECT_THROW(PackVolume({R, R}), std::runtime_error);  // two files of one name
}

// Rewrites the header checksum so that a broken field is reported for itself.
void FixHeaderChecksum(Bytes& V) {
  WriteLe16(&V[50], 0);
  uint16_t S = 0;
  for (size_t I = 0; I < ReadLe16(&V[48]); I += 2) S = uint16_t(S + ReadLe16(&V[I]));
  WriteLe16(&V[50], uint16_t(-S));
}

struct BadVolume {
  const char* Name;
  std::function<void(Bytes&, const FirmwareVolume&)> Break;
  std::function<uint64_t(const FirmwareVolume&)> Offset;
  const char* Message;
};

TEST(FirmwareVolume, MalformedVolumesAreRefusedNamingTheOffset) {
  const Bytes Image = test::GuestImage("guest_hello");
  ASSERT_FALSE(Image.empty());
  const Bytes Good = PackVolume(TwoFiles(Image));
  const FirmwareVolume Fv = ParseVolume(Good);
  auto File = [](size_t N) { return [N](const FirmwareVolume& F) { return uint64_t(F.Files[N].Offset); }; };
  auto At = [](uint64_t O) { return [O](const FirmwareVolume&) { return O; }; };
  const BadVolume Cases[] = {
      {"file system GUID", [](Bytes& V, auto&) { V[16] ^= 1; FixHeaderChecksum(V); }, At(16), "file system GUID"},
      {"signature", [](Bytes& V, auto&) { V[40] = 'X'; FixHeaderChecksum(V); }, At(40), "'_FVH'"},
      {"length beyond data", [](Bytes& V, auto&) { WriteLe64(&V[32], V.size() * 2); FixHeaderChecksum(V); }, At(32), "exceeds"},
      {"header checksum", [](Bytes& V, auto&) { V[50] ^= 0x10; }, At(50), "header checksum"},
      {"revision", [](Bytes& V, auto&) { V[55] = 1; FixHeaderChecksum(V); }, At(55), "revision"},
      {"block map size", [](Bytes& V, auto&) { WriteLe32(&V[56], ReadLe32(&V[56]) + 1); FixHeaderChecksum(V); }, At(56), "block map covers"},
      {"block map terminator", [](Bytes& V, auto&) { WriteLe32(&V[64], 1); WriteLe32(&V[68], 1); FixHeaderChecksum(V); }, At(72), "terminator"},
      {"file header checksum", [](Bytes& V, auto& F) { V[F.Files[0].Offset + 18] = 0x07; }, [](auto& F) { return F.Files[0].Offset + 16ull; }, "header checksum"},
      {"file data checksum", [](Bytes& V, auto& F) { V[F.Files[1].Offset + F.Files[1].Size - 1] ^= 0xFF; }, [](auto& F) { return F.Files[1].Offset + 17ull; }, "data checksum"},
      {"file past the end", [](Bytes& V, auto& F) {
         uint8_t* H = &V[F.Files[1].Offset];
         WriteLe24(H + 20, 0xFFFFF0);
         H[16] = 0; H[17] = 0xAA; H[19] &= uint8_t(~0x40);
         uint8_t S = 0; for (int I = 0; I < 24; ++I) if (I != 17 && I != 23) S = uint8_t(S + H[I]);
         H[16] = uint8_t(-S);
       }, [](auto& F) { return F.Files[1].Offset + 20ull; }, "past the end of the volume"},
      {"section past its file", [](Bytes& V, auto& F) {
         const auto& S = F.Files[1].Sections.back();
         WriteLe24(&V[S.Offset], 0x1000);
         // keep the file checksum right so that the section is what fails
         uint8_t* H = &V[F.Files[1].Offset];
         uint8_t Sum = 0; for (uint32_t I = 24; I < F.Files[1].Size; ++I) Sum = uint8_t(Sum + H[I]);
         H[17] = uint8_t(-Sum);
       }, [](auto& F) { return uint64_t(F.Files[1].Sections.back().Offset); }, "runs past the end of its file"},
      {"data in free space", [](Bytes& V, auto&) { V[V.size() - 3] = 0; }, [&](auto&) { return Good.size() - 3; }, "free space"},
      {"truncated", [](Bytes& V, auto&) { V.resize(40); }, At(0), "too short"},
  };
  (void)File;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes V = Good;
    C.Break(V, Fv);
    try {
      ParseVolume(V);
      ADD_FAILURE() << "accepted";
    } catch (const FvError& E) {
      EXPECT_EQ(E.Offset, C.Offset(Fv)) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
}

TEST(FirmwareVolume, DuplicateFileNamesAreRefused) {
  const Bytes Image = test::GuestImage("guest_hello");
  ASSERT_FALSE(Image.empty());
  auto Files = TwoFiles(Image);
  Bytes V = PackVolume(Files);
  const FirmwareVolume Fv = ParseVolume(V);
  // Rename the second file to the first one's name and fix its header sum.
  uint8_t* H = &V[Fv.Files[1].Offset];
  std::copy(kA.begin(), kA.end(), H);
  H[16] = 0;
  uint8_t S = 0;
  for (int I = 0; I < 24; ++I)
    if (I != 17 && I != 23) S = uint8_t(S + H[I]);
  H[16] = uint8_t(-S);
  try {
    ParseVolume(V);
    ADD_FAILURE() << "accepted";
  } catch (const FvError& E) {
    EXPECT_EQ(E.Offset, Fv.Files[1].Offset);
    EXPECT_NE(std::string(E.what()).find("second file named"), std::string::npos);
  }
}

}  // namespace
}  // namespace emu
