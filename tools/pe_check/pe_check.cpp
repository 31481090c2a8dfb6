#include "tools/pe_check/pe_check.h"

#include <ostream>

#include "host_pi/file_io.h"
#include "host_pi/hex_text.h"
#include "pe_image/debug_record.h"
#include "pe_image/image_reader.h"

namespace pe_check {
namespace {

// Header fields in lower-case hexadecimal: "0x14c".
std::string Hex(std::uint64_t V) { return emu::HexLower(V); }

std::string Dec(std::uint64_t V) { return std::to_string(V); }

// Section name: up to 8 bytes, NUL-padded; unprintable bytes shown as '?'.
std::string SectionName(std::span<const std::uint8_t> F, const PE_IMAGE_INFO& I, std::uint32_t Index) {
  const std::uint64_t At = std::uint64_t(I.SectionTable) + std::uint64_t(Index) * PE_SECTION_HEADER_SIZE;
  std::string N;
  for (std::uint64_t K = 0; K < 8 && At + K < F.size() && F[At + K] != 0; ++K)
    N += (F[At + K] >= 0x20 && F[At + K] < 0x7F) ? char(F[At + K]) : '?';
  return N;
}

// The line for a structural fault of the reader.
std::string Structure(std::span<const std::uint8_t> F, const PE_IMAGE_INFO& I, const PE_IMAGE_FAULT& X) {
  const std::string InFile = " in the file of " + Dec(F.size()) + " bytes";
  auto Section = [&] { return "section " + Dec(X.Value) + " '" + SectionName(F, I, X.Value) + "'"; };
  const auto S = X.Value < I.NumberOfSections ? pe_image::ReadSection(F.data(), I, X.Value) : pe_image::SECTION{};
  switch (X.Kind) {
    case PE_FAULT_FILE_TOO_SHORT:
      return "truncated: file of " + Dec(X.Value) + " bytes is shorter than the " +
             (I.Form == PE_IMAGE_FORM_TE ? "40-byte TE header" : "64-byte DOS header");
    case PE_FAULT_NO_SIGNATURE: return "malformed: no DOS signature 'MZ'";
    case PE_FAULT_PE_HEADER_OUTSIDE:
      return "truncated: PE signature and COFF header at " + Hex(X.Value) + " do not fit" + InFile;
    case PE_FAULT_NO_PE_SIGNATURE: return "malformed: no PE signature at " + Hex(X.Value);
    case PE_FAULT_OPTIONAL_HEADER_SHORT:
      return "malformed: optional header of " + Dec(X.Value) + " bytes is shorter than the 96 bytes of PE32";
    case PE_FAULT_OPTIONAL_HEADER_TRUNCATED:
      return "truncated: optional header of " + Dec(X.Value) + " bytes at " + Hex(X.Offset) + " does not fit" + InFile;
    case PE_FAULT_NOT_PE32: return "malformed: optional header magic " + Hex(X.Value) + " is not PE32 (0x10b)";
    case PE_FAULT_DIRECTORIES_DONT_FIT:
      return "malformed: " + Dec(X.Value) + " data directories do not fit in the optional header of " +
             Dec(pe_image::Field16(F.data(), I.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader))) +
             " bytes";
    case PE_FAULT_SECTION_TABLE_TRUNCATED:
      return "truncated: section table of " + Dec(X.Value) + " entries at " + Hex(X.Offset) + " does not fit" + InFile;
    case PE_FAULT_SIZE_OF_IMAGE:
      return "malformed: SizeOfImage " + Hex(X.Value) + " is 0 or beyond the 64 MiB an image may span";
    case PE_FAULT_HEADERS_TRUNCATED:
      return "truncated: headers of " + Hex(X.Value) + " bytes (SizeOfHeaders) do not fit" + InFile;
    case PE_FAULT_HEADERS_BEYOND_IMAGE:
      return "malformed: SizeOfHeaders " + Hex(X.Value) + " exceeds SizeOfImage " + Hex(I.SizeOfImage);
    case PE_FAULT_HEADERS_CUT_SHORT:
      return "malformed: SizeOfHeaders " + Hex(X.Value) + " ends inside the headers, which run to " +
             Hex(pe_image::PeHeadersEnd(I));
    case PE_FAULT_TE_STRIPPED_SIZE:
      return "malformed: StrippedSize " + Hex(X.Value) + " puts section data in or before the TE headers (field at " +
             Hex(X.Offset) + ")";
    case PE_FAULT_SECTION_RAW_OUTSIDE_FILE:
      return "truncated: " + Section() + " raw data at " + Hex(pe_image::SectionFileOffset(I, S)) + ", " +
             Hex(S.SizeOfRawData) + " bytes, does not fit" + InFile;
    case PE_FAULT_SECTION_OUTSIDE_IMAGE:
      return "malformed: " + Section() + " at RVA " + Hex(S.VirtualAddress) + ", " + Hex(pe_image::SectionSpan(S)) +
             " bytes, lies outside the image of " +
             (I.SizeOfImage != 0 ? Hex(I.SizeOfImage) + " bytes" : std::string("the 64 MiB an image may span"));
    case PE_FAULT_SECTION_OVERLAPS_HEADERS:
      if (X.Offset == S.HeaderOffset + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData))
        return "malformed: " + Section() + " data at file offset " + Hex(S.PointerToRawData) + " overlaps the image headers";
      return "malformed: " + Section() + " at RVA " + Hex(S.VirtualAddress) + " overlaps the image headers";
    case PE_FAULT_RELOC_DIRECTORY_OUTSIDE:
      return "malformed: base-relocation directory at RVA " + Hex(X.Value) + " lies outside the image's data";
    case PE_FAULT_RELOC_BLOCK_SIZE:
      return "malformed: base-relocation block size " + Hex(X.Value) + " at " + Hex(X.Offset) + " is not a whole block";
    case PE_FAULT_RELOC_TYPE:
      return "malformed: base-relocation type " + Dec(X.Value) + " at " + Hex(X.Offset) + " is not supported on IA-32";
    case PE_FAULT_RELOC_TARGET_OUTSIDE:
      return "malformed: base-relocation target RVA " + Hex(X.Value) + " at " + Hex(X.Offset) + " lies outside the image";
    default: return "malformed: fault " + Dec(X.Kind) + " at " + Hex(X.Offset);
  }
}

