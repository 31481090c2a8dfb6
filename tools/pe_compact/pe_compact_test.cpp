// The header compaction on the images the target link step made: the
// shipped image is the transform of the linker's output, runs as it at the
// same addresses (placed and relocated, every byte of code and data equal),
// and what the transform cannot move is refused naming the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host_pi/file_io.h"
#include "host_pi/le_bytes.h"
#include "pe_image/compact_headers.h"
#include "pe_image/debug_record.h"

namespace {

using emu::Bytes;

// Where the IA-32 and the X64 flavours left their images.
std::string Ia32(const std::string& Name) { return std::string(PEI_IMAGE_DIR) + "/" + Name; }
std::string X64(const std::string& Name) { return std::string(PEI_X64_IMAGE_DIR) + "/" + Name; }

// The image as the link step read or wrote it, without the identifier
// that pairing with the symbol file writes into its CodeView record later.
Bytes Load(const std::string& Path) {
  Bytes F = emu::ReadFileBytes(Path);
  PE_IMAGE_INFO I{};
  PE_DEBUG_RECORD R{};
  bool Fault = false;
  if (ReadImage(F.data(), uint32_t(F.size()), &I).Kind == PE_FAULT_NONE && FindDebugRecord(F.data(), I, &R, &Fault))
    std::fill_n(F.begin() + R.RecordOffset + offsetof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY, Guid), 16, 0);
  return F;
}

PE_IMAGE_INFO Info(const Bytes& F) {
  PE_IMAGE_INFO I{};
  const PE_IMAGE_FAULT X = ReadImage(F.data(), uint32_t(F.size()), &I);
  EXPECT_EQ(X.Kind, PE_FAULT_NONE) << "fault at " << X.Offset;
  EXPECT_EQ(CheckImageRelocations(F.data(), I).Kind, PE_FAULT_NONE);
  return I;
}

struct Result {
  PE_IMAGE_FAULT Fault;
  PE_COMPACT_PLAN Plan;
  Bytes Out;
};

Result Compact(const Bytes& F) {
  const PE_IMAGE_INFO I = Info(F);
  Result R{{}, {}, {}};
  R.Fault = PlanCompactHeaders(F.data(), I, &R.Plan);
  if (R.Fault.Kind != PE_FAULT_NONE) return R;
  R.Out.assign(R.Plan.Size, 0xA5);
  WriteCompactHeaders(F.data(), I, R.Plan, R.Out.data());
  return R;
}

std::vector<uint32_t> Targets(const Bytes& F, const PE_IMAGE_INFO& I) {
  std::vector<uint32_t> T;
  uint32_t Dir = 0;
  EXPECT_TRUE(pe_image::FileOffsetOfRva(F.data(), I, I.BaseReloc.VirtualAddress, I.BaseReloc.Size, &Dir));
  pe_image::ForEachRelocation(F.data(), Dir, I.BaseReloc.Size, AddressRelocationType(I),
                              [&](uint32_t Target, uint64_t) { T.push_back(Target); });
  return T;
}

Bytes Placed(const Bytes& F, const PE_IMAGE_INFO& I, uint32_t Base) {
  Bytes P(PlacedImageSize(I), 0);
  EXPECT_TRUE(LayOutImage(F.data(), I, P.data(), uint32_t(P.size())));
  RelocateImage(P.data(), uint32_t(P.size()), I, Base);
  return P;
}

// PE32 images of both modules, the platform, the foundation and a guest,
// and the PE32+ image of the X64 flavour.
const std::string kImages[] = {
    Ia32("pcd_service_pei.efi"),      Ia32("status_code_dispatch_pei.efi"),   Ia32("sample_platform/sample_demo_pei.efi"),
    Ia32("qemu/qemu_foundation.efi"), Ia32("emulator/guest/guest_hello.efi"), Ia32("sample_platform/sample_console_pei.efi"),
    X64("emulator/guest/guest_standalone.efi"),
};

// One damage of a linker's image each, and the fault the compaction gives.
struct Refusal {
  const char* Name;
  std::function<void(Bytes&)> Apply;
  uint8_t Kind;
  uint32_t Offset, Value;
};

