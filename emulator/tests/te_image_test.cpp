// The terse form: conversion of the real guest images, loading by the TE
// header's rules (same code at the same addresses as the PE32 form), and
// damaged TE files refused with the offset of the field at fault.
#include <gtest/gtest.h>

#include <functional>

#include "emulator/guest/guest_io.h"
#include "emulator/guest_layout.h"
#include "host_fv/pe32_image.h"
#include "emulator/pei_foundation.h"
#include "emulator/tests/test_images.h"
#include "host_fv/volume_images.h"
#include "fv_format/fv_format.h"
#include "host_pi/hex_text.h"
#include "pe_image/pe_format.h"
#include "pi/hob.h"

namespace emu {
namespace {

// What the emulator's loader says of an image.
std::string Refusal(const Bytes& F) {
  try {
    ParsePe(F, IMAGE_FILE_MACHINE_I386);
  } catch (const PeError& E) {
    return E.what();
  }
  return "accepted";
}

uint32_t Stripped(const Bytes& Te) { return ReadLe16(&Te[offsetof(EFI_TE_IMAGE_HEADER, StrippedSize)]); }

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
    EXPECT_EQ(VirtualBase, ReadLe32(&B[offsetof(EFI_TE_IMAGE_HEADER, ImageBase)]));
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
      {"truncated header", [](Bytes& F) { F.resize(30); }, 0, "shorter than the"},
      {"section table truncated", [](Bytes& F) { F.resize(40 + PE_SECTION_HEADER_SIZE - 10); }, 40, "section table"},
      {"StrippedSize past the file", [](Bytes& F) { WriteLe16(&F[6], 0xFFFF); }, Sh + 20, "StrippedSize 0xffff"},
      {"StrippedSize below the TE header", [](Bytes& F) { WriteLe16(&F[6], 8); }, 6, "StrippedSize 0x8"},
      {"section data past the file", [=](Bytes& F) { WriteLe32(&F[Sh + 16], 0x100000); }, Sh, "does not fit in the file"},
      {"section outside the image", [=](Bytes& F) { WriteLe32(&F[Sh + 12], 0xFFFFF000); }, Sh, "outside the image"},
      {"section over the TE headers", [=](Bytes& F) { WriteLe32(&F[Sh + 12], Stripped(F) - 40); }, Sh + 12, "overlaps the image headers"},
      {"relocation block past the image", [=](Bytes& F) { WriteLe32(&F[Reloc + 4], 0x7FFFFFF0); }, Reloc + 4, "relocation block size"},
      {"relocation page past the image", [=](Bytes& F) { WriteLe32(&F[Reloc], 0x7FFFF000); }, Reloc + 8, "relocation target RVA"},
      {"relocation directory past the image", [=](Bytes& F) { WriteLe32(&F[Dirs], 0x7FFFFFF0); }, Dirs, "relocation directory"},
      {"no relocations", [=](Bytes& F) { WriteLe32(&F[Dirs + 4], 0); }, Dirs, "base-relocation directory is missing"},
      {"entry point outside", [](Bytes& F) { WriteLe32(&F[8], 0x00F00000); }, 8, "entry point"},
      {"x64 machine", [](Bytes& F) { WriteLe16(&F[2], 0x8664); }, 2, "not i386"},
      {"not an EFI subsystem", [](Bytes& F) { F[5] = 3; }, 5, "not an EFI subsystem"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes F = Good;
    C.Apply(F);
    F.shrink_to_fit();
    const std::string Why = Refusal(F);
    EXPECT_NE(Why.find("TE image offset " + HexLower(C.Offset) + ": "), std::string::npos) << Why;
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
  WriteLe32(&Low[I.Info.OptionalHeader + 60], 0x40);
  const uint32_t Down = ReadLe32(&Pe[Sh + 12]) - 0x40;
  WriteLe32(&Low[Sh + 8], ReadLe32(&Pe[Sh + 8]) + Down);
  WriteLe32(&Low[Sh + 12], 0x40);
  WriteLe32(&Low[Sh + 16], ReadLe32(&Pe[Sh + 16]) + Down);
  WriteLe32(&Low[Sh + 20], 0x40);
  EXPECT_NE(Refused(Low).find("offset " + HexLower(I.Info.OptionalHeader + 60) + ": malformed: SizeOfHeaders 0x40 ends inside the headers"),
            std::string::npos)
      << Refused(Low);
  // Nor one whose first section's file data starts at 0x40, inside the PE32
  // headers, where the TE header and section table would lie.
  Bytes LowData = Pe;
  WriteLe32(&LowData[Sh + 20], 0x40);
  EXPECT_NE(Refused(LowData).find("offset " + HexLower(Sh + 20) + ": malformed: section 0 '.text' data at file offset 0x40 overlaps the image headers"),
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
      {"relocation patching the headers", [&](Bytes& F) { WriteLe32(&F[Block], 0); WriteLe16(&F[Block + 8], 0x3010); },
       "offset " + HexLower(Block + 8) + ": RVA 0x10 lies outside the sections"},
      {"relocation beyond the last section",
       [&](Bytes& F) { WriteLe32(&F[Opt + 56], End + 0x2000); WriteLe32(&F[Block], End + 0x1000); },
       "offset " + HexLower(Block + 8) + ": RVA " + HexLower(End + 0x1000 + (ReadLe16(&Pe[Block + 8]) & 0xFFF)) + " lies outside"},
      {"entry point beyond the last section",
       [&](Bytes& F) { WriteLe32(&F[Opt + 56], End + 0x2000); WriteLe32(&F[Opt + 16], End + 0x100); },
       "offset " + HexLower(Opt + 16) + ": RVA " + HexLower(End + 0x100) + " lies outside the sections"},
      {"relocation data in the headers",
       [&](Bytes& F) { WriteLe32(&F[0x28], 0x1000); WriteLe32(&F[0x2C], 8); WriteLe32(&F[RelocDir], 0x28); WriteLe32(&F[RelocDir + 4], 8); },
       "offset " + HexLower(RelocDir) + ": relocation data lies in the headers the TE form drops"},
  };
  for (const auto& L : Losses) {
    SCOPED_TRACE(L.Name);
    Bytes F = Pe;
    L.Apply(F);
    ASSERT_NO_THROW(ParsePe(F));  // a sound PE32 image
    EXPECT_NE(Refused(F).find(L.Message), std::string::npos) << Refused(F);
  }
  // The TE header keeps only the machine, which must agree with the form.
  Bytes Amd64 = Pe;
  WriteLe16(&Amd64[I.Info.FileHeader], 0x8664);
  EXPECT_NE(Refused(Amd64).find("optional header magic 0x10b does not suit machine 0x8664"), std::string::npos)
      << Refused(Amd64);
  Bytes Arm = Pe;
  WriteLe16(&Arm[I.Info.FileHeader], 0x01C2);
  EXPECT_NE(Refused(Arm).find("machine is 0x1c2, neither i386 (0x14c) nor x64 (0x8664)"), std::string::npos)
      << Refused(Arm);
  Bytes NoRelocations = Pe;
  WriteLe32(&NoRelocations[I.Info.DirectoryTable + 5 * 8 + 4], 0);
  EXPECT_NE(Refused(NoRelocations).find("base-relocation directory is missing"), std::string::npos) << Refused(NoRelocations);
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
      F.Sections = {UserInterfaceSection("hello"), {EFI_SECTION_PE32, Pe}};
      if (Te) ConvertImagesToTe(F);
      const Bytes V = PackVolumeAt({F}, 0x10000, Base);
      const FirmwareVolume Fv = ParseVolume(V);
      const FvSection* S = Fv.Files.at(0).FirstSection(Te ? EFI_SECTION_TE : EFI_SECTION_PE32);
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

// "in place at" names where RVA 0 lies, the image's base, in both forms (as
// the ROM foundation's log does), and the size is the image's from RVA 0.
TEST(TeImage, InPlaceAtNamesTheImageBaseInBothForms) {
  const Bytes Pe = test::GuestImage("guest_hello");
  ASSERT_FALSE(Pe.empty());
  for (bool Te : {false, true}) {
    SCOPED_TRACE(Te ? "TE" : "PE32");
    PackFile F;
    F.Name.fill(3);
    F.Sections = {UserInterfaceSection("hello"), {EFI_SECTION_PE32, Pe}};
    if (Te) ConvertImagesToTe(F);
    const Bytes V = PackVolumeAt({F}, 0x10000, std::nullopt);
    const FirmwareVolume Fv = ParseVolume(V);
    const FvSection* S = Fv.Files.at(0).FirstSection(Te ? EFI_SECTION_TE : EFI_SECTION_PE32);
    ASSERT_NE(nullptr, S);
    const PeImage I = ParsePe(Bytes(V.begin() + S->DataOffset, V.begin() + S->DataOffset + S->DataSize));
    std::string Log;
    PeiFoundation Pei(V, {}, {}, [&Log](const std::string& L) { Log += L; });
    Pei.Boot();
    EXPECT_NE(Log.find("hello " + GuidText(F.Name) + " in place at " + HexWide(I.ImageBase) + ", entry " +
                       HexWide(I.ImageBase + I.Info.EntryPoint) + ", " + std::to_string(I.Info.SizeOfImage) + " bytes, " +
                       (Te ? "TE" : "PE32")),
              std::string::npos)
        << Log;
  }
}

// A module shadowed to memory lies there as the ROM foundation places it,
// whatever its form: RVA 0 at the start of its allocation (the memory
// allocation HOB's base), a TE image's header HeaderRva above it, the
// stripped headers' room zero. So the same module's code, and the PPIs it
// installs from memory, lie at the same addresses in both forms.
TEST(TeImage, ShadowedImagesPutRvaZeroAtTheirAllocationInBothForms) {
  struct Placed {
    uint64_t Ppi = 0, AllocationBase = 0, AllocationSize = 0;
    std::string Log;
  };
  const auto Shadow = [](bool Te) {
    PackFile F;
    F.Name.fill(5);
    F.Sections = {UserInterfaceSection("hello"), {EFI_SECTION_PE32, test::GuestImage("guest_hello")}};
    if (Te) ConvertImagesToTe(F);
    Placed P;
    PeiFoundation Pei(PackVolume({F}), {}, {}, [&P](const std::string& L) { P.Log += L; });
    const BootReport R = Pei.Boot();
    EXPECT_FALSE(R.Faulted) << R.Fault;
    const auto Ppi = Pei.Locate(GuidFromPi(GUEST_HELLO_PPI_GUID));
    if (Ppi) P.Ppi = Ppi->Interface;
    for (const HobView& H : Pei.Hobs())
      if (H.Type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        P.AllocationBase = Pei.Machine().Read64(H.Address + 24);
        P.AllocationSize = Pei.Machine().Read64(H.Address + 32);
      }
    return P;
  };
  const Placed Pe32 = Shadow(false), Te = Shadow(true);
  const PeImage I = ParsePe(test::GuestImage("guest_hello"));
  EXPECT_EQ(kRamBase, Pe32.AllocationBase);
  EXPECT_EQ(kRamBase, Te.AllocationBase) << Te.Log;
  EXPECT_EQ(AlignUp(I.Info.SizeOfImage, 0x1000), Te.AllocationSize) << "the image from RVA 0";
  EXPECT_GE(Pe32.Ppi, kRamBase);
  EXPECT_EQ(Pe32.Ppi, Te.Ppi) << Te.Log;
  EXPECT_NE(Te.Log.find("into memory at " + HexWide(kRamBase) + ","), std::string::npos) << Te.Log;
}

// A guest fault names the offset from the image's RVA 0 in either form, so
// the offset a report gives can be looked up in the link map and the symbol
// file whether the module was packed as PE32 or TE.
TEST(TeImage, FaultOffsetsCountFromRvaZeroInBothForms) {
  const auto FaultOffset = [](bool Te) {
    PackFile F;
    F.Name.fill(9);
    F.Sections = {UserInterfaceSection("guest_sse"), {EFI_SECTION_PE32, test::GuestImage("guest_sse")}};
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
// emulator refuses its file before it runs, as the packer refuses the image,
// and the boot ends with the verdict for a refused file.
TEST(TeImage, FoundationRefusesAnImageWithoutRelocations) {
  for (uint8_t Type : {EFI_SECTION_PE32, EFI_SECTION_TE}) {
    SCOPED_TRACE(int(Type));
    Bytes Image = test::GuestImage("guest_hello");
    ASSERT_FALSE(Image.empty());
    if (Type == EFI_SECTION_TE) Image = ConvertToTe(Image);
    const PeImage I = ParsePe(Image);
    WriteLe32(&Image[I.Info.DirectoryTable + (Type == EFI_SECTION_TE ? 0 : 5 * 8) + 4], 0);
    PackFile F;
    F.Name.fill(7);
    F.Sections = {UserInterfaceSection("norelocs"), {Type, Image}};
    std::string Log;
    PeiFoundation Pei(PackVolume({F}), {}, {}, [&Log](const std::string& S) { Log += S; });
    const BootReport R = Pei.Boot();
    EXPECT_TRUE(R.Runs.empty());
    EXPECT_EQ(3, R.Verdict);
    ASSERT_EQ(1u, R.Refused.size());
    EXPECT_NE(R.Refused[0].find("file norelocs 07070707-"), std::string::npos) << R.Refused[0];
    EXPECT_NE(R.Refused[0].find("base-relocation directory is missing"), std::string::npos) << R.Refused[0];
    EXPECT_NE(Log.find("Refused " + R.Refused[0] + "\n"), std::string::npos) << Log;
  }
}

// A volume of both machines' images, in either form: the processor runs
// one width (given, or IA-32 when the volume holds both), and the image for
// the other machine is refused with one line naming its machine, while the
// rest of the volume boots: here the same guest's source built for the other
// width, whose PPI then answers in its width's convention.
TEST(TeImage, FoundationRefusesAnImageForAnotherMachine) {
  const Bytes X64 = test::X64GuestImage("guest_standalone"), Ia32 = test::GuestImage("guest_standalone");
  ASSERT_FALSE(X64.empty());
  ASSERT_FALSE(Ia32.empty());
  const struct {
    const char* Name;
    std::optional<GuestWidth> Given;
    GuestWidth Runs;
  } Widths[] = {{"width from the volume", std::nullopt, GuestWidth::Ia32},
                {"IA-32 given", GuestWidth::Ia32, GuestWidth::Ia32},
                {"X64 given", GuestWidth::X64, GuestWidth::X64}};
  for (const auto& K : Widths) {
    for (bool Te : {false, true}) {
      SCOPED_TRACE(std::string(K.Name) + (Te ? ", TE" : ", PE32 and PE32+"));
      const bool RunsX64 = K.Runs == GuestWidth::X64;
      PackFile A, B;
      A.Name.fill(0x64);
      A.Sections = {UserInterfaceSection("x64"), {EFI_SECTION_PE32, X64}};
      B.Name.fill(0x32);
      B.Sections = {UserInterfaceSection("ia32"), {EFI_SECTION_PE32, Ia32}};
      if (Te) {
        ConvertImagesToTe(A);
        ConvertImagesToTe(B);
      }
      const PackFile& Other = RunsX64 ? B : A;
      const Bytes& OtherImage = RunsX64 ? Ia32 : X64;
      const Bytes V = PackVolume({A, B});
      const FirmwareVolume Fv = ParseVolume(V);
      const FvSection* S = Fv.FindFile(Other.Name)->FirstSection(Te ? EFI_SECTION_TE : EFI_SECTION_PE32);
      ASSERT_NE(nullptr, S);
      std::string Log;
      PeiFoundation Pei(V, {}, {.Width = K.Given}, [&Log](const std::string& L) { Log += L; });
      EXPECT_EQ(Pei.Width(), K.Runs);
      const BootReport R = Pei.Boot();
      ASSERT_EQ(1u, R.Refused.size());
      const uint32_t MachineAt = Te ? 2 : ReadLe32(&OtherImage[0x3C]) + 4;
      const std::string Label = RunsX64 ? "ia32 32323232-3232-3232-3232-323232323232" : "x64 64646464-6464-6464-6464-646464646464";
      EXPECT_EQ("file " + Label + ": its " + std::string(Te ? "TE" : "PE32") + " image at volume offset " +
                    HexWide(S->DataOffset, 1) + ": " + (Te ? "TE" : "PE") + " image offset " + HexLower(MachineAt) +
                    (RunsX64 ? ": machine is 0x14c, not x64 (0x8664)" : ": machine is 0x8664, not i386 (0x14c)"),
                R.Refused[0]);
      EXPECT_EQ(3, R.Verdict);
      ASSERT_EQ(1u, R.Runs.size());
      EXPECT_EQ(RunsX64 ? "x64" : "ia32", R.Runs[0].Module);
      EXPECT_EQ(EFI_SUCCESS, R.Runs[0].Status);
      EXPECT_NE(Log.find("standalone guest installed its PPI\n"), std::string::npos) << Log;
      // Its PPI answers in the width's convention: six arguments (IA-32: all
      // on the stack; X64: the last two above the shadow area), and a UINT8
      // in a word whose upper bits are set, of which it uses 8. On IA-32 the
      // UINT64 takes two words, low half first.
      const Guid Ppi = GuidFromPi(GUEST_STANDALONE_PPI_GUID);
      const uint64_t Junk = test::UpperJunk(K.Runs, 32);
      const CallOutcome Sum = Pei.CallPpi(Ppi, 0, {Junk | 1, 2, 3, 4, 5, 0x100});
      ASSERT_TRUE(Sum.Completed) << Sum.Fault;
      EXPECT_EQ(0x10Fu, Sum.Value32());
      const CallOutcome Wide = RunsX64 ? Pei.CallPpi(Ppi, 1, {0x7FFFFFFFFull, 0xABCDEF01})
                                       : Pei.CallPpi(Ppi, 1, {0xFFFFFFFF, 0x7, 0xABCDEF01});
      ASSERT_TRUE(Wide.Completed) << Wide.Fault;
      EXPECT_EQ(0x800000000ull, Wide.Result);
    }
  }
}

}  // namespace
}  // namespace emu