// The line for a broken load rule. The loader's subsystem rule (any EFI
// subsystem) is not reported here: the checker's stricter one covers it.
std::string LoadRule(const PE_IMAGE_INFO& I, const PE_IMAGE_FAULT& X) {
  switch (X.Kind) {
    case PE_FAULT_MACHINE: return "machine is " + Hex(X.Value) + ", not i386 (0x14c)";
    case PE_FAULT_IMPORTS:
      return "has an import directory (RVA " + Hex(I.Import.VirtualAddress) + ", size " + Hex(I.Import.Size) + ")";
    case PE_FAULT_RELOCS_STRIPPED:
      return "relocations stripped (file header characteristics " + Hex(I.Characteristics) + ")";
    case PE_FAULT_NO_RELOCATIONS:
      return "base-relocation directory is missing (RVA " + Hex(I.BaseReloc.VirtualAddress) + ", size " +
             Hex(I.BaseReloc.Size) + ")";
    case PE_FAULT_ENTRY_OUTSIDE:
      return "entry point RVA " + Hex(X.Value) + " lies outside the image (" + Hex(I.HeaderRva) + " to " +
             Hex(I.SizeOfImage) + ")";
    default: return "breaks load rule " + Dec(X.Kind) + " (field at " + Hex(X.Offset) + ")";
  }
}

// What every shipped image must hold so that a build can be audited: no
// time stamp, and a symbol file named without the path it was built at.
void ShippedRules(std::span<const std::uint8_t> F, const PE_IMAGE_INFO& I, std::vector<std::string>& Problems) {
  if (I.TimeDateStamp != 0)
    Problems.push_back("time stamp is " + Hex(I.TimeDateStamp) + ", not 0: the image differs from build to build");
  PE_DEBUG_RECORD R{};
  bool Fault = false;
  if (!FindDebugRecord(F.data(), I, &R, &Fault)) {
    if (Fault) Problems.push_back("malformed: the debug directory or its CodeView record lies outside the image's data");
    return;
  }
  if (R.TimeDateStamp != 0)
    Problems.push_back("debug directory entry time stamp is " + Hex(R.TimeDateStamp) + ", not 0");
  const std::string Name(reinterpret_cast<const char*>(&F[R.NameOffset]), R.NameLength);
  if (Name.empty()) Problems.push_back("the CodeView record names no symbol file");
  if (Name.find_first_of("/\\:") != std::string::npos)
    Problems.push_back("the CodeView record names the symbol file with a build path, '" + Name + "', not a file name");
}

}  // namespace