template <size_t N>
void ExpectRefused(const Bytes& Linked, const Refusal (&Cases)[N]) {
  for (const Refusal& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes F = Linked;
    C.Apply(F);
    const Result R = Compact(F);
    EXPECT_EQ(R.Fault.Kind, C.Kind);
    EXPECT_EQ(R.Fault.Offset, C.Offset);
    EXPECT_EQ(R.Fault.Value, C.Value);
  }
}

TEST(PeCompact, ShippedImagesRunAsTheLinkersAtTheSameAddresses) {
  for (const std::string& Name : kImages) {
    SCOPED_TRACE(Name);
    const Bytes Linked = Load(Name + ".linked"), Shipped = Load(Name);
    const Result R = Compact(Linked);
    ASSERT_EQ(R.Fault.Kind, PE_FAULT_NONE) << "fault at " << R.Fault.Offset;
    EXPECT_EQ(R.Out, Shipped);  // the build ships this transform's output, then paired
    const PE_IMAGE_INFO L = Info(Linked), S = Info(Shipped);
    const auto LFirst = pe_image::ReadSection(Linked.data(), L, 0), SFirst = pe_image::ReadSection(Shipped.data(), S, 0);
    const uint32_t D = LFirst.VirtualAddress - SFirst.VirtualAddress;
    EXPECT_EQ(D, R.Plan.Shift);
    // No DOS program, and the directories up to the debug entry.
    EXPECT_EQ(ReadLe32(&Shipped[0x3C]), 0x40u);
    EXPECT_EQ(S.NumberOfDirectories, EFI_IMAGE_DIRECTORY_ENTRY_DEBUG + 1);
    EXPECT_EQ(S.SizeOfHeaders, SFirst.VirtualAddress);
    EXPECT_LT(S.SizeOfHeaders, L.SizeOfHeaders);
    EXPECT_EQ(S.EntryPoint, L.EntryPoint - D);
    // The relocation blocks follow the code, 4-byte aligned, without a
    // section header of their own.
    ASSERT_EQ(S.NumberOfSections + 1, L.NumberOfSections);
    const auto Host = pe_image::ReadSection(Shipped.data(), S, S.NumberOfSections - 1);
    const auto OldHost = pe_image::ReadSection(Linked.data(), L, S.NumberOfSections - 1);
    EXPECT_EQ(S.BaseReloc.VirtualAddress, pe_image::AlignUp(Host.VirtualAddress + OldHost.VirtualSize, 4));
    EXPECT_EQ(Host.VirtualAddress + Host.VirtualSize, S.BaseReloc.VirtualAddress + S.BaseReloc.Size);
    EXPECT_EQ(S.SizeOfImage, pe_image::AlignUp(Host.VirtualAddress + Host.VirtualSize, S.SectionAlignment));
    std::vector<uint32_t> Moved = Targets(Linked, L);
    for (uint32_t& T : Moved) T -= D;
    EXPECT_EQ(Targets(Shipped, S), Moved);
    // Placed D bytes lower, the linker's image has the same bytes at the same
    // addresses as the shipped one, but for the debug entries' RVAs and file
    // offsets, which count from the image's start and so are D lower.
    constexpr uint32_t Base = 0x01000000;
    Bytes A = Placed(Linked, L, Base - D), B = Placed(Shipped, S, Base);
    for (uint32_t E = 0; E < S.Debug.Size; E += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
      for (uint32_t Field : {offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset)}) {
        uint8_t* Old = &A[L.Debug.VirtualAddress + E + Field];
        uint8_t* New = &B[S.Debug.VirtualAddress + E + Field];
        EXPECT_EQ(ReadLe32(New), ReadLe32(Old) - D);
        WriteLe32(Old, 0), WriteLe32(New, 0);
      }
    }
    for (uint32_t N = 0; N < S.NumberOfSections; ++N) {
      const auto Old = pe_image::ReadSection(Linked.data(), L, N), New = pe_image::ReadSection(Shipped.data(), S, N);
      EXPECT_EQ(New.VirtualAddress, Old.VirtualAddress - D);
      if (N + 1 == S.NumberOfSections) ASSERT_GE(New.VirtualSize, Old.VirtualSize);
      else ASSERT_EQ(New.VirtualSize, Old.VirtualSize);
      EXPECT_TRUE(std::equal(A.begin() + Old.VirtualAddress, A.begin() + Old.VirtualAddress + Old.VirtualSize,
                             B.begin() + New.VirtualAddress))
          << "section " << N;
    }
  }
}

