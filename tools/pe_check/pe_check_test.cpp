// The checks on images built here field by field: one clean image, then
// tables of images that break exactly one rule each.
#include "tools/pe_check/pe_check.h"

#include "host_pi/hex_text.h"
#include "pe_image/te_convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The flags are spelled out as numbers so that the expected messages can be followed: code,
// execute and read make 0x60000020, and adding write gives the 0xe0000020 of the "writable code"
// row.
constexpr std::uint32_t SCN_CODE = 0x00000020;
constexpr std::uint32_t SCN_INITIALIZED_DATA = 0x00000040;
constexpr std::uint32_t SCN_UNINITIALIZED_DATA = 0x00000080;
constexpr std::uint32_t SCN_DISCARDABLE = 0x02000000;
constexpr std::uint32_t SCN_EXECUTE = 0x20000000;
constexpr std::uint32_t SCN_READ = 0x40000000;
constexpr std::uint32_t SCN_WRITE = 0x80000000;

// The two sizes are independent, so that a section can have memory without file bytes or file
// bytes without memory. Both go into the header as given.
struct SectionEntry {
  std::string Name;
  std::uint32_t VirtualSize;
  std::uint32_t RawSize;
  std::uint32_t Flags;
};

// What the writer puts in the headers; the defaults make a clean image.
struct ImageLayout {
  std::uint32_t Lfanew = 0x40;
  std::uint16_t Machine = 0x014C;
  std::uint16_t Magic = 0x010B;
  bool Layout64 = false;           // the PE32+ optional header: 112-byte fixed part, 8-byte ImageBase
  std::uint16_t RelocType = 3;     // of the .reloc block's entry: HIGHLOW (3) or DIR64 (10)
  std::uint16_t Subsystem = 11;
  std::uint32_t DirectoryCount = 16;
  std::int32_t OptionalSize = -1;  // -1: the fixed part plus the directories
  std::uint32_t ImportRva = 0, ImportSize = 0;
  // kRelocSection: the RVA of the section named .reloc, which BuildImage
  // fills with one valid block (a RelocType entry at RVA 0x1010, then padding).
  static constexpr std::uint32_t kRelocSection = 0xFFFFFFFF;
  std::uint32_t RelocRva = kRelocSection, RelocSize = 0x0C;
  std::uint32_t TimeDateStamp = 0;
  const char* SymbolFile = nullptr;  // a CodeView record naming it, in .text
  std::vector<SectionEntry> Sections = {
      {".text", 0x180, 0x180, SCN_CODE | SCN_EXECUTE | SCN_READ},
      {".reloc", 0x0C, 0x20, SCN_INITIALIZED_DATA | SCN_DISCARDABLE | SCN_READ},
  };
};

// Stores the low byte first, as PE files do: 0x8664 becomes 64 86. The buffer must already reach
// past Off + 1, since nothing is resized here.
void Put16(std::vector<std::uint8_t>& B, std::size_t Off, std::uint16_t V) {
  B[Off] = std::uint8_t(V);
  B[Off + 1] = std::uint8_t(V >> 8);
}
void Put32(std::vector<std::uint8_t>& B, std::size_t Off, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) B[Off + I] = std::uint8_t(V >> (8 * I));
}

// A clean x64 image: PE32+ with a DIR64 relocation.
ImageLayout Pe32Plus() {
  ImageLayout S;
  S.Machine = 0x8664, S.Magic = 0x020B, S.Layout64 = true, S.RelocType = 10;
  return S;
}

