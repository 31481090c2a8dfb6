// The foundation's image reader on the real images: the same entry, size
// and base as the emulator's PE32 reader, a copy loaded at another address
// equal byte for byte to the emulator's, and the same image stripped to a TE
// image loading to the same sections.
#include "qemu_foundation/image_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "emulator/file_io.h"
#include "emulator/pe32_image.h"

namespace {

using namespace emu;

const char* const kImages[] = {"pcd_service_pei.efi", "status_code_dispatch_pei.efi",
                               "sample_platform/sample_demo_pei.efi", "qemu/qemu_foundation.efi"};
constexpr uint32_t kMemoryBase = 0x01234000;

Bytes Image(const char* Name) { return ReadFileBytes(std::string(PEI_IMAGE_DIR) + "/" + Name); }

// The TE form of a PE32 image: its headers up to the section table replaced
// by the 40-byte TE header.
Bytes StripToTe(const Bytes& Pe) {
  const uint32_t PeAt = Le32(&Pe[0x3C]);
  const uint32_t OptionalSize = Le16(&Pe[PeAt + 20]);
  const uint32_t SectionTable = PeAt + 24 + OptionalSize;
  const uint8_t* Optional = &Pe[PeAt + 24];
  Bytes Te(40, 0);
  PutLe16(&Te[0], 0x5A56);
  PutLe16(&Te[2], Le16(&Pe[PeAt + 4]));
  Te[4] = uint8_t(Le16(&Pe[PeAt + 6]));
  Te[5] = uint8_t(Le16(Optional + 68));  // subsystem
  PutLe16(&Te[6], uint16_t(SectionTable));  // bytes the TE header stands in for
  PutLe32(&Te[8], Le32(Optional + 16));   // entry
  PutLe32(&Te[12], Le32(Optional + 20));  // base of code
  PutLe32(&Te[16], Le32(Optional + 28));  // image base (low half)
  PutLe32(&Te[24], Le32(Optional + 96 + 5 * 8));      // base relocations
  PutLe32(&Te[28], Le32(Optional + 96 + 5 * 8 + 4));
  Te.insert(Te.end(), Pe.begin() + SectionTable, Pe.end());
  return Te;
}

TEST(ImageReader, AgreesWithTheEmulatorsReaderAndLoader) {
  for (const char* Name : kImages) {
    SCOPED_TRACE(Name);
    const Bytes File = Image(Name);
    const PeImage Want = ParsePe(File);
    PEI_IMAGE Got;
    ASSERT_TRUE(ReadImage(File.data(), uint32_t(File.size()), &Got));
    EXPECT_FALSE(Got.IsTe);
    EXPECT_EQ(Want.EntryPoint, Got.EntryPoint);
    EXPECT_EQ(Want.SizeOfImage, Got.SizeOfImage);
    EXPECT_EQ(Want.ImageBase, Got.ImageBase);
    EXPECT_EQ(Want.ExecutesInPlace, bool(Got.ExecutesInPlace));
    EXPECT_EQ(0u, Got.FileRva);
    EXPECT_EQ(uint32_t(uintptr_t(File.data())), InPlaceBase(File.data(), Got));
    Bytes Loaded(Got.SizeOfImage, 0xEE);
    ASSERT_TRUE(LoadImage(File.data(), uint32_t(File.size()), Got, Loaded.data(), kMemoryBase));
    EXPECT_EQ(LoadPe(File, Want, kMemoryBase), Loaded);
  }
}

TEST(ImageReader, TeImagesLoadToTheSameSections) {
  for (const char* Name : kImages) {
    SCOPED_TRACE(Name);
    const Bytes Pe = Image(Name);
    const Bytes Te = StripToTe(Pe);
    PEI_IMAGE P, T;
    ASSERT_TRUE(ReadImage(Pe.data(), uint32_t(Pe.size()), &P));
    ASSERT_TRUE(ReadImage(Te.data(), uint32_t(Te.size()), &T));
    EXPECT_TRUE(T.IsTe);
    EXPECT_EQ(P.EntryPoint, T.EntryPoint);
    EXPECT_EQ(P.SizeOfImage, T.SizeOfImage);
    EXPECT_EQ(P.ExecutesInPlace, T.ExecutesInPlace);
    // In place, the TE image's sections lie where the PE image's do.
    EXPECT_EQ(Le32(&Pe[Le32(&Pe[0x3C]) + 24 + 16]), T.EntryPoint);
    EXPECT_EQ(uint32_t(uintptr_t(Te.data())) + 40 - Le16(&Te[6]), InPlaceBase(Te.data(), T));
    Bytes FromPe(P.SizeOfImage, 0), FromTe(T.SizeOfImage, 0);
    ASSERT_TRUE(LoadImage(Pe.data(), uint32_t(Pe.size()), P, FromPe.data(), kMemoryBase));
    ASSERT_TRUE(LoadImage(Te.data(), uint32_t(Te.size()), T, FromTe.data(), kMemoryBase));
    const uint32_t Sections = P.HeaderBytes;  // the first section starts after the PE headers
    EXPECT_TRUE(std::equal(FromPe.begin() + Sections, FromPe.end(), FromTe.begin() + Sections));
    EXPECT_EQ(kMemoryBase, Le32(&FromTe[T.FileRva + 16]));  // the copy records its base
  }
}

TEST(ImageReader, DamagedHeadersAreRefusedWithoutReadingPastTheFile) {
  const Bytes Good = Image("status_code_dispatch_pei.efi");
  const uint32_t PeAt = Le32(&Good[0x3C]);
  struct Case {
    const char* Name;
    void (*Break)(Bytes&, uint32_t PeAt);
  };
  const Case Cases[] = {
      {"not MZ", [](Bytes& F, uint32_t) { F[0] = 'X'; }},
      {"PE header beyond the file", [](Bytes& F, uint32_t) { PutLe32(&F[0x3C], 0x7FFFFFF0); }},
      {"machine not i386", [](Bytes& F, uint32_t P) { PutLe16(&F[P + 4], 0x8664); }},
      {"PE32+", [](Bytes& F, uint32_t P) { PutLe16(&F[P + 24], 0x20B); }},
      {"section table beyond the file", [](Bytes& F, uint32_t P) { PutLe16(&F[P + 6], 0xFFFF); }},
      {"section data beyond the file", [](Bytes& F, uint32_t P) {
         PutLe32(&F[P + 24 + Le16(&F[P + 20]) + 20], 0x7FFFFF00);
       }},
      {"section beyond the image", [](Bytes& F, uint32_t P) {
         PutLe32(&F[P + 24 + Le16(&F[P + 20]) + 12], 0x7FFFFF00);
       }},
      {"entry beyond the image", [](Bytes& F, uint32_t P) { PutLe32(&F[P + 24 + 16], 0x7FFFFF00); }},
      {"relocations beyond the image", [](Bytes& F, uint32_t P) { PutLe32(&F[P + 24 + 96 + 44], 0xFFFFFFF0); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes F = Good;
    C.Break(F, PeAt);
    PEI_IMAGE I;
    EXPECT_FALSE(ReadImage(F.data(), uint32_t(F.size()), &I));
  }
  // A TE header alone, and one whose stripped size is below its own size.
  Bytes Te = StripToTe(Good);
  PEI_IMAGE I;
  EXPECT_FALSE(ReadImage(Te.data(), 39, &I));
  PutLe16(&Te[6], 12);
  EXPECT_FALSE(ReadImage(Te.data(), uint32_t(Te.size()), &I));
}

TEST(ImageReader, ARelocationBlockOverrunningItsDirectoryStopsTheLoad) {
  const Bytes Good = Image("status_code_dispatch_pei.efi");
  PEI_IMAGE I;
  ASSERT_TRUE(ReadImage(Good.data(), uint32_t(Good.size()), &I));
  ASSERT_GT(I.RelocSize, 8u);
  for (const uint32_t BlockSize : {0u, 4u, I.RelocSize + 8}) {
    SCOPED_TRACE(BlockSize);
    Bytes F = Good;
    // The image executes in place: the relocation directory's RVA is its file offset.
    PutLe32(&F[I.RelocRva + 4], BlockSize);
    Bytes Out(I.SizeOfImage);
    EXPECT_FALSE(LoadImage(F.data(), uint32_t(F.size()), I, Out.data(), kMemoryBase));
  }
}

}  // namespace
