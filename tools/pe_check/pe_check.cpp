#include "tools/pe_check/pe_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace pe_check {
namespace {

// Offsets and values of the headers, little-endian throughout.
constexpr std::uint64_t DOS_HEADER_SIZE = 64;
constexpr std::uint64_t DOS_LFANEW = 0x3C;       // u32: file offset of the PE signature
constexpr std::uint64_t COFF_HEADER_SIZE = 20;  // follows the 4-byte signature
constexpr std::uint64_t COFF_MACHINE = 0;
constexpr std::uint64_t COFF_SECTION_COUNT = 2;
constexpr std::uint64_t COFF_OPTIONAL_SIZE = 16;
constexpr std::uint64_t OPT_MAGIC = 0;
constexpr std::uint64_t OPT_SUBSYSTEM = 68;
constexpr std::uint64_t OPT_DIRECTORY_COUNT = 92;
constexpr std::uint64_t OPT_DIRECTORIES = 96;    // PE32 fixed part ends here
constexpr std::uint64_t DIRECTORY_SIZE = 8;      // {RVA u32, Size u32}
constexpr std::uint64_t MAX_DIRECTORIES = 16;
constexpr std::uint64_t DIR_IMPORT = 1;
constexpr std::uint64_t DIR_BASE_RELOCATION = 5;
constexpr std::uint64_t SECTION_HEADER_SIZE = 40;
constexpr std::uint64_t SEC_VIRTUAL_SIZE = 8;
constexpr std::uint64_t SEC_RAW_SIZE = 16;
constexpr std::uint64_t SEC_RAW_POINTER = 20;
constexpr std::uint64_t SEC_FLAGS = 36;

constexpr std::uint16_t MACHINE_I386 = 0x014C;
constexpr std::uint16_t MAGIC_PE32 = 0x010B;
constexpr std::uint32_t SCN_UNINITIALIZED_DATA = 0x00000080;
constexpr std::uint32_t SCN_MEM_WRITE = 0x80000000;

// Bounded view of the file: every read is checked against its size, in
// 64-bit arithmetic so that no offset taken from the file can wrap.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> B) : B_(B) {}
  std::uint64_t Size() const { return B_.size(); }
  bool Has(std::uint64_t Offset, std::uint64_t Length) const {
    return Offset <= B_.size() && Length <= B_.size() - Offset;
  }
  std::uint16_t U16(std::uint64_t Offset) const {
    if (!Has(Offset, 2)) return 0;
    return std::uint16_t(B_[Offset] | B_[Offset + 1] << 8);
  }
  std::uint32_t U32(std::uint64_t Offset) const {
    if (!Has(Offset, 4)) return 0;
    return std::uint32_t(B_[Offset]) | std::uint32_t(B_[Offset + 1]) << 8 |
           std::uint32_t(B_[Offset + 2]) << 16 | std::uint32_t(B_[Offset + 3]) << 24;
  }
  // Section name: up to 8 bytes, NUL-padded; unprintable bytes shown as '?'.
  std::string Name(std::uint64_t Offset) const {
    std::string N;
    for (std::uint64_t I = 0; I < 8 && Has(Offset + I, 1); ++I) {
      const std::uint8_t C = B_[Offset + I];
      if (C == 0) break;
      N += (C >= 0x20 && C < 0x7F) ? char(C) : '?';
    }
    return N;
  }

 private:
  std::span<const std::uint8_t> B_;
};

std::string Hex(std::uint64_t V) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof Buffer, "0x%llx", static_cast<unsigned long long>(V));
  return Buffer;
}

std::string Dec(std::uint64_t V) { return std::to_string(V); }

}  // namespace

