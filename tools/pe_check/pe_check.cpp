#include "tools/pe_check/pe_check.h"

#include <ostream>

#include "host_fv/pe32_image.h"
#include "host_pi/file_io.h"
#include "host_pi/hex_text.h"
#include "pe_image/debug_record.h"
#include "pe_image/image_reader.h"

namespace pe_check {
namespace {

// Header fields in lower-case hexadecimal: "0x14c".
std::string Hex(std::uint64_t V) { return emu::HexLower(V); }

std::string Dec(std::uint64_t V) { return std::to_string(V); }

// What every shipped image must hold so that a build can be audited: no
// time stamp, and a symbol file named without the path it was built at.
void ShippedRules(std::span<const std::uint8_t> F, const PE_IMAGE_INFO& I, std::vector<std::string>& Problems) {
  if (I.TimeDateStamp != 0)
    Problems.push_back("time stamp is " + Hex(I.TimeDateStamp) + ", not 0: the image differs from build to build");
  PE_DEBUG_RECORD R{};
  bool Fault = false;
  // A false result has two meanings. With Fault clear there is no CodeView record, which is
  // allowed; with Fault set the directory or record is misplaced and is reported. In both cases R
  // has nothing more to check.
  if (!FindDebugRecord(F.data(), I, &R, &Fault)) {
    if (Fault) Problems.push_back("malformed: the debug directory or its CodeView record lies outside the image's data");
    return;
  }
  if (R.TimeDateStamp != 0)
    Problems.push_back("debug directory entry time stamp is " + Hex(R.TimeDateStamp) + ", not 0");
  // Built from an offset and a length, so the text does not depend on a terminating NUL.
  const std::string Name(reinterpret_cast<const char*>(&F[R.NameOffset]), R.NameLength);
  if (Name.empty()) Problems.push_back("the CodeView record names no symbol file");
  // Covers both path styles, and the colon also catches a drive prefix as in "C:module.pdb". An
  // empty name finds nothing here and gets only the line above.
  if (Name.find_first_of("/\\:") != std::string::npos)
    Problems.push_back("the CodeView record names the symbol file with a build path, '" + Name + "', not a file name");
}

// The load rules' machine faults, reported first: what the image is for.
bool IsMachineFault(std::uint8_t Kind) {
  return Kind == PE_FAULT_MACHINE || Kind == PE_FAULT_MACHINE_X64 || Kind == PE_FAULT_MACHINE_UNKNOWN ||
         Kind == PE_FAULT_MAGIC_FOR_MACHINE;
}

}  // namespace

std::vector<std::string> CheckImage(std::span<const std::uint8_t> Span, std::uint16_t Machine) {
  std::vector<std::string> Problems;
  PE_IMAGE_INFO I{};
  if (Span.size() > PE_IMAGE_SIZE_LIMIT)
    return {"malformed: file of " + Dec(Span.size()) + " bytes is larger than the 64 MiB an image may span"};
  const emu::Bytes Image(Span.begin(), Span.end());
  auto Text = [&](const PE_IMAGE_FAULT& X) { return emu::FaultText(Image, I, X); };
  const PE_IMAGE_FAULT X = ReadImage(Image.data(), std::uint32_t(Image.size()), &I);
  if (X.Kind != PE_FAULT_NONE) {
    // The machine is known once the COFF header is read; it is reported
    // with the fault that ends the checks.
    const bool CoffRead = I.Form == PE_IMAGE_FORM_PE32 && X.Kind != PE_FAULT_PE_HEADER_OUTSIDE &&
                          X.Kind != PE_FAULT_NO_PE_SIGNATURE;
    const PE_MACHINE_RULES* Wanted = PeMachineRules(Machine);
    if (CoffRead && Wanted != nullptr && I.Machine != Machine)
      Problems.push_back(Text({Wanted->MachineFault, 0, I.Machine}));
    else if (CoffRead && PeMachineRules(I.Machine) == nullptr)
      Problems.push_back(Text({PE_FAULT_MACHINE_UNKNOWN, 0, I.Machine}));
    Problems.push_back(Text(X));
    return Problems;
  }
  PE_IMAGE_FAULT Rules[8];
  const std::uint32_t Count = CheckLoadRules(I, Machine, Rules, 8);
  for (std::uint32_t K = 0; K < Count && K < 8; ++K)
    if (IsMachineFault(Rules[K].Kind)) Problems.push_back(Text(Rules[K]));
  // The EFI driver kinds only: the loader's subsystem rule (any EFI
  // subsystem) is covered by this stricter one. The application kind is not
  // one: a PEI module is started by the foundation, never run as an
  // application, and our images are linked as boot-service drivers.
  if (I.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER && I.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER)
    Problems.push_back("subsystem is " + Dec(I.Subsystem) + ", not an EFI driver (11 boot service or 12 runtime)");
  for (std::uint32_t K = 0; K < Count && K < 8; ++K)
    if (!IsMachineFault(Rules[K].Kind) && Rules[K].Kind != PE_FAULT_SUBSYSTEM) Problems.push_back(Text(Rules[K]));

  for (std::uint32_t N = 0; N < I.NumberOfSections; ++N) {
    const auto S = pe_image::ReadSection(Image.data(), I, N);
    if ((S.Characteristics & EFI_IMAGE_SCN_MEM_WRITE) != 0 && (S.VirtualSize != 0 || S.SizeOfRawData != 0)) {
      // Uninitialized data has no bytes in the file but still needs writable
      // memory, which flash cannot give.
      const char* Kind = (S.Characteristics & EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA) != 0 ? "writable uninitialized data"
                                                                                            : "writable";
      Problems.push_back("section " + Dec(N) + " '" + emu::SectionName(Image, I, N) + "' is " + Kind +
                         " and not empty (virtual size " + Hex(S.VirtualSize) + ", raw size " + Hex(S.SizeOfRawData) +
                         ", flags " + Hex(S.Characteristics) + ")");
    }
  }
  // The loader places the image in SizeOfImage bytes, but the headers
  // promise whole units of SectionAlignment; an image linked to that rule
  // cannot end between two of them.
  if (I.Form == PE_IMAGE_FORM_PE32 && I.SectionAlignment != 0 && I.SizeOfImage % I.SectionAlignment != 0)
    Problems.push_back("SizeOfImage " + Hex(I.SizeOfImage) + " (" + Dec(I.SizeOfImage) +
                       ") is not a multiple of SectionAlignment " + Hex(I.SectionAlignment));
  const PE_IMAGE_FAULT R = CheckImageRelocations(Image.data(), I);
  if (R.Kind != PE_FAULT_NONE) Problems.push_back(Text(R));
  ShippedRules(Image, I, Problems);
  return Problems;
}

int Run(std::span<const std::string> Paths, std::ostream& Report, std::uint16_t Machine) {
  int Result = emu::kExitSuccess;
  bool Unreadable = false;
  for (const std::string& Path : Paths) {
    // Only regular files, and none larger than an image may be: a device or a
    // FIFO is refused before anything is read from it.
    std::vector<std::uint8_t> Image;
    try {
      Image = emu::ReadFileBytes(Path, PE_IMAGE_SIZE_LIMIT, "an image (64 MiB)");
    } catch (const emu::FileError& E) {
      Report << E.what() << '\n';
      Unreadable = true;
      continue;
    }
    for (const std::string& Problem : CheckImage(Image, Machine)) {
      Report << Path << ": " << Problem << '\n';
      Result = emu::kExitFindings;
    }
  }
  return Unreadable ? emu::kExitInput : Result;
}

}  // namespace pe_check
