/*
 * Turns PE32 and TE images into checked, relocatable form on top of routines that report faults as
 * values, which become PeError exceptions with readable text here. ParsePe comes first: the
 * PeImage it returns carries the parsed Info that LoadPe and RebaseInPlace work from. LoadPe lays
 * the sections out in a zeroed buffer and relocates that, while a caller whose file already lies
 * as it executes can relocate it directly. ConvertToTe parses its own output again before
 * returning it.
 */
#include "emulator/pe32_image.h"

#include <cstring>

#include "host_pi/hex_text.h"
#include "pe_image/image_place.h"
#include "pe_image/te_convert.h"

namespace emu {
namespace {

// The name field has no terminator when all eight bytes are used, so the loop stops at eight
// bytes, at the first zero or at the end of the file. That last bound also lets messages name a
// section of an image whose table is cut short. Unprintable bytes become '?'.
std::string SectionName(const Bytes& F, const PE_IMAGE_INFO& I, uint32_t Index) {
  const uint64_t At = uint64_t(I.SectionTable) + uint64_t(Index) * PE_SECTION_HEADER_SIZE;
  std::string Name;
  for (uint64_t K = 0; K < 8 && At + K < F.size() && F[At + K] != 0; ++K)
    Name += F[At + K] >= 0x20 && F[At + K] < 0x7F ? char(F[At + K]) : '?';
  return Name;
}

// X.Value means something different for each Kind: a size, an offset, an RVA, a section index or a
// directory number. So some cases print it in hex through V and others in decimal.
std::string What(const Bytes& F, const PE_IMAGE_INFO& I, const PE_IMAGE_FAULT& X) {
  const std::string V = Hex(X.Value);
  // A lambda, so that the section table is consulted only for the kinds whose Value is a section
  // index.
  auto Section = [&] { return "section " + std::to_string(X.Value) + " " + SectionName(F, I, X.Value); };
  switch (X.Kind) {
    case PE_FAULT_FILE_TOO_SHORT: return "only " + std::to_string(X.Value) + " bytes: too short for the image headers";
    case PE_FAULT_NO_SIGNATURE: return "no 'MZ' DOS header and no 'VZ' TE header: not a PE image";
    case PE_FAULT_PE_HEADER_OUTSIDE: return "PE header offset " + V + " lies outside the file";
    case PE_FAULT_NO_PE_SIGNATURE: return "no 'PE' signature";
    case PE_FAULT_OPTIONAL_HEADER_SHORT: return "optional header of " + V + " bytes is shorter than PE32's 96";
    case PE_FAULT_OPTIONAL_HEADER_TRUNCATED: return "optional header truncated";
    case PE_FAULT_NOT_PE32:
      if (X.Value == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) return "PE32+ (64-bit) image; IA-32 PEIMs are PE32";
      return "optional header magic " + V + " is not PE32 (0x10B)";
    case PE_FAULT_DIRECTORIES_DONT_FIT: return V + " data directories do not fit in the optional header";
    case PE_FAULT_SECTION_TABLE_TRUNCATED: return "section table of " + std::to_string(X.Value) + " entries truncated";
    case PE_FAULT_SIZE_OF_IMAGE: return "implausible SizeOfImage " + V;
    case PE_FAULT_HEADERS_TRUNCATED: return "SizeOfHeaders " + V + " beyond the file";
    case PE_FAULT_HEADERS_BEYOND_IMAGE: return "SizeOfHeaders " + V + " beyond the image";
    case PE_FAULT_HEADERS_CUT_SHORT:
      return "SizeOfHeaders " + V + " ends inside the headers, which run to " + Hex(pe_image::PeHeadersEnd(I));
    case PE_FAULT_TE_STRIPPED_SIZE: return "StrippedSize " + V + " puts section data in or before the TE headers";
    case PE_FAULT_SECTION_RAW_OUTSIDE_FILE: return Section() + " raw data lies outside the file";
    case PE_FAULT_SECTION_OUTSIDE_IMAGE:
      // A TE header has no SizeOfImage field, so the text for that form must not name one.
      return Section() + (I.Form == PE_IMAGE_FORM_TE ? " lies outside the image" : " lies outside SizeOfImage");
    case PE_FAULT_SECTION_OVERLAPS_HEADERS: return Section() + " overlaps the image headers";
    case PE_FAULT_RELOC_DIRECTORY_OUTSIDE: return "relocation directory at RVA " + V + " lies outside the image data";
    case PE_FAULT_RELOC_BLOCK_SIZE: return "relocation block size " + V + " is malformed";
    case PE_FAULT_RELOC_TYPE: return "relocation type " + std::to_string(X.Value) + " is not supported for IA-32";
    case PE_FAULT_RELOC_TARGET_OUTSIDE: return "relocation target RVA " + V + " outside the image";
    case PE_FAULT_MACHINE: return "machine " + V + " is not IA-32 (0x14C)";
    case PE_FAULT_SUBSYSTEM: return "subsystem " + std::to_string(X.Value) + " is not an EFI subsystem (10 to 13)";
    case PE_FAULT_IMPORTS: return "image imports from other images; a PEIM imports nothing";
    case PE_FAULT_RELOCS_STRIPPED: return "relocations stripped; the image cannot be placed in flash or memory";
    case PE_FAULT_NO_RELOCATIONS: return "no base relocations; the image cannot be placed in flash or memory";
    case PE_FAULT_ENTRY_OUTSIDE: return "entry point RVA " + V + " outside the image";
    case PE_FAULT_TE_FROM_TE: return "already a TE image";
    case PE_FAULT_TE_TOO_MANY_SECTIONS: return std::to_string(X.Value) + " sections; a TE header holds at most 255";
    case PE_FAULT_TE_DIRECTORY_IN_HEADERS:
      return std::string(X.Value == EFI_IMAGE_DIRECTORY_ENTRY_DEBUG ? "debug" : "relocation") +
             " data lies in the headers the TE form drops";
    case PE_FAULT_TE_OUTSIDE_SECTIONS:
      return "RVA " + V + " lies outside the sections, which are all the TE form keeps";
    case PE_FAULT_COMPACT_NOT_IN_PLACE:
      return "the image does not lie as it executes, section by section in order with equal alignments, so its "
             "sections cannot move as one";
    case PE_FAULT_COMPACT_DIRECTORY:
      return "data directory " + std::to_string(X.Value) + " is in use; only relocation and debug data can be moved";
    case PE_FAULT_COMPACT_RELOCATIONS:
      return "relocations at " + V + " are not alone in the last section in ascending order";
    case PE_FAULT_COMPACT_INTO_HEADERS: return "RVA " + V + " points into header bytes that move or go";
    default: return "fault " + std::to_string(X.Kind);
  }
}

[[noreturn]] void Throw(const Bytes& F, const PE_IMAGE_FAULT& X) { throw PeError(FaultMessage(F, X)); }

}  // namespace

const char* FormName(ImageForm Form) { return Form == ImageForm::Te ? "TE" : "PE32"; }

// A fault holds only an offset, a kind and a value, so the file is parsed again for its form and
// section table. The result of that parse is dropped, since a faulty file is expected to fail it.
std::string FaultMessage(const Bytes& File, const PE_IMAGE_FAULT& Fault) {
  PE_IMAGE_INFO I{};
  // The size parameter is 32 bits wide, so a larger file is clamped; 4 GiB plus 16 bytes would
  // otherwise be read as 16 bytes.
  ReadImage(File.data(), uint32_t(std::min<uint64_t>(File.size(), UINT32_MAX)), &I);
  const char* Form = I.Form == PE_IMAGE_FORM_TE ? "TE" : "PE";
  return std::string(Form) + " image offset " + Hex(Fault.Offset) + ": " + What(File, I, Fault);
}

// Each check relies on the one before: the size is limited before it is narrowed to 32 bits, and
// the load rules and relocations are checked through the Info that ReadImage filled. The first
// failure throws.
PeImage ParsePe(const Bytes& F) {
  if (F.size() > PE_IMAGE_SIZE_LIMIT) throw PeError("image of " + std::to_string(F.size()) + " bytes is too large");
  PeImage Out;
  PE_IMAGE_INFO& I = Out.Info;
  PE_IMAGE_FAULT X = ReadImage(F.data(), uint32_t(F.size()), &I);
  if (X.Kind != PE_FAULT_NONE) Throw(F, X);
  // There is room for eight broken rules, but only the first is reported.
  PE_IMAGE_FAULT Rules[8];
  if (CheckLoadRules(I, Rules, 8) != 0) Throw(F, Rules[0]);
  X = CheckImageRelocations(F.data(), I);
  if (X.Kind != PE_FAULT_NONE) Throw(F, X);

  Out.Form = I.Form == PE_IMAGE_FORM_TE ? ImageForm::Te : ImageForm::Pe32;
  Out.ImageBase = uint32_t(I.ImageBase);
  Out.HeaderRva = I.HeaderRva;
  Out.SizeOfImage = PlacedImageSize(I);
  // Counted from the first byte of the laid-out image, not from RVA 0. With HeaderRva 0x100, an
  // entry RVA of 0x1234 is stored as 0x1134; with HeaderRva 0 the two agree.
  Out.EntryPoint = I.EntryPoint - I.HeaderRva;
  Out.SizeOfHeaders = I.SizeOfHeaders;
  Out.SectionAlignment = I.SectionAlignment;
  Out.FileAlignment = I.FileAlignment;
  Out.Subsystem = I.Subsystem;
  Out.RelocRva = I.BaseReloc.VirtualAddress;
  Out.RelocSize = I.BaseReloc.Size;
  for (uint32_t N = 0; N < I.NumberOfSections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(F.data(), I, N);
    Out.Sections.push_back({SectionName(F, I, N), S.VirtualAddress, S.VirtualSize,
                            uint32_t(pe_image::SectionFileOffset(I, S)), S.SizeOfRawData, S.Characteristics});
  }
  Out.ExecutesInPlace = ::ExecutesInPlace(F.data(), I);
  if (!Out.ExecutesInPlace) {
    // The verdict is already made; the loop only looks for a better reason than this one and stops
    // at the first section that gives it.
    Out.InPlaceProblem = "file is shorter than the image";
    for (const auto& S : Out.Sections) {
      // A section without raw data has no file position to compare. With HeaderRva 0, RawOffset
      // 0x400 and VirtualAddress 0x1000 differ, so code run from the file would look for this
      // section in the wrong place.
      if (S.RawSize && S.RawOffset != S.VirtualAddress - I.HeaderRva) {
        Out.InPlaceProblem = "section " + S.Name + " file offset " + Hex(S.RawOffset) + " differs from its RVA " +
                             Hex(S.VirtualAddress) + " (file and section alignment differ)";
        break;
      }
      // A VirtualSize of 0x300 with a RawSize of 0x200 leaves 0x100 bytes that must start as zero
      // and that the file does not supply.
      if (S.VirtualSize > S.RawSize) {
        Out.InPlaceProblem = "section " + S.Name + " has an uninitialised tail, which flash cannot hold";
        break;
      }
    }
  }
  return Out;
}

// Base is the address of the first byte of Laid, while RelocateImage is given the address of RVA
// 0, which lies HeaderRva bytes lower. Base 0xFFF01000 with HeaderRva 0x100 gives 0xFFF00F00.
void RebaseInPlace(uint8_t* Laid, uint32_t Size, const PeImage& I, uint32_t Base) {
  RelocateImage(Laid, Size, I.Info, uint64_t(Base) - I.HeaderRva);
}

Bytes LoadPe(const Bytes& F, const PeImage& I, uint32_t Base) {
  Bytes Out(I.SizeOfImage, 0);
  if (!LayOutImage(F.data(), I.Info, Out.data(), uint32_t(Out.size()))) throw PeError("image does not fit its size");
  RebaseInPlace(Out.data(), uint32_t(Out.size()), I, Base);
  return Out;
}

// The plan settles the output size before a byte is written, so the buffer is allocated once. A
// failure at any step, the final parse included, leaves as PeError and no TE bytes are returned.
Bytes ConvertToTe(const Bytes& Pe32) {
  const PeImage I = ParsePe(Pe32);
  TE_PLAN Plan{};
  const PE_IMAGE_FAULT X = PlanTeImage(Pe32.data(), I.Info, &Plan);
  if (X.Kind != PE_FAULT_NONE) Throw(Pe32, X);
  Bytes Te(Plan.TeSize, 0);
  WriteTeImage(Pe32.data(), I.Info, Plan, Te.data());
  ParsePe(Te);  // what was written must load
  return Te;
}

}  // namespace emu