// DOS header with e_lfanew, "PE\0\0", COFF header, PE32 or PE32+ optional
// header with its data directories, section table, then each section's raw
// data at 32-byte file alignment (filled with its index, so it is not all
// zeros).
std::vector<std::uint8_t> BuildImage(const ImageLayout& S) {
  const std::size_t Fixed = S.Layout64 ? 112 : 96;
  const std::size_t OptSize = S.OptionalSize >= 0 ? std::size_t(S.OptionalSize) : Fixed + 8 * S.DirectoryCount;
  const std::size_t Coff = S.Lfanew + 4;
  const std::size_t Opt = Coff + 20;
  const std::size_t Table = Opt + OptSize;
  const std::size_t Dirs = Opt + Fixed;
  std::size_t Raw = (Table + 40 * S.Sections.size() + 31) & ~std::size_t(31);
  std::size_t End = Raw;
  for (const auto& Sec : S.Sections) End += (Sec.RawSize + 31) & ~31u;
  std::vector<std::uint8_t> B(End, 0);

  B[0] = 'M';
  B[1] = 'Z';
  Put32(B, 0x3C, S.Lfanew);
  std::memcpy(&B[S.Lfanew], "PE\0\0", 4);
  Put16(B, Coff + 0, S.Machine);
  Put16(B, Coff + 2, std::uint16_t(S.Sections.size()));
  Put16(B, Coff + 16, std::uint16_t(OptSize));
  Put32(B, Coff + 4, S.TimeDateStamp);
  Put16(B, Coff + 18, 0x2102);  // executable, 32-bit machine, DLL
  if (OptSize >= 2) Put16(B, Opt + 0, S.Magic);  // the magic, which says how long the rest must be
  if (OptSize >= Fixed) {
    Put32(B, Opt + 16, 0x1000);  // entry point
    Put32(B, Opt + 32, 0x20);    // section alignment
    Put32(B, Opt + 36, 0x20);    // file alignment
    Put32(B, Opt + 56, 0x1000 * std::uint32_t(S.Sections.size() + 1));  // size of image: one page a section
    Put32(B, Opt + 60, std::uint32_t(Raw));
    Put16(B, Opt + 68, S.Subsystem);
    Put16(B, Opt + 70, 0x0040);  // dynamic base
    Put32(B, Opt + (S.Layout64 ? 108 : 92), S.DirectoryCount);
    if (S.DirectoryCount > 1 && Dirs + 16 <= Table) {
      Put32(B, Dirs + 8, S.ImportRva);
      Put32(B, Dirs + 12, S.ImportSize);
    }
    std::uint32_t RelocRva = S.RelocRva == ImageLayout::kRelocSection ? 0 : S.RelocRva;
    for (std::size_t I = 0; I < S.Sections.size() && S.RelocRva == ImageLayout::kRelocSection; ++I)
      if (S.Sections[I].Name == ".reloc") RelocRva = 0x1000 * std::uint32_t(I + 1);
    if (S.DirectoryCount > 5 && Dirs + 48 <= Table) {
      Put32(B, Dirs + 40, RelocRva);
      Put32(B, Dirs + 44, S.RelocSize);
    }
  }
  std::uint32_t Rva = 0x1000;
  for (std::size_t I = 0; I < S.Sections.size(); ++I) {
    const auto& Sec = S.Sections[I];
    const std::size_t H = Table + 40 * I;
    std::memcpy(&B[H], Sec.Name.data(), std::min<std::size_t>(Sec.Name.size(), 8));
    Put32(B, H + 8, Sec.VirtualSize);
    Put32(B, H + 12, Rva);
    Put32(B, H + 16, Sec.RawSize);
    Put32(B, H + 20, Sec.RawSize != 0 ? std::uint32_t(Raw) : 0);
    Put32(B, H + 36, Sec.Flags);
    std::fill_n(B.begin() + Raw, Sec.RawSize, std::uint8_t(I + 1));
    if (Sec.Name == ".reloc" && Sec.RawSize >= 12) {
      Put32(B, Raw, 0x1000);      // page RVA
      Put32(B, Raw + 4, 0x0C);    // block size: header and two entries
      Put16(B, Raw + 8, std::uint16_t(S.RelocType << 12 | 0x010));  // at RVA 0x1010
      Put16(B, Raw + 10, 0);      // padding entry
    }
    if (Sec.Name == ".text" && S.SymbolFile != nullptr && S.DirectoryCount > 6) {
      // Debug directory entry at RVA + 0x100, its RSDS record behind it.
      const std::size_t Entry = Raw + 0x100, Record = Entry + 28;
      const std::uint32_t Size = 24 + std::uint32_t(std::strlen(S.SymbolFile)) + 1;
      Put32(B, Dirs + 48, Rva + 0x100);
      Put32(B, Dirs + 52, 28);
      std::fill_n(B.begin() + Entry, 28 + Size, 0);
      Put32(B, Entry + 12, 2);  // CodeView
      Put32(B, Entry + 16, Size);
      Put32(B, Entry + 20, Rva + 0x100 + 28);
      Put32(B, Entry + 24, std::uint32_t(Record));
      std::memcpy(&B[Record], "RSDS", 4);
      std::memcpy(&B[Record + 24], S.SymbolFile, std::strlen(S.SymbolFile));
    }
    Raw += (Sec.RawSize + 31) & ~31u;
    Rva += 0x1000;
  }
  return B;
}

std::vector<std::string> Check(const std::vector<std::uint8_t>& Image) { return pe_check::CheckImage(Image); }

using Strings = std::vector<std::string>;

// The basis of the tables below: they expect exactly the message of the one change made, which
// works only while the unchanged image gives none.
TEST(PeCheckImage, CleanImagePasses) { EXPECT_EQ(Strings{}, Check(BuildImage({}))); }