TEST(PeCompact, ImagesItCannotMoveStayAsTheyAre) {
  // Already compact: the same bytes again.
  const Bytes Shipped = Load(Ia32("status_code_dispatch_pei.efi"));
  const Result Again = Compact(Shipped);
  ASSERT_EQ(Again.Fault.Kind, PE_FAULT_NONE);
  EXPECT_EQ(Again.Plan.Shift, 0u);
  EXPECT_EQ(Again.Out, Shipped);
  // No relocations: nothing says which words are addresses.
  const Bytes Fixed = Load(Ia32("emulator/guest/guest_no_relocations.efi.linked"));
  const Result Kept = Compact(Fixed);
  ASSERT_EQ(Kept.Fault.Kind, PE_FAULT_NONE);
  EXPECT_EQ(Kept.Out, Fixed);
  EXPECT_EQ(Load(Ia32("emulator/guest/guest_no_relocations.efi")), Fixed);
}

TEST(PeCompact, WhatCannotMoveIsRefusedNamingTheField) {
  const Bytes Linked = Load(Ia32("status_code_dispatch_pei.efi.linked"));
  const PE_IMAGE_INFO I = Info(Linked);
  const std::vector<uint32_t> T = Targets(Linked, I);
  ASSERT_GE(T.size(), 2u);
  const uint32_t Opt = I.OptionalHeader, Dirs = I.DirectoryTable, Block = I.BaseReloc.VirtualAddress;
  const uint32_t Last = I.SectionTable + (I.NumberOfSections - 1) * PE_SECTION_HEADER_SIZE;
  const uint32_t Base = uint32_t(I.ImageBase);
  const auto Code = pe_image::ReadSection(Linked.data(), I, I.NumberOfSections - 2);
  const uint32_t CodeEnd = Code.VirtualAddress + Code.VirtualSize;  // where the relocation blocks will go
  const uint32_t CodeHeader = I.SectionTable + (I.NumberOfSections - 2) * PE_SECTION_HEADER_SIZE;
  ASSERT_LT(CodeEnd - 2 - ReadLe32(&Linked[Block]), 0x1000u);
  const Refusal Cases[] = {
      {"a resource directory", [&](Bytes& F) { WriteLe32(&F[Dirs + 2 * 8], 0x200); WriteLe32(&F[Dirs + 2 * 8 + 4], 8); },
       PE_FAULT_COMPACT_DIRECTORY, Dirs + 2 * 8, 2},
      {"an address in the PE headers", [&](Bytes& F) { WriteLe32(&F[T[0]], Base + 0x80); },
       PE_FAULT_COMPACT_INTO_HEADERS, T[0], 0x80},
      {"an address past the image", [&](Bytes& F) { WriteLe32(&F[T[1]], Base + I.SizeOfImage + 4); },
       PE_FAULT_COMPACT_INTO_HEADERS, T[1], I.SizeOfImage + 4},
      {"the entry point in the headers", [&](Bytes& F) { WriteLe32(&F[Opt + 16], 0x90); },
       PE_FAULT_COMPACT_INTO_HEADERS, I.EntryPointOffset, 0x90},
      {"file and section alignment differ", [&](Bytes& F) { WriteLe32(&F[Opt + 36], 2 * I.SectionAlignment); },
       PE_FAULT_COMPACT_NOT_IN_PLACE, Opt + 36, 2 * I.SectionAlignment},
      {"bytes after the last section", [&](Bytes& F) { F.resize(F.size() + 32, 0); },
       PE_FAULT_COMPACT_NOT_IN_PLACE, Last + 16, uint32_t(Linked.size() + 32)},
      {"a last section other than the relocations", [&](Bytes& F) { WriteLe32(&F[Last + 8], I.BaseReloc.Size - 4); },
       PE_FAULT_COMPACT_RELOCATIONS, Dirs + 5 * 8, Block},
      {"a relocation word running past the code",
       [&](Bytes& F) { WriteLe16(&F[Block + 8], uint16_t(0x3000 | (CodeEnd - 2 - ReadLe32(&F[Block])))); },
       PE_FAULT_COMPACT_RELOCATIONS, Block + 8, CodeEnd - 2},
      {"a relocation in the padding behind the code (where the blocks go)",
       [&](Bytes& F) {
         WriteLe32(&F[CodeHeader + 8], Code.VirtualSize - 8);
         WriteLe16(&F[Block + 8], uint16_t(0x3000 | (CodeEnd - 8 - ReadLe32(&F[Block]))));
       },
       PE_FAULT_COMPACT_RELOCATIONS, Block + 8, CodeEnd - 8},
      {"relocations out of order",
       [&](Bytes& F) {
         const uint16_t First = ReadLe16(&F[Block + 8]);
         WriteLe16(&F[Block + 8], ReadLe16(&F[Block + 10]));
         WriteLe16(&F[Block + 10], First);
       },
       PE_FAULT_COMPACT_RELOCATIONS, Block + 10, T[0]},
  };
  ExpectRefused(Linked, Cases);
  // An address of the DOS header, which stays where it is, is kept.
  Bytes Dos = Linked;
  WriteLe32(&Dos[T[0]], Base + 0x3C);
  const Result R = Compact(Dos);
  ASSERT_EQ(R.Fault.Kind, PE_FAULT_NONE);
  EXPECT_EQ(ReadLe32(&R.Out[T[0] - R.Plan.Shift]), Base + 0x3C);
  EXPECT_EQ(ReadLe32(&R.Out[T[1] - R.Plan.Shift]), ReadLe32(&Linked[T[1]]) - R.Plan.Shift);
}

