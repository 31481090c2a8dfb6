#include "host_fv/pe32_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "emulator/tests/test_images.h"

namespace emu {
namespace {

uint32_t PeOffset(const Bytes& F) { return ReadLe32(&F[0x3C]); }

TEST(Pe32, GuestImageParsesAndExecutesInPlace) {
  const Bytes F = test::GuestImage("guest_hello");
  ASSERT_FALSE(F.empty());
  const PeImage I = ParsePe(F);
  EXPECT_TRUE(I.ExecutesInPlace) << I.InPlaceProblem;
  EXPECT_EQ(I.SectionAlignment, I.FileAlignment);
  EXPECT_GT(I.RelocSize, 0u);
  EXPECT_LT(I.EntryPoint, I.SizeOfImage);
  for (const auto& S : I.Sections) EXPECT_EQ(S.RawOffset, S.VirtualAddress) << S.Name;
}

// Loading at two bases differs exactly at the relocation targets, by the
// difference of the bases; every other byte is the same.
TEST(Pe32, LoadAppliesHighLowRelocationsOnly) {
  const Bytes F = test::GuestImage("guest_hello");
  ASSERT_FALSE(F.empty());
  const PeImage I = ParsePe(F);
  const Bytes A = LoadPe(F, I, 0x01000000), B = LoadPe(F, I, 0x01230000);
  ASSERT_EQ(A.size(), I.SizeOfImage);
  std::vector<uint32_t> Targets;
  for (uint32_t At = I.RelocRva; At + 8 <= I.RelocRva + I.RelocSize;) {
    const uint32_t Page = ReadLe32(&A[At]), Size = ReadLe32(&A[At + 4]);
    for (uint32_t E = 8; E < Size; E += 2)
      if (ReadLe16(&A[At + E]) >> 12 == 3) Targets.push_back(Page + (ReadLe16(&A[At + E]) & 0xFFF));
    At += Size;
  }
  ASSERT_FALSE(Targets.empty());
  for (uint32_t T : Targets) EXPECT_EQ(ReadLe32(&B[T]) - ReadLe32(&A[T]), 0x00230000u) << "target " << T;
  const uint32_t BaseField = PeOffset(F) + 24 + 28;
  EXPECT_EQ(ReadLe32(&A[BaseField]), 0x01000000u);
  size_t Differing = 0;
  for (size_t K = 0; K < A.size(); ++K) Differing += A[K] != B[K];
  EXPECT_LE(Differing, 4 * Targets.size() + 4);
}

struct BadImage {
  const char* Name;
  std::function<void(Bytes&)> Break;
  const char* Message;
};

TEST(Pe32, MalformedImagesAreRefusedWithTheOffset) {
  const Bytes Good = test::GuestImage("guest_hello");
  ASSERT_FALSE(Good.empty());
  const uint32_t Pe = PeOffset(Good), Opt = Pe + 24;
  const BadImage Cases[] = {
      {"no MZ", [](Bytes& F) { F[0] = 'X'; }, "offset 0x0: malformed: no DOS signature 'MZ'"},
      {"header offset outside", [](Bytes& F) { WriteLe32(&F[0x3C], 0x7FFFFFF0); }, "do not fit in the file"},
      {"no PE signature", [=](Bytes& F) { F[Pe] = 'Q'; }, "no PE signature"},
      {"x64 machine", [=](Bytes& F) { WriteLe16(&F[Pe + 4], 0x8664); }, "not i386"},
      {"PE32+ header", [=](Bytes& F) { WriteLe16(&F[Opt], 0x20B); }, "optional header magic 0x20b does not suit machine 0x14c"},
      {"neither PE32 nor PE32+", [=](Bytes& F) { WriteLe16(&F[Opt], 0x107); }, "is neither PE32 (0x10b) nor PE32+"},
      {"not an EFI subsystem", [=](Bytes& F) { WriteLe16(&F[Opt + 68], 3); }, "not an EFI subsystem"},
      {"relocations stripped", [=](Bytes& F) { F[Pe + 4 + 18] |= 1; }, "relocations stripped"},
      {"entry outside", [=](Bytes& F) { WriteLe32(&F[Opt + 16], 0x00FFFFFF); }, "entry point"},
      {"imports", [=](Bytes& F) { WriteLe32(&F[Opt + 96 + 8 + 4], 40); }, "import directory"},
      {"section outside", [=](Bytes& F) {
         const uint32_t Sh = Opt + ReadLe16(&F[Pe + 4 + 16]);
         WriteLe32(&F[Sh + 12], 0x10000000);
       }, "lies outside the image of"},
      {"headers over the first section", [=](Bytes& F) {
         const uint32_t Sh = Opt + ReadLe16(&F[Pe + 4 + 16]);
         WriteLe32(&F[Opt + 60], ReadLe32(&F[Sh + 12]) + 0x10);
       }, "overlaps the image headers"},
      {"headers ending inside the optional header", [=](Bytes& F) { WriteLe32(&F[Opt + 60], Opt + 32); },
       "ends inside the headers, which run to"},
      {"truncated file", [](Bytes& F) { F.resize(0x100); }, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes F = Good;
    C.Break(F);
    try {
      ParsePe(F, IMAGE_FILE_MACHINE_I386);
      ADD_FAILURE() << "accepted";
    } catch (const PeError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find("offset 0x"), std::string::npos) << E.what();
    }
  }
}

TEST(Pe32, UnsupportedRelocationTypeIsRefused) {
  Bytes F = test::GuestImage("guest_hello");
  ASSERT_FALSE(F.empty());
  const PeImage I = ParsePe(F);
  // The first entry of the first block, made a 64-bit (DIR64) relocation.
  const uint32_t Entry = I.RelocRva + 8;  // file offset equals the RVA here
  WriteLe16(&F[Entry], uint16_t(0xA000 | (ReadLe16(&F[Entry]) & 0xFFF)));
  EXPECT_THROW(
      {
        try {
          ParsePe(F);
        } catch (const PeError& E) {
          EXPECT_NE(std::string(E.what()).find("relocation type 10"), std::string::npos) << E.what();
          throw;
        }
      },
      PeError);
}

}  // namespace
}  // namespace emu