// Variants that keep every rule.
TEST(PeCheckImage, AcceptedVariants) {
  struct Case {
    const char* Name;
    std::function<void(ImageLayout&)> Change;
  };
  // Each row stays just within a rule. Six directories, for example, are the fewest that still
  // include the relocation directory, and the .bss row has a size but no write flag.
  const Case Cases[] = {
      {"runtime driver", [](ImageLayout& S) { S.Subsystem = 12; }},
      {"directories up to the relocations only", [](ImageLayout& S) { S.DirectoryCount = 6; }},
      {"writable section with no size", [](ImageLayout& S) { S.Sections.push_back({".data", 0, 0, SCN_INITIALIZED_DATA | SCN_READ | SCN_WRITE}); }},
      {"uninitialized data without the write flag", [](ImageLayout& S) { S.Sections.push_back({".bss", 0x40, 0, SCN_UNINITIALIZED_DATA | SCN_READ}); }},
      {"read-only data section", [](ImageLayout& S) { S.Sections.push_back({".rdata", 0x40, 0x40, SCN_INITIALIZED_DATA | SCN_READ}); }},
      {"PE header further into the file", [](ImageLayout& S) { S.Lfanew = 0x80; }},
      {"optional header longer than its directories", [](ImageLayout& S) { S.OptionalSize = 96 + 8 * 16 + 8; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh layout for each row, so that no change carries over to the next.
    ImageLayout S;
    C.Change(S);
    EXPECT_EQ(Strings{}, Check(BuildImage(S)));
  }
}

// One rule broken per row; the row's message is the only one reported.
TEST(PeCheckImage, EachBrokenRuleGivesItsMessage) {
  struct Case {
    const char* Name;
    std::function<void(ImageLayout&)> Change;
    const char* Message;
  };
  const Case Cases[] = {
      {"x64 machine in a PE32 image", [](ImageLayout& S) { S.Machine = 0x8664; },
       "optional header magic 0x10b does not suit machine 0x8664: i386 images are PE32 (0x10b), x64 images PE32+ (0x20b)"},
      {"a machine no loader runs", [](ImageLayout& S) { S.Machine = 0x01C2; },
       "machine is 0x1c2, neither i386 (0x14c) nor x64 (0x8664)"},
      {"import directory with RVA and size", [](ImageLayout& S) { S.ImportRva = 0x1800, S.ImportSize = 0x28; },
       "has an import directory (RVA 0x1800, size 0x28)"},
      {"import directory with size only", [](ImageLayout& S) { S.ImportSize = 0x14; },
       "has an import directory (RVA 0x0, size 0x14)"},
      {"import directory with RVA only", [](ImageLayout& S) { S.ImportRva = 0x1800; },
       "has an import directory (RVA 0x1800, size 0x0)"},
      {"writable .data with content",
       [](ImageLayout& S) { S.Sections.push_back({".data", 0x10, 0x20, SCN_INITIALIZED_DATA | SCN_READ | SCN_WRITE}); },
       "section 2 '.data' is writable and not empty (virtual size 0x10, raw size 0x20, flags 0xc0000040)"},
      {"writable section with raw size only",
       [](ImageLayout& S) { S.Sections.insert(S.Sections.begin(), {".data", 0, 0x20, SCN_INITIALIZED_DATA | SCN_WRITE}); },
       "section 0 '.data' is writable and not empty (virtual size 0x0, raw size 0x20, flags 0x80000040)"},
      {"writable .bss",
       [](ImageLayout& S) { S.Sections.push_back({".bss", 0x4, 0, SCN_UNINITIALIZED_DATA | SCN_READ | SCN_WRITE}); },
       "section 2 '.bss' is writable uninitialized data and not empty (virtual size 0x4, raw size 0x0, flags 0xc0000080)"},
      {"writable code", [](ImageLayout& S) { S.Sections[0].Flags |= SCN_WRITE; },
       "section 0 '.text' is writable and not empty (virtual size 0x180, raw size 0x180, flags 0xe0000020)"},
      {"eight-character name", [](ImageLayout& S) { S.Sections.push_back({".data.rw", 1, 0, SCN_WRITE}); },
       "section 2 '.data.rw' is writable and not empty (virtual size 0x1, raw size 0x0, flags 0x80000000)"},
      {"relocation directory with no RVA", [](ImageLayout& S) { S.RelocRva = 0; },
       "base-relocation directory is missing (RVA 0x0, size 0xc)"},
      {"relocation directory with no size", [](ImageLayout& S) { S.RelocSize = 0; },
       "base-relocation directory is missing (RVA 0x2000, size 0x0)"},
      {"too few directories for relocations", [](ImageLayout& S) { S.DirectoryCount = 5; },
       "base-relocation directory is missing (RVA 0x0, size 0x0)"},
      {"EFI application", [](ImageLayout& S) { S.Subsystem = 10; },
       "subsystem is 10, not an EFI driver (11 boot service or 12 runtime)"},
      {"Windows console", [](ImageLayout& S) { S.Subsystem = 3; },
       "subsystem is 3, not an EFI driver (11 boot service or 12 runtime)"},
      {"EFI ROM", [](ImageLayout& S) { S.Subsystem = 13; },
       "subsystem is 13, not an EFI driver (11 boot service or 12 runtime)"},
      {"ROM magic", [](ImageLayout& S) { S.Magic = 0x107; },
       "malformed: optional header magic 0x107 is neither PE32 (0x10b) nor PE32+ (0x20b)"},
      {"optional header too short", [](ImageLayout& S) { S.OptionalSize = 95; },
       "malformed: optional header of 95 bytes is shorter than the 96 bytes of PE32"},
      {"more directories than the optional header holds", [](ImageLayout& S) { S.OptionalSize = 96 + 8 * 15; },
       "malformed: 16 data directories do not fit in the optional header of 216 bytes"},
      {"directory count beyond 16", [](ImageLayout& S) { S.DirectoryCount = 17; },
       "malformed: 17 data directories do not fit in the optional header of 232 bytes"},
      {"directory count that would wrap", [](ImageLayout& S) { S.DirectoryCount = 0x20000000; S.OptionalSize = 224; },
       "malformed: 536870912 data directories do not fit in the optional header of 224 bytes"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ImageLayout S;
    C.Change(S);
    EXPECT_EQ(Strings{C.Message}, Check(BuildImage(S)));
  }
}

// What the loader refuses, pe_check reports: the emulator's loader and the
// packer run the same reader and load rules, and these damages passed the
// checker before it did.
TEST(PeCheckImage, EveryLoaderRefusalIsAFinding) {
  const std::vector<std::uint8_t> Clean = BuildImage({});
  const std::size_t Opt = 0x40 + 24, Sections = Opt + 224, Reloc = 0x320;
  struct Case {
    const char* Name;
    std::function<void(std::vector<std::uint8_t>&)> Change;
    const char* Message;
  };
  const Case Cases[] = {
      {"entry point outside the image", [&](auto& B) { Put32(B, Opt + 16, 0x7000); },
       "entry point RVA 0x7000 lies outside the image (0x0 to 0x3000)"},
      {"no entry point", [&](auto& B) { Put32(B, Opt + 16, 0); }, "entry point RVA 0x0 lies outside the image (0x0 to 0x3000)"},
      {"section beyond SizeOfImage", [&](auto& B) { Put32(B, Sections + 12, 0x2F00); },
       "malformed: section 0 '.text' at RVA 0x2f00, 0x180 bytes, lies outside the image of 0x3000 bytes"},
      {"SizeOfImage zero", [&](auto& B) { Put32(B, Opt + 56, 0); }, "malformed: SizeOfImage 0x0 is 0 or beyond the 64 MiB an image may span"},
      {"headers beyond the image", [&](auto& B) { Put32(B, Opt + 56, 0x100); },
       "malformed: SizeOfHeaders 0x1a0 exceeds SizeOfImage 0x100"},
      {"headers ending inside the optional header", [&](auto& B) { Put32(B, Opt + 60, 0x80); },
       "malformed: SizeOfHeaders 0x80 ends inside the headers, which run to 0x188"},
      {"headers ending inside the section table", [&](auto& B) { Put32(B, Opt + 60, Sections + 40); },
       "malformed: SizeOfHeaders 0x160 ends inside the headers, which run to 0x188"},
      {"section data inside the headers", [&](auto& B) { Put32(B, Sections + 20, 0x100); },
       "malformed: section 0 '.text' data at file offset 0x100 overlaps the image headers"},
      {"relocations stripped", [&](auto& B) { B[0x40 + 4 + 18] |= 1; },
       "relocations stripped (file header characteristics 0x2103)"},
      {"relocation block past its directory", [&](auto& B) { Put32(B, Reloc + 4, 0x100); },
       "malformed: base-relocation block size 0x100 at 0x324 is not a whole block"},
      {"relocation target outside the image", [&](auto& B) { Put32(B, Reloc, 0x7000); },
       "malformed: base-relocation target RVA 0x7010 at 0x328 lies outside the image"},
      {"relocation of a 64-bit type", [&](auto& B) { Put16(B, Reloc + 8, 0xA010); },
       "malformed: base-relocation type 10 at 0x328 is not supported on IA-32"},
      {"relocation directory outside the sections", [&](auto& B) { Put32(B, Opt + 96 + 40, 0x2800); },
       "malformed: base-relocation directory at RVA 0x2800 lies outside the image's data"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::uint8_t> B = Clean;
    C.Change(B);
    EXPECT_EQ(Strings{C.Message}, Check(B));
  }
}

// SizeOfImage in whole units of SectionAlignment (0x20 here): the loader
// takes any size, the checker does not.
TEST(PeCheckImage, SizeOfImageIsAMultipleOfSectionAlignment) {
  const std::size_t Opt = 0x40 + 24;
  struct Case {
    std::uint32_t SizeOfImage;
    Strings Problems;
  };
  for (const Case& C : {Case{0x3000, {}}, Case{0x2FE0, {}},
                        Case{0x2FF1, {"SizeOfImage 0x2ff1 (12273) is not a multiple of SectionAlignment 0x20"}}}) {
    SCOPED_TRACE(C.SizeOfImage);
    std::vector<std::uint8_t> B = BuildImage({});
    Put32(B, Opt + 56, C.SizeOfImage);
    EXPECT_EQ(C.Problems, Check(B));
  }
}

// Every byte of the headers and the relocation block changed in turn: when
// the loader's reader or rules refuse the result, pe_check reports it.
TEST(PeCheckImage, CoversTheLoaderOverEverySingleByteDamage) {
  const std::vector<std::uint8_t> Clean = BuildImage({});
  std::size_t Refused = 0;
  for (std::size_t At = 0; At < Clean.size(); ++At) {
    if (At >= 0x1A0 && At < 0x320) continue;  // section contents
    std::vector<std::uint8_t> B = Clean;
    B[At] ^= 0x5A;
    PE_IMAGE_INFO I{};
    PE_IMAGE_FAULT Rules[8];
    const bool LoaderRefuses = ReadImage(B.data(), std::uint32_t(B.size()), &I).Kind != PE_FAULT_NONE ||
                               CheckLoadRules(I, IMAGE_FILE_MACHINE_I386, Rules, 8) != 0 ||
                               CheckImageRelocations(B.data(), I).Kind != PE_FAULT_NONE;
    if (!LoaderRefuses) continue;
    ++Refused;
    EXPECT_FALSE(Check(B).empty()) << "byte " << At;
  }
  EXPECT_GT(Refused, 50u);
}

// The terse form of a clean image is clean; the rules hold in it too.
TEST(PeCheckImage, TeImages) {
  auto Terse = [](const std::vector<std::uint8_t>& Pe) {
    PE_IMAGE_INFO I{};
    TE_PLAN Plan{};
    EXPECT_EQ(PE_FAULT_NONE, ReadImage(Pe.data(), std::uint32_t(Pe.size()), &I).Kind);
    EXPECT_EQ(PE_FAULT_NONE, PlanTeImage(Pe.data(), I, &Plan).Kind);
    std::vector<std::uint8_t> Te(Plan.TeSize);
    WriteTeImage(Pe.data(), I, Plan, Te.data());
    return Te;
  };
  const std::vector<std::uint8_t> Te = Terse(BuildImage({}));
  ASSERT_EQ('V', Te[0]);
  EXPECT_EQ(Strings{}, Check(Te));
  ImageLayout Writable;
  Writable.Sections.push_back({".data", 0x10, 0x20, SCN_INITIALIZED_DATA | SCN_READ | SCN_WRITE});
  EXPECT_EQ(Strings{"section 2 '.data' is writable and not empty (virtual size 0x10, raw size 0x20, flags 0xc0000040)"},
            Check(Terse(BuildImage(Writable))));
  struct Case {
    const char* Name;
    std::function<void(std::vector<std::uint8_t>&)> Change;
    const char* Message;
  };
  const Case Cases[] = {
      {"a machine no loader runs", [](auto& B) { Put16(B, 2, 0x01C2); },
       "machine is 0x1c2, neither i386 (0x14c) nor x64 (0x8664)"},
      {"EFI application", [](auto& B) { B[5] = 10; }, "subsystem is 10, not an EFI driver (11 boot service or 12 runtime)"},
      {"no relocations", [](auto& B) { Put32(B, 28, 0); }, "base-relocation directory is missing (RVA 0x2000, size 0x0)"},
      {"truncated header", [](auto& B) { B.resize(39); }, "truncated: file of 39 bytes is shorter than the 40-byte TE header"},
      {"StrippedSize past the file", [](auto& B) { Put16(B, 6, 0xFFFF); },
       "malformed: StrippedSize 0xffff puts section data in or before the TE headers (field at 0x3c)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::uint8_t> B = Te;
    C.Change(B);
    B.shrink_to_fit();
    EXPECT_EQ(Strings{C.Message}, Check(B));
  }
}

// The x64 form: a PE32+ header (8-byte ImageBase, the directories at 112)
// with DIR64 relocations, clean in itself and as TE; a relocation of the
// other width, a header of the other machine's form, a header too short for
// PE32+ and a machine the caller did not ask for are each one finding.
TEST(PeCheckImage, Pe32PlusImages) {
  const std::vector<std::uint8_t> Clean = BuildImage(Pe32Plus());
  EXPECT_EQ(Strings{}, Check(Clean));
  EXPECT_EQ(Strings{}, pe_check::CheckImage(Clean, IMAGE_FILE_MACHINE_X64));
  struct Case {
    const char* Name;
    std::function<void(ImageLayout&)> Change;
    const char* Message;
  };
  const Case Cases[] = {
      {"a HIGHLOW relocation", [](ImageLayout& S) { S.RelocType = 3; },
       "malformed: base-relocation type 3 at 0x328 is not supported on X64"},
      {"i386 machine", [](ImageLayout& S) { S.Machine = 0x014C; },
       "optional header magic 0x20b does not suit machine 0x14c: i386 images are PE32 (0x10b), x64 images PE32+ (0x20b)"},
      {"optional header shorter than PE32+'s", [](ImageLayout& S) { S.OptionalSize = 111; },
       "malformed: optional header of 111 bytes is shorter than the 112 bytes of PE32+"},
      {"PE32's size for the directories", [](ImageLayout& S) { S.OptionalSize = 96 + 8 * 16; },
       "malformed: 16 data directories do not fit in the optional header of 224 bytes"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ImageLayout S = Pe32Plus();
    C.Change(S);
    EXPECT_EQ(Strings{C.Message}, Check(BuildImage(S)));
  }
  // A loader for one machine refuses the other's image.
  EXPECT_EQ(Strings{"machine is 0x8664, not i386 (0x14c)"}, pe_check::CheckImage(Clean, IMAGE_FILE_MACHINE_I386));
  EXPECT_EQ(Strings{"machine is 0x14c, not x64 (0x8664)"}, pe_check::CheckImage(BuildImage({}), IMAGE_FILE_MACHINE_X64));
  // A header cut short still says whom the image is for, once the COFF
  // header is read.
  const std::vector<std::uint8_t> Cut(Clean.begin(), Clean.begin() + 0x40 + 24 + 100);
  EXPECT_EQ((Strings{"machine is 0x8664, not i386 (0x14c)",
                     "truncated: optional header of 240 bytes at 0x58 does not fit in the file of 188 bytes"}),
            pe_check::CheckImage(Cut, IMAGE_FILE_MACHINE_I386));
  EXPECT_EQ(Strings{"truncated: optional header of 240 bytes at 0x58 does not fit in the file of 188 bytes"}, Check(Cut));
}

// A relocation's target must hold the whole address: 8 bytes for DIR64, 4
// for HIGHLOW, so a target 4 bytes before the image's end (0x3000) is sound
// in PE32 only.
TEST(PeCheckImage, RelocationTargetsHoldTheImagesAddressWidth) {
  struct Case {
    bool Pe32Plus;
    std::uint16_t Entry;  // of the block for page 0x2000
    Strings Problems;
  };
  const Case Cases[] = {
      {false, 0x3FFC, {}},
      {false, 0x3FFD, {"malformed: base-relocation target RVA 0x2ffd at 0x328 lies outside the image"}},
      {true, 0xAFF8, {}},
      {true, 0xAFFC, {"malformed: base-relocation target RVA 0x2ffc at 0x328 lies outside the image"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Entry);
    std::vector<std::uint8_t> B = BuildImage(C.Pe32Plus ? Pe32Plus() : ImageLayout{});
    Put32(B, 0x320, 0x2000);
    Put16(B, 0x328, C.Entry);
    EXPECT_EQ(C.Problems, Check(B));
  }
}

// The TE form of an x64 image keeps its machine, which gives the width of
// its relocations; relabelled i386, its DIR64 entries are refused.
TEST(PeCheckImage, Pe32PlusTeImages) {
  const std::vector<std::uint8_t> Pe = BuildImage(Pe32Plus());
  PE_IMAGE_INFO I{};
  TE_PLAN Plan{};
  ASSERT_EQ(PE_FAULT_NONE, ReadImage(Pe.data(), std::uint32_t(Pe.size()), &I).Kind);
  ASSERT_EQ(PE_FAULT_NONE, PlanTeImage(Pe.data(), I, &Plan).Kind);
  std::vector<std::uint8_t> Te(Plan.TeSize);
  WriteTeImage(Pe.data(), I, Plan, Te.data());
  ASSERT_EQ(0x8664, Te[2] | Te[3] << 8);
  EXPECT_EQ(Strings{}, Check(Te));
  EXPECT_EQ(Strings{"machine is 0x8664, not i386 (0x14c)"}, pe_check::CheckImage(Te, IMAGE_FILE_MACHINE_I386));
  std::vector<std::uint8_t> Relabelled = Te;
  Put16(Relabelled, 2, 0x014C);
  const std::size_t Entry = 0x328 - (Plan.StrippedSize - 40);
  EXPECT_EQ(Strings{"malformed: base-relocation type 10 at " + emu::HexLower(Entry) + " is not supported on IA-32"},
            Check(Relabelled));
}

// A shipped image is the same on every build: no time stamp, and a symbol
// file named without the directory it was built in.
TEST(PeCheckImage, ShippedImageRules) {
  struct Case {
    const char* Name;
    std::uint32_t TimeDateStamp;
    const char* SymbolFile;
    Strings Messages;
  };
  // Null and "" are different rows: no debug directory is accepted, a record with an empty name is
  // not. The Windows path contains both a colon and backslashes but gives a single message.
  const Case Cases[] = {
      {"no debug directory", 0, nullptr, {}},
      {"symbol file by name", 0, "module.debug", {}},
      {"link time stamp", 0x6B2CBB91, "module.debug", {"time stamp is 0x6b2cbb91, not 0: the image differs from build to build"}},
      {"symbol file with its build path", 0, "/home/build/out/module.debug",
       {"the CodeView record names the symbol file with a build path, '/home/build/out/module.debug', not a file name"}},
      {"symbol file with a Windows path", 0, "C:\\out\\module.pdb",
       {"the CodeView record names the symbol file with a build path, 'C:\\out\\module.pdb', not a file name"}},
      {"empty name", 0, "", {"the CodeView record names no symbol file"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ImageLayout S;
    S.TimeDateStamp = C.TimeDateStamp;
    S.SymbolFile = C.SymbolFile;
    EXPECT_EQ(C.Messages, Check(BuildImage(S)));
  }
}

// Headers cut short or pointing outside the file: one message, nothing read
// outside the buffer (each image is copied into a vector of its exact size,
// which the sanitizer build of this test watches).
TEST(PeCheckImage, TruncatedOrMisplacedHeaders) {
  const std::vector<std::uint8_t> Clean = BuildImage({});
  // The rows below depend on this layout, so the test stops if the default image changes size.
  ASSERT_EQ(0x340u, Clean.size());  // headers 0x40 + 24 + 224 + 2 * 40 rounded to 0x1A0, raw 0x180 + 0x20
  struct Case {
    const char* Name;
    std::function<void(std::vector<std::uint8_t>&)> Change;
    const char* Message;
  };
  // Returns a change that shortens the image. Length is captured by value because the returned
  // lambda outlives the call to Cut.
  auto Cut = [](std::size_t Length) { return [Length](std::vector<std::uint8_t>& B) { B.resize(Length); }; };
  // Offsets near 0xfffffff0 test the arithmetic: adding the 24 header bytes, or the 0x180 of
  // .text, wraps past zero in 32 bits and would seem to lie inside the file. The section count is
  // at 0x46, two bytes into the COFF header, and the raw data pointer of .text at 0x138 + 20.
  const Case Cases[] = {
      {"empty file", Cut(0), "truncated: file of 0 bytes is shorter than the 64-byte DOS header"},
      {"DOS header one byte short", Cut(63), "truncated: file of 63 bytes is shorter than the 64-byte DOS header"},
      {"DOS header only", Cut(64),
       "truncated: PE signature and COFF header at 0x40 do not fit in the file of 64 bytes"},
      {"COFF header one byte short", Cut(0x40 + 23),
       "truncated: PE signature and COFF header at 0x40 do not fit in the file of 87 bytes"},
      {"optional header cut", Cut(0x40 + 24 + 100),
       "truncated: optional header of 224 bytes at 0x58 does not fit in the file of 188 bytes"},
      {"section table cut", Cut(0x40 + 24 + 224 + 40 + 39),
       "truncated: section table of 2 entries at 0x138 does not fit in the file of 391 bytes"},
      {"last section's raw data cut", Cut(0x340 - 1),
       "truncated: section 1 '.reloc' raw data at 0x320, 0x20 bytes, does not fit in the file of 831 bytes"},
      {"e_lfanew beyond the file", [](std::vector<std::uint8_t>& B) { B[0x3C] = 0x00, B[0x3D] = 0x10; },
       "truncated: PE signature and COFF header at 0x1000 do not fit in the file of 832 bytes"},
      {"e_lfanew near the top of the address range",
       [](std::vector<std::uint8_t>& B) { B[0x3C] = 0xF0, B[0x3D] = 0xFF, B[0x3E] = 0xFF, B[0x3F] = 0xFF; },
       "truncated: PE signature and COFF header at 0xfffffff0 do not fit in the file of 832 bytes"},
      {"section count beyond the file", [](std::vector<std::uint8_t>& B) { B[0x46] = 0xFF, B[0x47] = 0xFF; },
       "truncated: section table of 65535 entries at 0x138 does not fit in the file of 832 bytes"},
      {"raw data pointer near the top of the address range",
       [](std::vector<std::uint8_t>& B) { B[0x138 + 20] = 0xF0, B[0x138 + 21] = B[0x138 + 22] = B[0x138 + 23] = 0xFF; },
       "truncated: section 0 '.text' raw data at 0xfffffff0, 0x180 bytes, does not fit in the file of 832 bytes"},
      {"no MZ", [](std::vector<std::uint8_t>& B) { B[1] = 'X'; }, "malformed: no DOS signature 'MZ'"},
      {"no PE signature", [](std::vector<std::uint8_t>& B) { B[0x42] = 'X'; }, "malformed: no PE signature at 0x40"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::uint8_t> B = Clean;
    C.Change(B);
    B.shrink_to_fit();
    EXPECT_EQ(Strings{C.Message}, Check(B));
  }
}

// Every prefix of a clean image is refused as truncated, and refused cleanly.
TEST(PeCheckImage, EveryPrefixIsTruncated) {
  const std::vector<std::uint8_t> Clean = BuildImage({});
  // Stops one byte short of the full image. That last prefix is still refused because the raw data
  // of .reloc ends exactly at the end of the file.
  for (std::size_t Length = 0; Length < Clean.size(); ++Length) {
    SCOPED_TRACE(Length);
    const std::vector<std::uint8_t> Prefix(Clean.begin(), Clean.begin() + Length);
    const Strings Problems = Check(Prefix);
    ASSERT_FALSE(Problems.empty());
    // rfind with position 0 matches only at the start of the text, so this tests for the prefix.
    for (const std::string& P : Problems) EXPECT_EQ(0u, P.rfind("truncated: ", 0)) << P;
  }
}

// Problems that do not hide one another are all reported, in header order.
TEST(PeCheckImage, ReportsEveryRuleBroken) {
  ImageLayout S;
  S.Machine = 0x01C2;
  S.Subsystem = 10;
  S.ImportRva = 0x1800, S.ImportSize = 0x28;
  S.RelocSize = 0;
  S.Sections.push_back({".data", 0x10, 0x20, SCN_INITIALIZED_DATA | SCN_READ | SCN_WRITE});
  S.Sections.push_back({".bss", 0x4, 0, SCN_UNINITIALIZED_DATA | SCN_READ | SCN_WRITE});
  EXPECT_EQ((Strings{
                "machine is 0x1c2, neither i386 (0x14c) nor x64 (0x8664)",
                "subsystem is 10, not an EFI driver (11 boot service or 12 runtime)",
                "has an import directory (RVA 0x1800, size 0x28)",
                "base-relocation directory is missing (RVA 0x2000, size 0x0)",
                "section 2 '.data' is writable and not empty (virtual size 0x10, raw size 0x20, flags 0xc0000040)",
                "section 3 '.bss' is writable uninitialized data and not empty (virtual size 0x4, raw size 0x0, flags "
                "0xc0000080)",
            }),
            Check(BuildImage(S)));
}

// The command's report lines and exit status over real files.
class PeCheckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    Dir_ = std::filesystem::temp_directory_path() / ("pe_check_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir_);
  }
  void TearDown() override { std::filesystem::remove_all(Dir_); }
  // Returns the path even when the file could not be created; the failed EXPECT then marks the
  // test. Empty Bytes still create the file, with length 0.
  std::string Write(const char* Name, const std::vector<std::uint8_t>& Bytes) {
    const std::string Path = (Dir_ / Name).string();
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    EXPECT_NE(nullptr, F);
    if (F != nullptr) {
      if (!Bytes.empty()) std::fwrite(Bytes.data(), 1, Bytes.size(), F);
      std::fclose(F);
    }
    return Path;
  }
  // Report_ collects the text of every call, so a test that compares it whole should call this
  // once. gtest makes a new fixture for each test.
  int Run(const Strings& Paths) { return pe_check::Run(Paths, Report_); }
  std::filesystem::path Dir_;
  std::ostringstream Report_;
};

// Devices and FIFOs are refused before anything is read from them.
TEST_F(PeCheckRun, OnlyRegularFilesAreRead) {
  const std::string Fifo = (Dir_ / "fifo").string();
  ASSERT_EQ(0, ::mkfifo(Fifo.c_str(), 0600));
  // Nothing writes to the FIFO and /dev/zero has no end, so a reader that opened or read them
  // first could block or run on to the limit.
  EXPECT_EQ(3, Run({"/dev/zero", Fifo}));
  EXPECT_EQ("/dev/zero: cannot read: not a regular file\n" + Fifo + ": cannot read: not a regular file\n", Report_.str());
}

TEST_F(PeCheckRun, CleanFilesExitZeroSilently) {
  const std::string A = Write("a.efi", BuildImage({}));
  ImageLayout Runtime;
  Runtime.Subsystem = 12;
  const std::string B = Write("b.efi", BuildImage(Runtime));
  EXPECT_EQ(0, Run({A, B}));
  EXPECT_EQ("", Report_.str());
}

TEST_F(PeCheckRun, ProblemsNameTheFileAndExitOne) {
  const std::string Clean = Write("clean.efi", BuildImage({}));
  ImageLayout S;
  S.Machine = 0x01C2;
  S.RelocRva = 0;
  const std::string Bad = Write("bad.efi", BuildImage(S));
  EXPECT_EQ(1, Run({Clean, Bad}));
  EXPECT_EQ(Bad + ": machine is 0x1c2, neither i386 (0x14c) nor x64 (0x8664)\n" + Bad +
                ": base-relocation directory is missing (RVA 0x0, size 0xc)\n",
            Report_.str());
}

// Bad input is exit 3, the one scheme of every tool (2 is a usage error).
TEST_F(PeCheckRun, UnreadableFileExitsThreeAndOthersAreStillChecked) {
  const std::string Missing = (Dir_ / "missing.efi").string();
  const std::string Empty = Write("empty.efi", {});
  // The unreadable paths stand on both sides of the empty file: its line shows that the loop goes
  // on, and the finding it adds does not lower the status from 3 to 1.
  EXPECT_EQ(3, Run({Missing, Empty, Dir_.string()}));
  EXPECT_EQ(Missing + ": cannot read: No such file or directory\n" + Empty +
                ": truncated: file of 0 bytes is shorter than the 64-byte DOS header\n" + Dir_.string() +
                ": cannot read: Is a directory\n",
            Report_.str());
}

}  // namespace