// In a PE32+ image every relocated address is 8 bytes: read whole to judge
// where it points (a high half off by 4 GiB points outside the image),
// moved whole, and a relocation needs all 8 bytes inside the code.
TEST(PeCompact, Pe32PlusAddressesAreEightBytes) {
  const Bytes Linked = Load(X64("emulator/guest/guest_standalone.efi.linked"));
  const PE_IMAGE_INFO I = Info(Linked);
  ASSERT_EQ(8, I.AddressSize);
  const std::vector<uint32_t> T = Targets(Linked, I);
  ASSERT_GE(T.size(), 2u);
  const uint64_t Base = I.ImageBase;
  ASSERT_GT(Base, 0xFFFFFFFFu);  // the high half is not zero, so a 4-byte reading would lose it
  const uint32_t Block = I.BaseReloc.VirtualAddress;
  const auto Code = pe_image::ReadSection(Linked.data(), I, I.NumberOfSections - 2);
  const uint32_t CodeEnd = Code.VirtualAddress + Code.VirtualSize;
  const uint32_t Inside = pe_image::ReadSection(Linked.data(), I, 0).VirtualAddress;
  const Refusal Cases[] = {
      {"an address in the PE headers", [&](Bytes& F) { WriteLe64(&F[T[0]], Base + 0x80); },
       PE_FAULT_COMPACT_INTO_HEADERS, T[0], 0x80},
      {"an address 4 GiB past the code", [&](Bytes& F) { WriteLe64(&F[T[0]], Base + 0x100000000ull + Inside); },
       PE_FAULT_COMPACT_INTO_HEADERS, T[0], Inside},
      {"a relocation whose last 4 bytes run past the code",
       [&](Bytes& F) { WriteLe16(&F[Block + 8], uint16_t(0xA000 | (CodeEnd - 4 - ReadLe32(&F[Block])))); },
       PE_FAULT_COMPACT_RELOCATIONS, Block + 8, CodeEnd - 4},
  };
  ExpectRefused(Linked, Cases);
  // An address of the DOS header stays; one into the code moves down by the
  // shift, its high half kept.
  Bytes Dos = Linked;
  WriteLe64(&Dos[T[0]], Base + 0x3C);
  const Result R = Compact(Dos);
  ASSERT_EQ(R.Fault.Kind, PE_FAULT_NONE);
  ASSERT_GT(R.Plan.Shift, 0u);
  EXPECT_EQ(ReadLe64(&R.Out[T[0] - R.Plan.Shift]), Base + 0x3C);
  EXPECT_EQ(ReadLe64(&R.Out[T[1] - R.Plan.Shift]), ReadLe64(&Linked[T[1]]) - R.Plan.Shift);
}

}  // namespace