std::vector<std::string> CheckImage(std::span<const std::uint8_t> Image) {
  const Bytes F(Image);
  std::vector<std::string> Problems;
  const std::string FileSize = Dec(F.Size()) + " bytes";

  if (!F.Has(0, DOS_HEADER_SIZE)) return {"truncated: file of " + FileSize + " is shorter than the 64-byte DOS header"};
  if (F.U16(0) != 0x5A4D) return {"malformed: no DOS signature 'MZ'"};

  const std::uint64_t Pe = F.U32(DOS_LFANEW);
  if (!F.Has(Pe, 4 + COFF_HEADER_SIZE))
    return {"truncated: PE signature and COFF header at " + Hex(Pe) + " do not fit in the file of " + FileSize};
  if (F.U32(Pe) != 0x00004550) return {"malformed: no PE signature at " + Hex(Pe)};

  const std::uint64_t Coff = Pe + 4;
  const std::uint16_t Machine = F.U16(Coff + COFF_MACHINE);
  if (Machine != MACHINE_I386) Problems.push_back("machine is " + Hex(Machine) + ", not i386 (0x14c)");

  const std::uint64_t Opt = Coff + COFF_HEADER_SIZE;
  const std::uint64_t OptSize = F.U16(Coff + COFF_OPTIONAL_SIZE);
  if (OptSize < OPT_DIRECTORIES) {
    Problems.push_back("malformed: optional header of " + Dec(OptSize) + " bytes is shorter than the 96 bytes of PE32");
    return Problems;
  }
  if (!F.Has(Opt, OptSize)) {
    Problems.push_back("truncated: optional header of " + Dec(OptSize) + " bytes at " + Hex(Opt) +
                       " does not fit in the file of " + FileSize);
    return Problems;
  }
  const std::uint16_t Magic = F.U16(Opt + OPT_MAGIC);
  if (Magic != MAGIC_PE32) {
    Problems.push_back("malformed: optional header magic " + Hex(Magic) + " is not PE32 (0x10b)");
    return Problems;
  }
  const std::uint64_t DirectoryCount = F.U32(Opt + OPT_DIRECTORY_COUNT);
  if (DirectoryCount > MAX_DIRECTORIES || OPT_DIRECTORIES + DirectoryCount * DIRECTORY_SIZE > OptSize) {
    Problems.push_back("malformed: " + Dec(DirectoryCount) + " data directories do not fit in the optional header of " +
                       Dec(OptSize) + " bytes");
    return Problems;
  }
  const std::uint64_t SectionCount = F.U16(Coff + COFF_SECTION_COUNT);
  const std::uint64_t Sections = Opt + OptSize;
  if (!F.Has(Sections, SectionCount * SECTION_HEADER_SIZE)) {
    Problems.push_back("truncated: section table of " + Dec(SectionCount) + " entries at " + Hex(Sections) +
                       " does not fit in the file of " + FileSize);
    return Problems;
  }

  const std::uint16_t Subsystem = F.U16(Opt + OPT_SUBSYSTEM);
  if (Subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER && Subsystem != SUBSYSTEM_EFI_RUNTIME_DRIVER)
    Problems.push_back("subsystem is " + Dec(Subsystem) + ", not an EFI driver (11 boot service or 12 runtime)");

  auto Directory = [&](std::uint64_t Index, std::uint32_t& Rva, std::uint32_t& Size) {
    Rva = Size = 0;
    if (Index >= DirectoryCount) return;
    Rva = F.U32(Opt + OPT_DIRECTORIES + Index * DIRECTORY_SIZE);
    Size = F.U32(Opt + OPT_DIRECTORIES + Index * DIRECTORY_SIZE + 4);
  };
  std::uint32_t Rva, Size;
  Directory(DIR_IMPORT, Rva, Size);
  if (Rva != 0 || Size != 0)
    Problems.push_back("has an import directory (RVA " + Hex(Rva) + ", size " + Hex(Size) + ")");
  Directory(DIR_BASE_RELOCATION, Rva, Size);
  if (Rva == 0 || Size == 0)
    Problems.push_back("base-relocation directory is missing (RVA " + Hex(Rva) + ", size " + Hex(Size) + ")");

  for (std::uint64_t I = 0; I < SectionCount; ++I) {
    const std::uint64_t S = Sections + I * SECTION_HEADER_SIZE;
    const std::string Name = "section " + Dec(I) + " '" + F.Name(S) + "'";
    const std::uint32_t VirtualSize = F.U32(S + SEC_VIRTUAL_SIZE);
    const std::uint32_t RawSize = F.U32(S + SEC_RAW_SIZE);
    const std::uint32_t RawPointer = F.U32(S + SEC_RAW_POINTER);
    const std::uint32_t Flags = F.U32(S + SEC_FLAGS);
    if ((Flags & SCN_MEM_WRITE) != 0 && (VirtualSize != 0 || RawSize != 0)) {
      // Uninitialized data has no bytes in the file but still needs writable
      // memory, which flash cannot give.
      const char* Kind = (Flags & SCN_UNINITIALIZED_DATA) != 0 ? "writable uninitialized data" : "writable";
      Problems.push_back(Name + " is " + Kind + " and not empty (virtual size " + Hex(VirtualSize) + ", raw size " +
                         Hex(RawSize) + ", flags " + Hex(Flags) + ")");
    }
    if (RawSize != 0 && !F.Has(RawPointer, RawSize))
      Problems.push_back("truncated: " + Name + " raw data at " + Hex(RawPointer) + ", " + Hex(RawSize) +
                         " bytes, does not fit in the file of " + FileSize);
  }
  return Problems;
}

namespace {

// Whole file, or false with errno's text in Error.
bool ReadFile(const std::string& Path, std::vector<std::uint8_t>& Image, std::string& Error) {
  std::FILE* In = std::fopen(Path.c_str(), "rb");
  if (In == nullptr) {
    Error = std::strerror(errno);
    return false;
  }
  std::uint8_t Buffer[65536];
  std::size_t Got;
  while ((Got = std::fread(Buffer, 1, sizeof Buffer, In)) != 0) Image.insert(Image.end(), Buffer, Buffer + Got);
  const bool Failed = std::ferror(In) != 0;
  if (Failed) Error = errno != 0 ? std::strerror(errno) : "read error";
  std::fclose(In);
  return !Failed;
}

}  // namespace

int Run(std::span<const std::string> Paths, std::ostream& Report) {
  int Result = 0;
  for (const std::string& Path : Paths) {
    std::vector<std::uint8_t> Image;
    std::string Error;
    errno = 0;
    if (!ReadFile(Path, Image, Error)) {
      Report << Path << ": cannot read: " << Error << '\n';
      Result = 2;
      continue;
    }
    for (const std::string& Problem : CheckImage(Image)) {
      Report << Path << ": " << Problem << '\n';
      if (Result == 0) Result = 1;
    }
  }
  return Result;
}

}  // namespace pe_check
