// How the foundation places images (through the shared reader): a shadowed
// copy equals the emulator's load byte for byte, a TE image made from the
// same PE32 image loads to the same sections at the same addresses, and an
// image the load rules refuse is not started.
#include "qemu_foundation/image_load.h"

#include <gtest/gtest.h>

#include "host_fv/pe32_image.h"
#include "host_pi/file_io.h"
#include "pe_image/te_convert.h"

namespace {

using namespace emu;

const char* const kImages[] = {"pcd_service_pei.efi", "status_code_dispatch_pei.efi",
                               "sample_platform/sample_demo_pei.efi", "qemu/qemu_foundation.efi"};
constexpr uint32_t kMemoryBase = 0x01234000;
constexpr uint16_t kIa32 = IMAGE_FILE_MACHINE_I386;  // the machine of these images and of their foundation

Bytes Image(const char* Name) { return ReadFileBytes(std::string(PEI_IMAGE_DIR) + "/" + Name); }

// The plan gives the TE size before anything is written, so the buffer is allocated once at
// exactly that size. The checks are EXPECT because gtest's ASSERT macros need a function returning
// void.
Bytes ToTe(const Bytes& Pe) {
  PE_IMAGE_INFO I;
  EXPECT_EQ(PE_FAULT_NONE, ReadImage(Pe.data(), uint32_t(Pe.size()), &I).Kind);
  TE_PLAN Plan;
  EXPECT_EQ(PE_FAULT_NONE, PlanTeImage(Pe.data(), I, &Plan).Kind);
  Bytes Te(Plan.TeSize);
  WriteTeImage(Pe.data(), I, Plan, Te.data());
  return Te;
}

TEST(ImageLoad, ShadowedCopyEqualsTheEmulatorsLoad) {
  for (const char* Name : kImages) {
    SCOPED_TRACE(Name);
    const Bytes File = Image(Name);
    PE_IMAGE_INFO I;
    ASSERT_EQ(PE_FAULT_NONE, CheckModuleImage(File.data(), uint32_t(File.size()), kIa32, &I).Kind);
    EXPECT_EQ(uintptr_t(File.data()), InPlaceBase(File.data(), I));
    Bytes Loaded(I.SizeOfImage + 64, 0xEE);
    ASSERT_TRUE(LoadImage(File.data(), I, Loaded.data(), I.SizeOfImage, kMemoryBase));
    const Bytes Want = LoadPe(File, ParsePe(File), kMemoryBase);
    EXPECT_TRUE(std::equal(Want.begin(), Want.end(), Loaded.begin()));
    EXPECT_EQ(Bytes(64, 0xEE), Bytes(Loaded.begin() + I.SizeOfImage, Loaded.end()));  // nothing beyond the image
  }
}

TEST(ImageLoad, TeImagesRunAtTheSameAddressesAsTheirPe32Form) {
  for (const char* Name : kImages) {
    SCOPED_TRACE(Name);
    const Bytes Pe = Image(Name), Te = ToTe(Pe);
    PE_IMAGE_INFO P, T;
    ASSERT_EQ(PE_FAULT_NONE, CheckModuleImage(Pe.data(), uint32_t(Pe.size()), kIa32, &P).Kind);
    ASSERT_EQ(PE_FAULT_NONE, CheckModuleImage(Te.data(), uint32_t(Te.size()), kIa32, &T).Kind);
    EXPECT_EQ(PE_IMAGE_FORM_TE, T.Form);
    EXPECT_EQ(P.EntryPoint, T.EntryPoint);
    EXPECT_TRUE(ExecutesInPlace(Te.data(), T));
    // In place, RVA 0 lies HeaderRva below the TE header's first byte.
    EXPECT_EQ(uintptr_t(Te.data()) - T.HeaderRva, InPlaceBase(Te.data(), T));
    Bytes FromPe(P.SizeOfImage, 0), FromTe(T.SizeOfImage, 0xEE);
    ASSERT_TRUE(LoadImage(Pe.data(), P, FromPe.data(), P.SizeOfImage, kMemoryBase));
    ASSERT_TRUE(LoadImage(Te.data(), T, FromTe.data(), T.SizeOfImage, kMemoryBase));
    EXPECT_EQ(Bytes(T.HeaderRva, 0), Bytes(FromTe.begin(), FromTe.begin() + T.HeaderRva));
    const uint32_t Code = P.SizeOfHeaders;  // sections start after the PE32 headers
    ASSERT_EQ(P.SizeOfImage, T.SizeOfImage);
    EXPECT_TRUE(std::equal(FromPe.begin() + Code, FromPe.end(), FromTe.begin() + Code));
    EXPECT_EQ(kMemoryBase, ReadLe32(&FromTe[T.HeaderRva + T.ImageBaseOffset]));  // the copy records its base
  }
}

TEST(ImageLoad, ImagesTheLoadRulesRefuseAreNotStarted) {
  const Bytes Good = Image("status_code_dispatch_pei.efi");
  const uint32_t PeAt = ReadLe32(&Good[0x3C]);
  struct Case {
    const char* Name;
    void (*Break)(Bytes&, uint32_t PeAt);
    uint8_t Fault;
  };
  const Case Cases[] = {
      {"not an image", [](Bytes& F, uint32_t) { F[0] = 'X'; }, PE_FAULT_NO_SIGNATURE},
      {"machine x64", [](Bytes& F, uint32_t P) { WriteLe16(&F[P + 4], 0x8664); }, PE_FAULT_MACHINE},
      {"no base relocations", [](Bytes& F, uint32_t P) { WriteLe32(&F[P + 24 + 96 + 44], 0); }, PE_FAULT_NO_RELOCATIONS},
      {"entry beyond the image", [](Bytes& F, uint32_t P) { WriteLe32(&F[P + 24 + 16], 0x00FFFFF0); }, PE_FAULT_ENTRY_OUTSIDE},
      {"headers ending inside the optional header", [](Bytes& F, uint32_t P) { WriteLe32(&F[P + 24 + 60], P + 24 + 32); },
       PE_FAULT_HEADERS_CUT_SHORT},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes F = Good;
    C.Break(F, PeAt);
    PE_IMAGE_INFO I;
    EXPECT_EQ(C.Fault, CheckModuleImage(F.data(), uint32_t(F.size()), kIa32, &I).Kind);
  }
}

TEST(ImageLoad, AnImageLargerThanItsRoomIsNotWritten) {
  const Bytes File = Image("status_code_dispatch_pei.efi");
  PE_IMAGE_INFO I;
  ASSERT_EQ(PE_FAULT_NONE, CheckModuleImage(File.data(), uint32_t(File.size()), kIa32, &I).Kind);
  Bytes Room(I.SizeOfImage, 0xEE);
  EXPECT_FALSE(LoadImage(File.data(), I, Room.data(), I.SizeOfImage - 1, kMemoryBase));
  EXPECT_EQ(Bytes(I.SizeOfImage, 0xEE), Room);
}

}  // namespace
