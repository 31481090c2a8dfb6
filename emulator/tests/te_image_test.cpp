// The terse form: conversion of the real guest images, loading by the TE
// header's rules (same code at the same addresses as the PE32 form), and
// damaged TE files refused with the offset of the field at fault.
#include <gtest/gtest.h>

#include <functional>

#include "emulator/guest_layout.h"
#include "emulator/pe32_image.h"
#include "emulator/pei_foundation.h"
#include "emulator/tests/test_images.h"
#include "emulator/volume_images.h"
#include "fv_format/fv_format.h"
#include "host_pi/hex_text.h"
#include "pe_image/pe_format.h"

namespace emu {
namespace {

std::string Refusal(const Bytes& F) {
  try {
    ParsePe(F);
  } catch (const PeError& E) {
    return E.what();
  }
  return "accepted";
}

uint32_t Stripped(const Bytes& Te) { return Le16(&Te[offsetof(EFI_TE_IMAGE_HEADER, StrippedSize)]); }

TEST(TeImage, GuestImagesConvertAndExecuteInPlace) {
  for (const char* Name : {"guest_hello", "guest_needs", "guest_write_self"}) {
    SCOPED_TRACE(Name);
    const Bytes Pe = test::GuestImage(Name);
    ASSERT_FALSE(Pe.empty());
    const Bytes Te = ConvertToTe(Pe);
    const PeImage P = ParsePe(Pe), T = ParsePe(Te);
    EXPECT_EQ(ImageForm::Te, T.Form);
    EXPECT_TRUE(T.ExecutesInPlace) << T.InPlaceProblem;
    EXPECT_EQ(Stripped(Te) - 40, T.HeaderRva);
    EXPECT_EQ(0u, T.HeaderRva % P.SectionAlignment);  // the TE header as aligned as the sections
    EXPECT_EQ(Pe.size() - T.HeaderRva, Te.size());
    EXPECT_EQ(P.EntryPoint, T.EntryPoint + T.HeaderRva);
    ASSERT_EQ(P.Sections.size(), T.Sections.size());
    for (size_t N = 0; N < P.Sections.size(); ++N) {
      const auto &A = P.Sections[N], &B = T.Sections[N];
      EXPECT_EQ(A.VirtualAddress, B.VirtualAddress);
      EXPECT_EQ(B.RawOffset, A.RawOffset - T.HeaderRva);
      EXPECT_TRUE(std::equal(&Pe[A.RawOffset], &Pe[A.RawOffset] + A.RawSize, &Te[B.RawOffset])) << A.Name;
    }
  }
}

// Placed so that RVA 0 of both forms lies at the same address, the two
// images hold the same bytes from the first section on: the TE relocations
// were applied with the delta the TE header's rules give.
TEST(TeImage, LoadsToTheSameBytesAsPe32AtTheSameAddresses) {
  const Bytes Pe = test::GuestImage("guest_hello");
  ASSERT_FALSE(Pe.empty());
  const Bytes Te = ConvertToTe(Pe);
  const PeImage P = ParsePe(Pe), T = ParsePe(Te);
  for (uint32_t VirtualBase : {0x01000000u, 0x00ABC000u, 0xFFFC0000u}) {
    SCOPED_TRACE(VirtualBase);
    const Bytes A = LoadPe(Pe, P, VirtualBase), B = LoadPe(Te, T, VirtualBase + T.HeaderRva);
    const uint32_t First = P.Sections.front().VirtualAddress;
    ASSERT_EQ(A.size(), B.size() + T.HeaderRva + (A.size() - T.HeaderRva - B.size()));
    for (uint32_t R = First; R < T.HeaderRva + B.size(); ++R) ASSERT_EQ(A[R], B[R - T.HeaderRva]) << "RVA " << R;
    // The base the TE header records is that of RVA 0.
    EXPECT_EQ(VirtualBase, Le32(&B[offsetof(EFI_TE_IMAGE_HEADER, ImageBase)]));
  }
  EXPECT_NE(LoadPe(Te, T, 0x01000000), LoadPe(Te, T, 0x02000000));
}

struct Damage {
  const char* Name;
  std::function<void(Bytes&)> Apply;
  uint32_t Offset;       // the offset the refusal must name
  const char* Message;
};

TEST(TeImage, DamagedFilesAreRefusedNamingTheOffset) {
  const Bytes Good = ConvertToTe(test::GuestImage("guest_hello"));
  ASSERT_FALSE(Good.empty());
  const PeImage I = ParsePe(Good);
  const uint32_t Sh = 40;                        // the first section header
  const uint32_t Reloc = I.RelocRva - I.HeaderRva;  // the first relocation block
  const uint32_t Dirs = offsetof(EFI_TE_IMAGE_HEADER, DataDirectory);
  const Damage Cases[] = {
      {"truncated header", [](Bytes& F) { F.resize(30); }, 0, "too short"},
      {"section table truncated", [](Bytes& F) { F.resize(40 + PE_SECTION_HEADER_SIZE - 10); }, 40, "section table"},
      {"StrippedSize past the file", [](Bytes& F) { PutLe16(&F[6], 0xFFFF); }, Sh + 20, "StrippedSize 0xFFFF"},
      {"StrippedSize below the TE header", [](Bytes& F) { PutLe16(&F[6], 8); }, 6, "StrippedSize 0x8"},
      {"section data past the file", [=](Bytes& F) { PutLe32(&F[Sh + 16], 0x100000); }, Sh, "raw data lies outside the file"},
      {"section outside the image", [=](Bytes& F) { PutLe32(&F[Sh + 12], 0xFFFFF000); }, Sh, "outside the image"},
      {"section over the TE headers", [=](Bytes& F) { PutLe32(&F[Sh + 12], Stripped(F) - 40); }, Sh + 12, "overlaps the image headers"},
      {"relocation block past the image", [=](Bytes& F) { PutLe32(&F[Reloc + 4], 0x7FFFFFF0); }, Reloc + 4, "relocation block size"},
      {"relocation page past the image", [=](Bytes& F) { PutLe32(&F[Reloc], 0x7FFFF000); }, Reloc + 8, "relocation target RVA"},
      {"relocation directory past the image", [=](Bytes& F) { PutLe32(&F[Dirs], 0x7FFFFFF0); }, Dirs, "relocation directory"},
      {"no relocations", [=](Bytes& F) { PutLe32(&F[Dirs + 4], 0); }, Dirs, "no base relocations"},
      {"entry point outside", [](Bytes& F) { PutLe32(&F[8], 0x00F00000); }, 8, "entry point"},
      {"x64 machine", [](Bytes& F) { PutLe16(&F[2], 0x8664); }, 2, "not IA-32"},
      {"not an EFI subsystem", [](Bytes& F) { F[5] = 3; }, 5, "not an EFI subsystem"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes F = Good;
    C.Apply(F);
    F.shrink_to_fit();
    const std::string Why = Refusal(F);
    EXPECT_NE(Why.find("TE image offset " + Hex(C.Offset) + ": "), std::string::npos) << Why;
    EXPECT_NE(Why.find(C.Message), std::string::npos) << Why;
  }
}

TEST(TeImage, EveryPrefixIsRefused) {
  const Bytes Good = ConvertToTe(test::GuestImage("guest_hello"));
  for (size_t Length = 0; Length < Good.size(); ++Length) {
    const Bytes Prefix(Good.begin(), Good.begin() + Length);
    ASSERT_NE("accepted", Refusal(Prefix)) << Length;
  }
}

TEST(TeImage, ConversionRefusals) {
  const Bytes Pe = test::GuestImage("guest_hello");
  ASSERT_FALSE(Pe.empty());
  const PeImage I = ParsePe(Pe);
  const uint32_t Sh = I.Info.SectionTable;
  auto Refused = [](const Bytes& F) {
    try {
      ConvertToTe(F);
    } catch (const PeError& E) {
      return std::string(E.what());
    }
    return std::string("converted");
  };
  // The first section starting at 0x40, where SizeOfHeaders then ends (and
  // reaching as far as before, over the relocation blocks that follow its
  // code): the reader refuses headers that end before their section table,
  // so no such image reaches the conversion.
  Bytes Low = Pe;
  PutLe32(&Low[I.Info.OptionalHeader + 60], 0x40);
  const uint32_t Down = Le32(&Pe[Sh + 12]) - 0x40;
  PutLe32(&Low[Sh + 8], Le32(&Pe[Sh + 8]) + Down);
  PutLe32(&Low[Sh + 12], 0x40);
  PutLe32(&Low[Sh + 16], Le32(&Pe[Sh + 16]) + Down);
  PutLe32(&Low[Sh + 20], 0x40);
  EXPECT_NE(Refused(Low).find("offset " + Hex(I.Info.OptionalHeader + 60) + ": SizeOfHeaders 0x40 ends inside the headers"),
            std::string::npos)
      << Refused(Low);
  // Nor one whose first section's file data starts at 0x40, inside the PE32
  // headers, where the TE header and section table would lie.
  Bytes LowData = Pe;
  PutLe32(&LowData[Sh + 20], 0x40);
  EXPECT_NE(Refused(LowData).find("offset " + Hex(Sh + 20) + ": section 0 .text overlaps the image headers"),
            std::string::npos)
      << Refused(LowData);
  // Data the TE form would lose or misplace: the headers are replaced and
  // the image ends with its last section. (The headers are full; the DOS
  // header's reserved words hold the block put in them.)
  const uint32_t Opt = I.Info.OptionalHeader, RelocDir = I.Info.DirectoryTable + 5 * 8;
  const uint32_t Block = I.RelocRva, End = I.Info.SizeOfImage;  // file offset == RVA here
  struct Loss {
    const char* Name;
    std::function<void(Bytes&)> Apply;
    std::string Message;
  };
  const Loss Losses[] = {
      {"relocation patching the headers", [&](Bytes& F) { PutLe32(&F[Block], 0); PutLe16(&F[Block + 8], 0x3010); },
       "offset " + Hex(Block + 8) + ": RVA 0x10 lies outside the sections"},
      {"relocation beyond the last section",
       [&](Bytes& F) { PutLe32(&F[Opt + 56], End + 0x2000); PutLe32(&F[Block], End + 0x1000); },
       "offset " + Hex(Block + 8) + ": RVA " + Hex(End + 0x1000 + (Le16(&Pe[Block + 8]) & 0xFFF)) + " lies outside"},
      {"entry point beyond the last section",
       [&](Bytes& F) { PutLe32(&F[Opt + 56], End + 0x2000); PutLe32(&F[Opt + 16], End + 0x100); },
       "offset " + Hex(Opt + 16) + ": RVA " + Hex(End + 0x100) + " lies outside the sections"},
      {"relocation data in the headers",
       [&](Bytes& F) { PutLe32(&F[0x28], 0x1000); PutLe32(&F[0x2C], 8); PutLe32(&F[RelocDir], 0x28); PutLe32(&F[RelocDir + 4], 8); },
       "offset " + Hex(RelocDir) + ": relocation data lies in the headers the TE form drops"},
  };
  for (const auto& L : Losses) {
    SCOPED_TRACE(L.Name);
    Bytes F = Pe;
    L.Apply(F);
    ASSERT_NO_THROW(ParsePe(F));  // a sound PE32 image
    EXPECT_NE(Refused(F).find(L.Message), std::string::npos) << Refused(F);
  }
  Bytes Amd64 = Pe;
  PutLe16(&Amd64[I.Info.FileHeader], 0x8664);
  EXPECT_NE(Refused(Amd64).find("not IA-32"), std::string::npos) << Refused(Amd64);
  Bytes NoRelocations = Pe;
  PutLe32(&NoRelocations[I.Info.DirectoryTable + 5 * 8 + 4], 0);
  EXPECT_NE(Refused(NoRelocations).find("no base relocations"), std::string::npos) << Refused(NoRelocations);
  EXPECT_NE(Refused(ConvertToTe(Pe)).find("already a TE image"), std::string::npos);
}

// The packer rebases every image that executes in place to the address its
// bytes have in flash, in either form: the base in its header then names
// that address, and its code is relocated for it.
TEST(TeImage, PackedImagesAreRebasedToTheirFlashAddress) {
  const Bytes Pe = test::GuestImage("guest_hello");
  ASSERT_FALSE(Pe.empty());
  for (bool Te : {false, true}) {
    for (std::optional<uint32_t> Base : {std::optional<uint32_t>{}, std::optional<uint32_t>{0xFFF00000u}}) {
      SCOPED_TRACE(std::string(Te ? "TE" : "PE32") + (Base ? " at 0xFFF00000" : " at the top of 4 GiB"));
      PackFile F;
      F.Name.fill(3);
      F.Sections = {UserInterfaceSection("hello"), {kSectionPe32, Pe}};
      if (Te) ConvertImagesToTe(F);
      const Bytes V = PackVolumeAt({F}, 0x10000, Base);
      const FirmwareVolume Fv = ParseVolume(V);
      const FvSection* S = Fv.Files.at(0).FirstSection(Te ? kSectionTe : kSectionPe32);
      ASSERT_NE(nullptr, S);
      const uint32_t At = uint32_t((Base ? *Base : kFlashEnd - Fv.Length) + S->DataOffset);
      const Bytes Packed(V.begin() + S->DataOffset, V.begin() + S->DataOffset + S->DataSize);
      const PeImage I = ParsePe(Packed);
      EXPECT_EQ(At, I.ImageBase + I.HeaderRva);
      // What a loader placing the packed bytes at that address would write.
      Bytes Laid = Packed;
      RebaseInPlace(Laid.data(), uint32_t(Laid.size()), I, At);
      EXPECT_EQ(Packed, Laid);
      EXPECT_NE(Te ? ConvertToTe(Pe) : Pe, Packed);
    }
  }
}

// A guest fault names the offset from the image's RVA 0 in either form, so
// the offset a report gives can be looked up in the link map and the symbol
// file whether the module was packed as PE32 or TE.
TEST(TeImage, FaultOffsetsCountFromRvaZeroInBothForms) {
  const auto FaultOffset = [](bool Te) {
    PackFile F;
    F.Name.fill(9);
    F.Sections = {UserInterfaceSection("guest_sse"), {kSectionPe32, test::GuestImage("guest_sse")}};
    if (Te) ConvertImagesToTe(F);
    PeiFoundation Pei(PackVolume({F}), {}, {}, [](const std::string&) {});
    const BootReport R = Pei.Boot();
    const size_t At = R.Fault.find("image offset 0x");
    return At == std::string::npos ? R.Fault : R.Fault.substr(At, 21);
  };
  const std::string Pe32 = FaultOffset(false);
  ASSERT_EQ(0u, Pe32.find("image offset 0x")) << Pe32;
  EXPECT_EQ(Pe32, FaultOffset(true));
}

// An image without relocations in a volume packed by other means: the
// emulator refuses it before it runs, as the packer does.
TEST(TeImage, FoundationRefusesAnImageWithoutRelocations) {
  for (uint8_t Type : {kSectionPe32, kSectionTe}) {
    SCOPED_TRACE(int(Type));
    Bytes Image = test::GuestImage("guest_hello");
    ASSERT_FALSE(Image.empty());
    if (Type == kSectionTe) Image = ConvertToTe(Image);
    const PeImage I = ParsePe(Image);
    PutLe32(&Image[I.Info.DirectoryTable + (Type == kSectionTe ? 0 : 5 * 8) + 4], 0);
    PackFile F;
    F.Name.fill(7);
    F.Sections = {UserInterfaceSection("norelocs"), {Type, Image}};
    try {
      PeiFoundation Pei(PackVolume({F}), {}, {}, [](const std::string&) {});
      ADD_FAILURE() << "booted";
    } catch (const PeError& E) {
      EXPECT_NE(std::string(E.what()).find("PEIM norelocs"), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find("no base relocations"), std::string::npos) << E.what();
    }
  }
}

}  // namespace
}  // namespace emu
