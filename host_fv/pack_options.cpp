#include "host_fv/pack_options.h"

#include <algorithm>

#include "host_fv/depex.h"
#include "host_fv/pe32_image.h"
#include "host_pi/digest.h"
#include "host_pi/file_io.h"
#include "host_pi/tool_cli.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace emu {
namespace {

// The most any input of a packer can be: the largest volume or ROM.
constexpr uint64_t kMaxPackInput = 16u << 20;

// A stable name for an image without one: the digest of its bytes.
Guid DerivedName(const Bytes& Image) {
  Guid G = Digest128(Image.data(), Image.size());
  G[7] = uint8_t((G[7] & 0x0F) | 0x40);  // version 4 layout
  G[8] = uint8_t((G[8] & 0x3F) | 0x80);
  return G;
}

// The loader's rules for Machine, refused with the reader's line; the
// image's machine.
uint16_t CheckImage(const Bytes& Image, const std::string& Path, uint16_t Machine) {
  try {
    return ParsePe(Image, Machine).Machine;
  } catch (const PeError& E) {
    const char* For = Machine == IMAGE_FILE_MACHINE_I386 ? " for IA-32"
                      : Machine == IMAGE_FILE_MACHINE_X64 ? " for X64"
                                                          : "";
    throw std::runtime_error(Path + ": is not a PE32 or TE image" + For + " that a foundation can start: " + E.what());
  }
}

// The database by pcdtool check's rules for the module of Machine: its lines
// to Report, the number of errors returned.
size_t CheckDatabase(const Bytes& Db, const std::string& Path, uint16_t Machine,
                     const std::function<void(const std::string&)>& Report) {
  size_t Errors = 0;
  const pcd_image::Arch Target = Machine == IMAGE_FILE_MACHINE_X64 ? pcd_image::Arch::X64 : pcd_image::Arch::Ia32;
  for (const pcd_image::Problem& P : pcd_image::CheckImage(Db, pcd_image::ImageForm::RawSection, Target)) {
    Report(Path + ": " + pcd_image::FormatProblem(P));
    Errors += P.Kind == pcd_image::Severity::Error;
  }
  return Errors;
}

}  // namespace

namespace {

PackFile& Last(PackOptions& P, const std::string& Option) {
  if (P.Files.empty()) throw std::invalid_argument(Option + " must follow a --peim or --raw-file");
  return P.Files.back();
}

PackFile& LastPeim(PackOptions& P, const std::string& Option) {
  if (Last(P, Option).Type == kFileTypeRaw) throw std::invalid_argument(Option + " applies to a --peim");
  return P.Files.back();
}

}  // namespace

bool IsPcdModule(const Bytes& Image) {
  const Guid Name = GuidFromPi(PCD_MODULE_FILE_GUID);
  return std::search(Image.begin(), Image.end(), Name.begin(), Name.end()) != Image.end();
}

void AddPeim(PackOptions& P, const PackerRules& Rules, Bytes Image, const std::string& Source) {
  PackFile F;
  F.Type = kFileTypePeim;
  const bool Pcd = IsPcdModule(Image);
  if (Rules.DerivedNames) F.Name = Pcd ? GuidFromPi(PCD_MODULE_FILE_GUID) : DerivedName(Image);
  const bool Te = Image.size() >= 2 && ReadLe16(Image.data()) == EFI_TE_IMAGE_HEADER_SIGNATURE;
  F.Sections.push_back({Te ? EFI_SECTION_TE : EFI_SECTION_PE32, std::move(Image)});
  P.Files.push_back(std::move(F));
  P.Options.push_back({PathStem(Source), Pcd && Rules.DerivedNames, {}, Source, {}});
}

void AddRawFile(PackOptions& P, const PackerRules& Rules, Bytes Data, const std::string& Source) {
  PackFile F;
  F.Type = kFileTypeRaw;
  F.RawData = std::move(Data);
  if (Rules.DerivedNames) F.Name = DerivedName(F.RawData);
  P.Files.push_back(std::move(F));
  P.Options.push_back({"", false, {}, Source, {}});
}

