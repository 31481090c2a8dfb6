#include "host_fv/pe32_image.h"

#include <cstring>

#include "host_pi/hex_text.h"
#include "pe_image/image_place.h"
#include "pe_image/te_convert.h"

namespace emu {

std::string SectionName(const Bytes& F, const PE_IMAGE_INFO& I, uint32_t Index) {
  const uint64_t At = uint64_t(I.SectionTable) + uint64_t(Index) * PE_SECTION_HEADER_SIZE;
  std::string Name;
  for (uint64_t K = 0; K < 8 && At + K < F.size() && F[At + K] != 0; ++K)
    Name += F[At + K] >= 0x20 && F[At + K] < 0x7F ? char(F[At + K]) : '?';
  return Name;
}

namespace {

// The value of one field of a fault's text (image_fault.h).
std::string Field(const std::string& Name, const Bytes& F, const PE_IMAGE_INFO& I, const PE_IMAGE_FAULT& X) {
  const auto S = X.Value < I.NumberOfSections && FitsIn(F.size(), I.SectionTable, uint64_t(X.Value + 1) * PE_SECTION_HEADER_SIZE)
                     ? pe_image::ReadSection(F.data(), I, X.Value)
                     : pe_image::SECTION{};
  auto Directory = [](const EFI_IMAGE_DATA_DIRECTORY& D) {
    return "RVA " + HexLower(D.VirtualAddress) + ", size " + HexLower(D.Size);
  };
  if (Name == "v") return HexLower(X.Value);
  if (Name == "d") return std::to_string(X.Value);
  if (Name == "o") return HexLower(X.Offset);
  if (Name == "file") return std::to_string(F.size());
  if (Name == "hdr") return I.Form == PE_IMAGE_FORM_TE ? "40-byte TE header" : "64-byte DOS header";
  if (Name == "optfixed")
    return I.Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC ? "112 bytes of PE32+" : "96 bytes of PE32";
  if (Name == "arch") return I.AddressSize == 8 ? "X64" : "IA-32";
  if (Name == "machine") return HexLower(I.Machine);
  if (Name == "section") return "section " + std::to_string(X.Value) + " '" + SectionName(F, I, X.Value) + "'";
  if (Name == "srva") return HexLower(S.VirtualAddress);
  if (Name == "sspan") return HexLower(pe_image::SectionSpan(S));
  if (Name == "sraw") return HexLower(pe_image::SectionFileOffset(I, S));
  if (Name == "srawsize") return HexLower(S.SizeOfRawData);
  if (Name == "image") return HexLower(I.SizeOfImage);
  if (Name == "imagebytes")
    return I.SizeOfImage != 0 ? HexLower(I.SizeOfImage) + " bytes" : std::string("the 64 MiB an image may span");
  if (Name == "headers") return HexLower(pe_image::PeHeadersEnd(I));
  if (Name == "optsize")
    return std::to_string(I.FileHeader + sizeof(EFI_IMAGE_FILE_HEADER) <= F.size()
                              ? ReadLe16(F.data() + I.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader))
                              : 0);
  if (Name == "import") return Directory(I.Import);
  if (Name == "reloc") return Directory(I.BaseReloc);
  if (Name == "chars") return HexLower(I.Characteristics);
  if (Name == "rvarange") return HexLower(I.HeaderRva) + " to " + HexLower(I.SizeOfImage);
  if (Name == "dir") return X.Value == EFI_IMAGE_DIRECTORY_ENTRY_DEBUG ? "debug" : "relocation";
  return "{" + Name + "}";
}

}  // namespace

namespace {

[[noreturn]] void Throw(const Bytes& F, const PE_IMAGE_FAULT& X) { throw PeError(FaultMessage(F, X)); }

}  // namespace

const char* FormName(ImageForm Form) { return Form == ImageForm::Te ? "TE" : "PE32"; }

const char* FormName(const PeImage& Image) {
  return Image.Form == ImageForm::Te ? "TE" : Image.Info.AddressSize == 8 ? "PE32+" : "PE32";
}

std::string MachineName(uint16_t Machine) {
  if (Machine == IMAGE_FILE_MACHINE_I386) return "i386";
  if (Machine == IMAGE_FILE_MACHINE_X64) return "x64";
  return HexLower(Machine);
}

