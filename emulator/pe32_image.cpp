#include "emulator/pe32_image.h"
#include "emulator/hex_text.h"

#include <cstdio>
#include <cstring>

namespace emu {
namespace {

// Field offsets of the PE32 headers.
constexpr uint32_t kDosLfanew = 0x3C;
constexpr uint32_t kCoffSize = 20;
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint16_t kMagicPe32Plus = 0x020B;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint32_t kOptImageBase = 28, kOptSectionAlign = 32, kOptFileAlign = 36, kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60, kOptSubsystem = 68, kOptRvaCount = 92, kOptDirs = 96;
constexpr uint32_t kOptEntry = 16;
constexpr uint32_t kDirImport = 1, kDirReloc = 5;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kRelAbsolute = 0, kRelHighLow = 3;


[[noreturn]] void Fail(uint64_t Offset, const std::string& What) {
  throw PeError("PE image offset " + Hex(Offset) + ": " + What);
}

}  // namespace

PeImage ParsePe(const Bytes& F) {
  const uint64_t N = F.size();
  if (N < 0x40 || F[0] != 'M' || F[1] != 'Z') Fail(0, "no 'MZ' DOS header: not a PE image");
  const uint32_t Pe = Le32(&F[kDosLfanew]);
  if (!FitsIn(N, Pe, 4 + kCoffSize)) Fail(kDosLfanew, "PE header offset " + Hex(Pe) + " lies outside the file");
  if (std::memcmp(&F[Pe], "PE\0\0", 4) != 0) Fail(Pe, "no 'PE' signature");
  const uint8_t* Coff = &F[Pe + 4];
  const uint16_t Machine = Le16(Coff);
  if (Machine != kMachineI386) Fail(Pe + 4, "machine " + Hex(Machine) + " is not IA-32 (0x14C)");
  const uint16_t SectionCount = Le16(Coff + 2);
  const uint16_t OptSize = Le16(Coff + 16);
  const uint16_t Characteristics = Le16(Coff + 18);
  const uint32_t Opt = Pe + 4 + kCoffSize;
  if (!FitsIn(N, Opt, OptSize) || OptSize < kOptDirs) Fail(Opt, "optional header truncated");
  const uint16_t Magic = Le16(&F[Opt]);
  if (Magic == kMagicPe32Plus) Fail(Opt, "PE32+ (64-bit) image; IA-32 PEIMs are PE32");
  if (Magic != kMagicPe32) Fail(Opt, "optional header magic " + Hex(Magic) + " is not PE32 (0x10B)");

  PeImage I;
  I.EntryPoint = Le32(&F[Opt + kOptEntry]);
  I.ImageBase = Le32(&F[Opt + kOptImageBase]);
  I.SectionAlignment = Le32(&F[Opt + kOptSectionAlign]);
  I.FileAlignment = Le32(&F[Opt + kOptFileAlign]);
  I.SizeOfImage = Le32(&F[Opt + kOptSizeOfImage]);
  I.SizeOfHeaders = Le32(&F[Opt + kOptSizeOfHeaders]);
  I.Subsystem = Le16(&F[Opt + kOptSubsystem]);
  const uint32_t RvaCount = Le32(&F[Opt + kOptRvaCount]);
  if (I.Subsystem < 10 || I.Subsystem > 13)
    Fail(Opt + kOptSubsystem, "subsystem " + std::to_string(I.Subsystem) + " is not an EFI subsystem (10 to 13)");
  if (I.SizeOfImage == 0 || I.SizeOfImage > 0x4000000) Fail(Opt + kOptSizeOfImage, "implausible SizeOfImage " + Hex(I.SizeOfImage));
  if (I.SizeOfHeaders > N || I.SizeOfHeaders > I.SizeOfImage) Fail(Opt + kOptSizeOfHeaders, "SizeOfHeaders beyond the file or image");
  if (I.EntryPoint == 0 || I.EntryPoint >= I.SizeOfImage) Fail(Opt + kOptEntry, "entry point RVA " + Hex(I.EntryPoint) + " outside the image");

  auto Dir = [&](uint32_t Index, uint32_t& Rva, uint32_t& Size) {
    Rva = Size = 0;
    if (Index >= RvaCount || kOptDirs + 8 * (Index + 1) > OptSize) return;
    Rva = Le32(&F[Opt + kOptDirs + 8 * Index]);
    Size = Le32(&F[Opt + kOptDirs + 8 * Index + 4]);
  };
  uint32_t ImportRva, ImportSize;
  Dir(kDirImport, ImportRva, ImportSize);
  if (ImportSize != 0) Fail(Opt + kOptDirs + 8 * kDirImport, "image imports from other images; a PEIM imports nothing");
  Dir(kDirReloc, I.RelocRva, I.RelocSize);
  if (Characteristics & kRelocsStripped) Fail(Pe + 4 + 18, "relocations stripped; the image cannot be placed in flash or memory");
  if (!FitsIn(I.SizeOfImage, I.RelocRva, I.RelocSize)) Fail(Opt + kOptDirs + 8 * kDirReloc, "relocation directory outside the image");

  const uint32_t Sh = Opt + OptSize;
  if (!FitsIn(N, Sh, uint64_t(SectionCount) * kSectionHeaderSize)) Fail(Sh, "section table truncated");
  I.ExecutesInPlace = true;
  for (uint32_t S = 0; S < SectionCount; ++S) {
    const uint8_t* H = &F[Sh + S * kSectionHeaderSize];
    PeSection Sec;
    Sec.Name.assign(reinterpret_cast<const char*>(H), strnlen(reinterpret_cast<const char*>(H), 8));
    Sec.VirtualSize = Le32(H + 8);
    Sec.VirtualAddress = Le32(H + 12);
    Sec.RawSize = Le32(H + 16);
    Sec.RawOffset = Le32(H + 20);
    Sec.Characteristics = Le32(H + 36);
    const uint32_t At = Sh + S * kSectionHeaderSize;
    const uint32_t Span = std::max(Sec.VirtualSize, Sec.RawSize);
    if (!FitsIn(I.SizeOfImage, Sec.VirtualAddress, Span))
      Fail(At, "section " + Sec.Name + " lies outside SizeOfImage");
    if (Sec.RawSize && !FitsIn(N, Sec.RawOffset, Sec.RawSize))
      Fail(At, "section " + Sec.Name + " raw data lies outside the file");
    if (I.ExecutesInPlace && Sec.RawSize && Sec.RawOffset != Sec.VirtualAddress) {
      I.ExecutesInPlace = false;
      I.InPlaceProblem = "section " + Sec.Name + " file offset " + Hex(Sec.RawOffset) + " differs from its RVA " +
                         Hex(Sec.VirtualAddress) + " (file and section alignment differ)";
    }
    if (I.ExecutesInPlace && Sec.VirtualSize > Sec.RawSize) {
      I.ExecutesInPlace = false;
      I.InPlaceProblem = "section " + Sec.Name + " has an uninitialised tail, which flash cannot hold";
    }
    I.Sections.push_back(Sec);
  }
  if (I.ExecutesInPlace && N < I.SizeOfImage) {
    // Every byte the image addresses must be in the file to run from flash.
    uint32_t End = I.SizeOfHeaders;
    for (const auto& S : I.Sections) End = std::max(End, S.VirtualAddress + S.RawSize);
    if (End > N) {
      I.ExecutesInPlace = false;
      I.InPlaceProblem = "file is shorter than the image";
    }
  }
  // Walk the relocation blocks once, so that loading cannot fail later.
  const uint8_t* Laid = nullptr;
  Bytes Tmp;
  if (I.RelocSize) {
    // Relocations are read at their RVA; find their file bytes through the sections.
    Tmp.assign(I.SizeOfImage, 0);
    std::memcpy(Tmp.data(), F.data(), std::min<uint64_t>(I.SizeOfHeaders, N));
    for (const auto& S : I.Sections)
      if (S.RawSize) std::memcpy(&Tmp[S.VirtualAddress], &F[S.RawOffset], std::min(S.RawSize, I.SizeOfImage - S.VirtualAddress));
    Laid = Tmp.data();
    uint32_t At = I.RelocRva;
    const uint32_t End = I.RelocRva + I.RelocSize;
    while (At + 8 <= End) {
      const uint32_t PageRva = Le32(Laid + At);
      const uint32_t BlockSize = Le32(Laid + At + 4);
      if (BlockSize < 8 || BlockSize % 2 || !FitsIn(End, At, BlockSize))
        Fail(At, "relocation block size " + Hex(BlockSize) + " is malformed");
      for (uint32_t E = 8; E < BlockSize; E += 2) {
        const uint16_t Entry = Le16(Laid + At + E);
        const uint16_t Type = Entry >> 12;
        const uint32_t Target = PageRva + (Entry & 0xFFF);
        if (Type == kRelAbsolute) continue;
        if (Type != kRelHighLow) Fail(At + E, "relocation type " + std::to_string(Type) + " is not supported for IA-32");
        if (!FitsIn(I.SizeOfImage, Target, 4)) Fail(At + E, "relocation target RVA " + Hex(Target) + " outside the image");
      }
      At += BlockSize;
    }
  }
  return I;
}

void RebaseInPlace(uint8_t* Laid, uint32_t Size, const PeImage& I, uint32_t Base) {
  const uint32_t Delta = Base - I.ImageBase;
  if (I.RelocSize) {
    uint32_t At = I.RelocRva;
    const uint32_t End = I.RelocRva + I.RelocSize;
    while (At + 8 <= End) {
      const uint32_t PageRva = Le32(Laid + At);
      const uint32_t BlockSize = Le32(Laid + At + 4);
      for (uint32_t E = 8; E < BlockSize; E += 2) {
        const uint16_t Entry = Le16(Laid + At + E);
        if (Entry >> 12 != kRelHighLow) continue;
        uint8_t* P = Laid + PageRva + (Entry & 0xFFF);
        if (P + 4 > Laid + Size) continue;  // checked by ParsePe
        PutLe32(P, Le32(P) + Delta);
      }
      At += BlockSize;
    }
  }
  // Record the new base in the header, as a rebasing tool does.
  const uint32_t Pe = Le32(Laid + kDosLfanew);
  PutLe32(Laid + Pe + 4 + kCoffSize + kOptImageBase, Base);
}

Bytes LoadPe(const Bytes& F, const PeImage& I, uint32_t Base) {
  Bytes Out(I.SizeOfImage, 0);
  std::memcpy(Out.data(), F.data(), std::min<uint64_t>(I.SizeOfHeaders, F.size()));
  for (const auto& S : I.Sections)
    if (S.RawSize) std::memcpy(&Out[S.VirtualAddress], &F[S.RawOffset], std::min(S.RawSize, I.SizeOfImage - S.VirtualAddress));
  RebaseInPlace(Out.data(), I.SizeOfImage, I, Base);
  return Out;
}

}  // namespace emu