void NameLastFile(PackOptions& P, const Guid& Name) {
  Last(P, "--name").Name = Name;
  P.Options.back().Named = true;
}

void SetLastUi(PackOptions& P, const std::string& Ui) {
  LastPeim(P, "--ui");
  P.Options.back().Ui = Ui;
}

void SetLastDepex(PackOptions& P, const std::string& Expression) {
  LastPeim(P, "--depex");
  try {
    P.Options.back().Depex = {EFI_SECTION_PEI_DEPEX, CompileDepex(Expression)};
  } catch (const std::exception& Bad) {
    throw std::runtime_error(P.Options.back().Source + ": --depex '" + Expression + "': " + Bad.what());
  }
}

void AddLastRaw(PackOptions& P, Bytes Data, const std::string& Source) {
  LastPeim(P, "--raw").Sections.push_back({EFI_SECTION_RAW, std::move(Data)});
  P.Options.back().RawSources.push_back(Source);
}

void ConvertLastToTe(PackOptions& P) {
  PackSection& Image = LastPeim(P, "--te").Sections[0];
  if (Image.Type == EFI_SECTION_PE32) try {
      Image = {EFI_SECTION_TE, ConvertToTe(Image.Data)};
    } catch (const PeError& E) {
      throw std::runtime_error(P.Options.back().Source + ": cannot convert to TE: " + E.what());
    }
}

void MarkLastVpd(PackOptions& P, const PackerRules& Rules, bool AfterRaw) {
  Last(P, "--vpd");  // refuses a --vpd before any file
  ChooseVpd(P.Vpd, P.Files, P.Options, AfterRaw, Rules.Container);
}

PackOptions ParsePackOptions(const std::vector<std::string>& A, const PackerRules& Rules, const ToolOption& Tool) {
  PackOptions P;
  bool AfterRaw = false;  // the option before this one was a --raw
  for (size_t I = 0; I < A.size(); ++I) {
    const std::string& O = A[I];
    const bool FollowsRaw = AfterRaw;
    AfterRaw = false;
    const std::function<std::string()> Value = [&]() -> std::string {
      if (I + 1 >= A.size()) throw std::invalid_argument(O + " needs a value");
      return A[++I];
    };
    if (O == "-o") {
      P.Out = Value();
    } else if (O == "--size") {
      const std::string V = Value();
      const auto N = ParseCount(V);
      if (!N || *N == 0 || *N % Rules.SizeGranularity || *N > Rules.MaxSize)
        throw std::invalid_argument("--size needs a multiple of " + std::to_string(Rules.SizeGranularity) + " from " +
                                    std::to_string(Rules.SizeGranularity) + " to " + std::to_string(Rules.MaxSize) +
                                    Rules.MaxSizeWhy + ", not '" + V + "'");
      P.Size = *N;
    } else if (O == "--peim") {
      const std::string Path = Value();
      AddPeim(P, Rules, ReadFileBytes(Path, kMaxPackInput, "an image"), Path);
    } else if (O == "--raw-file") {
      const std::string Path = Value();
      AddRawFile(P, Rules, ReadFileBytes(Path, kMaxPackInput, "a RAW file"), Path);
    } else if (O == "--vpd") {
      MarkLastVpd(P, Rules, FollowsRaw);
    } else if (O == "--name") {
      const std::string G = Value();
      Last(P, O);
      const auto Parsed = ParseGuid(G);
      if (!Parsed) throw std::invalid_argument("--name: '" + G + "' is not a GUID in registry form");
      NameLastFile(P, *Parsed);
    } else if (O == "--ui") {
      LastPeim(P, O);
      SetLastUi(P, Value());
    } else if (O == "--depex") {
      LastPeim(P, O);
      SetLastDepex(P, Value());
    } else if (O == "--te") {
      ConvertLastToTe(P);
    } else if (O == "--allow-damaged") {
      P.AllowDamaged = true;
    } else if (O == "--raw") {
      LastPeim(P, O);
      const std::string Path = Value();
      AddLastRaw(P, ReadFileBytes(Path, kMaxPackInput, "a RAW section"), Path);
      AfterRaw = true;
    } else if (!Tool(O, Value)) {
      throw std::invalid_argument("unknown option " + O +
                                  (O.empty() || O[0] != '-' ? " (files follow --peim, --raw or --raw-file)" : ""));
    }
  }
  return P;
}