std::string FaultText(const Bytes& File, const PE_IMAGE_INFO& Info, const PE_IMAGE_FAULT& Fault) {
  const std::string Text = PeFaultText(Fault.Kind);
  std::string Out;
  for (size_t At = 0; At < Text.size();) {
    const size_t Open = Text.find('{', At);
    if (Open == std::string::npos) {
      Out += Text.substr(At);
      break;
    }
    const size_t Close = Text.find('}', Open);
    Out += Text.substr(At, Open - At) + Field(Text.substr(Open + 1, Close - Open - 1), File, Info, Fault);
    At = Close + 1;
  }
  return Out;
}

std::string FaultMessage(const Bytes& File, const PE_IMAGE_FAULT& Fault) {
  PE_IMAGE_INFO I{};
  ReadImage(File.data(), uint32_t(std::min<uint64_t>(File.size(), UINT32_MAX)), &I);
  const char* Form = I.Form == PE_IMAGE_FORM_TE ? "TE" : "PE";
  return std::string(Form) + " image offset " + HexLower(Fault.Offset) + ": " + FaultText(File, I, Fault);
}

PeImage ParsePe(const Bytes& F, uint16_t Machine) {
  if (F.size() > PE_IMAGE_SIZE_LIMIT) throw PeError("image of " + std::to_string(F.size()) + " bytes is too large");
  PeImage Out;
  PE_IMAGE_INFO& I = Out.Info;
  PE_IMAGE_FAULT X = ReadImage(F.data(), uint32_t(F.size()), &I);
  if (X.Kind != PE_FAULT_NONE) Throw(F, X);
  PE_IMAGE_FAULT Rules[8];
  if (CheckLoadRules(I, Machine, Rules, 8) != 0) Throw(F, Rules[0]);
  X = CheckImageRelocations(F.data(), I);
  if (X.Kind != PE_FAULT_NONE) Throw(F, X);

  Out.Form = I.Form == PE_IMAGE_FORM_TE ? ImageForm::Te : ImageForm::Pe32;
  Out.Machine = I.Machine;
  Out.ImageBase = I.ImageBase;
  Out.HeaderRva = I.HeaderRva;
  Out.SizeOfImage = PlacedImageSize(I);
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
    Out.InPlaceProblem = "file is shorter than the image";
    for (const auto& S : Out.Sections) {
      if (S.RawSize && S.RawOffset != S.VirtualAddress - I.HeaderRva) {
        Out.InPlaceProblem = "section " + S.Name + " file offset " + Hex(S.RawOffset) + " differs from its RVA " +
                             Hex(S.VirtualAddress) + " (file and section alignment differ)";
        break;
      }
      if (S.VirtualSize > S.RawSize) {
        Out.InPlaceProblem = "section " + S.Name + " has an uninitialised tail, which flash cannot hold";
        break;
      }
    }
  }
  return Out;
}

void RebaseInPlace(uint8_t* Laid, uint32_t Size, const PeImage& I, uint64_t Base) {
  if (!RelocateImage(Laid, Size, I.Info, Base - I.HeaderRva))
    throw PeError(std::string("a ") + FormName(I) + " image of 4-byte addresses cannot run at " + HexLower(Base) +
                  ", " + std::to_string(I.SizeOfImage) + " bytes reaching past 4 GiB");
}

Bytes LoadPe(const Bytes& F, const PeImage& I, uint64_t Base) {
  Bytes Out(I.SizeOfImage, 0);
  if (!LayOutImage(F.data(), I.Info, Out.data(), uint32_t(Out.size()))) throw PeError("image does not fit its size");
  RebaseInPlace(Out.data(), uint32_t(Out.size()), I, Base);
  return Out;
}

Bytes ConvertToTe(const Bytes& Pe) {
  const PeImage I = ParsePe(Pe);
  TE_PLAN Plan{};
  const PE_IMAGE_FAULT X = PlanTeImage(Pe.data(), I.Info, &Plan);
  if (X.Kind != PE_FAULT_NONE) Throw(Pe, X);
  Bytes Te(Plan.TeSize, 0);
  WriteTeImage(Pe.data(), I.Info, Plan, Te.data());
  ParsePe(Te, I.Machine);  // what was written must load, for the same machine
  return Te;
}

std::string DescribeImage(const Bytes& File) {
  try {
    const PeImage I = ParsePe(File);
    return MachineName(I.Machine) + " " + FormName(I) + " image based at " + HexWide(I.ImageBase) + ", entry " +
           HexWide(I.ImageBase + I.Info.EntryPoint) + ", " + std::to_string(I.Info.SizeOfImage) + " bytes";
  } catch (const PeError& E) {
    return std::string("image refused: ") + E.what();
  }
}

}  // namespace emu