std::vector<std::string> CheckImage(std::span<const std::uint8_t> Image) {
  std::vector<std::string> Problems;
  PE_IMAGE_INFO I{};
  if (Image.size() > PE_IMAGE_SIZE_LIMIT)
    return {"malformed: file of " + Dec(Image.size()) + " bytes is larger than the 64 MiB an image may span"};
  const PE_IMAGE_FAULT X = ReadImage(Image.data(), std::uint32_t(Image.size()), &I);
  if (X.Kind != PE_FAULT_NONE) {
    // The machine is known once the COFF header is read; it is reported
    // with the fault that ends the checks.
    const bool CoffRead = I.Form == PE_IMAGE_FORM_PE32 && X.Kind != PE_FAULT_PE_HEADER_OUTSIDE &&
                          X.Kind != PE_FAULT_NO_PE_SIGNATURE;
    if (CoffRead && I.Machine != IMAGE_FILE_MACHINE_I386)
      Problems.push_back("machine is " + Hex(I.Machine) + ", not i386 (0x14c)");
    Problems.push_back(Structure(Image, I, X));
    return Problems;
  }
  PE_IMAGE_FAULT Rules[8];
  const std::uint32_t Count = CheckLoadRules(I, Rules, 8);
  auto Broken = [&](std::uint8_t Kind) {
    for (std::uint32_t K = 0; K < Count && K < 8; ++K)
      if (Rules[K].Kind == Kind) return &Rules[K];
    return static_cast<PE_IMAGE_FAULT*>(nullptr);
  };
  if (auto* R = Broken(PE_FAULT_MACHINE)) Problems.push_back(LoadRule(I, *R));
  // The EFI driver kinds only. The application kind is not one: a PEI module is
  // started by the foundation, never run as an application, and our images
  // are linked as boot-service drivers.
  if (I.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER && I.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER)
    Problems.push_back("subsystem is " + Dec(I.Subsystem) + ", not an EFI driver (11 boot service or 12 runtime)");
  for (std::uint32_t K = 0; K < Count && K < 8; ++K)
    if (Rules[K].Kind != PE_FAULT_MACHINE && Rules[K].Kind != PE_FAULT_SUBSYSTEM)
      Problems.push_back(LoadRule(I, Rules[K]));

  for (std::uint32_t N = 0; N < I.NumberOfSections; ++N) {
    const auto S = pe_image::ReadSection(Image.data(), I, N);
    if ((S.Characteristics & EFI_IMAGE_SCN_MEM_WRITE) != 0 && (S.VirtualSize != 0 || S.SizeOfRawData != 0)) {
      // Uninitialized data has no bytes in the file but still needs writable
      // memory, which flash cannot give.
      const char* Kind = (S.Characteristics & EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA) != 0 ? "writable uninitialized data"
                                                                                            : "writable";
      Problems.push_back("section " + Dec(N) + " '" + SectionName(Image, I, N) + "' is " + Kind +
                         " and not empty (virtual size " + Hex(S.VirtualSize) + ", raw size " + Hex(S.SizeOfRawData) +
                         ", flags " + Hex(S.Characteristics) + ")");
    }
  }
  const PE_IMAGE_FAULT R = CheckImageRelocations(Image.data(), I);
  if (R.Kind != PE_FAULT_NONE) Problems.push_back(Structure(Image, I, R));
  ShippedRules(Image, I, Problems);
  return Problems;
}

int Run(std::span<const std::string> Paths, std::ostream& Report) {
  int Result = EXIT_CLEAN;
  bool Unreadable = false;
  for (const std::string& Path : Paths) {
    // Only regular files, and none larger than an image may be: a device or a
    // FIFO is refused before anything is read from it.
    std::vector<std::uint8_t> Image;
    if (const auto R = emu::ReadWholeFile(Path, PE_IMAGE_SIZE_LIMIT, Image); R.What != emu::ReadRefusal::kNone) {
      Report << Path << ": cannot read: " << emu::ImageReadReason(R, "the 64 MiB an image may span") << '\n';
      Unreadable = true;
      continue;
    }
    for (const std::string& Problem : CheckImage(Image)) {
      Report << Path << ": " << Problem << '\n';
      Result = EXIT_FINDINGS;
    }
  }
  return Unreadable ? EXIT_BAD_INPUT : Result;
}

}  // namespace pe_check