void FinishPackOptions(PackOptions& P, const PackerRules& Rules, const std::function<void(const std::string&)>& Report,
                       uint16_t Machine) {
  const std::string Tool = Rules.DerivedNames ? "fvpack" : "rompack";
  // A volume's PEIMs run under one foundation, on one machine: the given
  // one, else the first PEIM's.
  const PackFileOptions* First = nullptr;
  uint16_t FirstMachine = 0;
  if (Machine != PE_MACHINE_EITHER) P.Machine = Machine;
  for (size_t I = 0; I < P.Files.size(); ++I) {
    const PackFile& F = P.Files[I];
    const PackFileOptions& O = P.Options[I];
    if (!Rules.DerivedNames && !O.Named)
      throw std::invalid_argument("file " + std::to_string(I + 1) + " (" + O.Source + ") has no --name");
    if (F.Type == kFileTypeRaw) continue;
    if (P.AllowDamaged) {
      // Images packed as they are: the first one that loads says the machine.
      if (First == nullptr && Machine == PE_MACHINE_EITHER) try {
          P.Machine = ParsePe(F.Sections[0].Data).Machine;
          First = &O, FirstMachine = P.Machine;
        } catch (const PeError&) {
        }
      continue;
    }
    const uint16_t Own = CheckImage(F.Sections[0].Data, O.Source, Machine);
    if (First == nullptr) {
      First = &O, FirstMachine = Own;
      P.Machine = Own;
    } else if (Own != FirstMachine) {
      throw std::runtime_error(O.Source + ": is an " + MachineName(Own) + " image and " + First->Source + " an " +
                               MachineName(FirstMachine) + " one; the PEIMs of one " + Rules.Container +
                               " run on one machine");
    }
  }
  for (size_t I = 0; I < P.Files.size(); ++I) {
    PackFile& F = P.Files[I];
    const PackFileOptions& O = P.Options[I];
    if (F.Type != kFileTypeRaw && !O.Named && F.Sections.size() > 1)
      Report(Tool + ": warning: " + O.Source + ": packed with --raw data but without --name, under the derived name " +
             GuidText(F.Name) + "; a module that finds its data through its own file name will not find it");
    AddOptionSections(F, O);
  }
}

void CheckPackedDatabase(const Bytes& Volume, const PackOptions& P, const PackerRules& Rules,
                         const std::function<void(const std::string&)>& Report) {
  const FirmwareVolume Fv = ParseVolume(Volume);
  const FvFile* Pcd = Fv.FindFile(GuidFromPi(PCD_MODULE_FILE_GUID));
  const FvSection* Raw = Pcd ? Pcd->FirstSection(EFI_SECTION_RAW) : nullptr;
  if (Raw == nullptr) return;
  const std::string Source = DatabaseSource(P.Files, P.Options);
  const size_t Errors =
      CheckDatabase(Bytes(Volume.begin() + Raw->DataOffset, Volume.begin() + Raw->DataOffset + Raw->DataSize), Source,
                    P.Machine, Report);
  if (Errors && !P.AllowDamaged)
    throw std::runtime_error(Source + ": the PCD database fails the check (" + std::to_string(Errors) + " error" +
                             (Errors == 1 ? "" : "s") + " above); " + (Rules.DerivedNames ? "fvpack" : "rompack") +
                             " --allow-damaged packs it as it is");
}

}  // namespace emu
