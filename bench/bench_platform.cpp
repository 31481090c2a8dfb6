#include "bench/bench_platform.h"

#include <algorithm>
#include <stdexcept>

#include "host_fv/firmware_volume.h"
#include "emulator/guest_layout.h"
#include "host_fv/pe32_image.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/hob.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/status_code.h"

namespace bench {

const Guid kPcdServicePpi = emu::GuidFromPi(PCD_SERVICE_PPI_GUID);
const Guid kPeiPcdPpi = emu::GuidFromPi(EFI_PEI_PCD_PPI_GUID);
const Guid kPcdInfoServicePpi = emu::GuidFromPi(PCD_INFO_SERVICE_PPI_GUID);
const Guid kRscHandlerPpi = emu::GuidFromPi(EFI_PEI_RSC_HANDLER_PPI_GUID);
const Guid kProgressCodePpi = emu::GuidFromPi(EFI_PEI_PROGRESS_CODE_PPI_GUID);

namespace {

// Names the status-code module's file; any fixed GUID serves.
constexpr EFI_GUID kStatusCodeFileGuid = {
    0x5C0A3E71, 0x2B6D, 0x4F18, {0x9E, 0x42, 0x7A, 0x11, 0xC3, 0x58, 0x0D, 0x96}};
// Names the foreign GUID-extension HOBs: shares no 32-bit word with the
// names the modules search for.
constexpr EFI_GUID kForeignHobGuid = {
    0x3D1F77A2, 0x6C0B, 0x4E59, {0xA1, 0x83, 0x2F, 0x64, 0x90, 0xDE, 0x57, 0x1B}};

// Long enough to hold a database header behind the name: the database
// search passes a shorter GUID HOB by its length alone, and the series is
// there to count the name compare. (A thousand of them still fit the HOB
// area; the status-code search, which wants room for a whole table, passes
// them by their length.)
constexpr uint16_t kForeignGuidHobLength = (sizeof(EFI_HOB_GUID_TYPE) + sizeof(PCD_DB_HEADER) + 7) & ~7u;
constexpr uint16_t kForeignAllocationHobLength = 48;  // EFI_HOB_MEMORY_ALLOCATION

emu::PackFile Peim(const EFI_GUID& Name, const Bytes& Image, const std::string& Ui, bool Te) {
  emu::PackFile F;
  F.Name = emu::GuidFromPi(Name);
  F.Type = emu::kFileTypePeim;
  if (Te)
    F.Sections.push_back({EFI_SECTION_TE, emu::ConvertToTe(Image)});
  else
    F.Sections.push_back({EFI_SECTION_PE32, Image});
  F.Sections.push_back(emu::UserInterfaceSection(Ui));
  return F;
}

}  // namespace

Images LoadImages(const std::string& Dir, emu::GuestWidth Width, bool Te) {
  Images I;
  I.Dir = Dir;
  I.Width = Width;
  I.Te = Te;
  for (auto [Name, Bytes] : {std::pair{"pcd_service_pei.efi", &I.PcdService}, {"status_code_dispatch_pei.efi", &I.StatusCode}}) {
    const std::string Path = Dir + "/" + Name;
    *Bytes = emu::ReadFileBytes(Path);
    if (emu::ParsePe(*Bytes).Machine != emu::MachineOf(Width))
      throw std::runtime_error(Path + ": not an image for " + emu::WidthName(Width));
  }
  return I;
}

Cost& Cost::operator+=(const Cost& C) {
  Instructions += C.Instructions;
  Net += C.Net;
  PeakStack = std::max(PeakStack, C.PeakStack);
  Calls += C.Calls;
  static_cast<emu::CallResult&>(*this) = C;
  return *this;
}

Platform::Platform(const Images& I, const PlatformSpec& Spec) {
  // The status-code module first: its handler table is the HOB in front of
  // the database HOB, so the database lies behind two HOBs (hand-off, table).
  std::vector<emu::PackFile> Files;
  Files.push_back(Peim(kStatusCodeFileGuid, I.StatusCode, "status_code_dispatch_pei", I.Te));
  if (Spec.WithPcd) {
    emu::PackFile Pcd = Peim(PCD_MODULE_FILE_GUID, I.PcdService, "pcd_service_pei", I.Te);
    Pcd.Sections.insert(Pcd.Sections.begin() + 1, emu::PackSection{EFI_SECTION_RAW, Spec.Database});
    Files.push_back(std::move(Pcd));
  }
  emu::BootOptions Options;
  Options.DiscoverMemory = true;
  Options.Width = I.Width;
  Pei_ = std::make_unique<emu::PeiFoundation>(emu::PackVolume(Files), Spec.Variables, Options,
                                              [this](const std::string& S) { Log_ += S; });
  PlantCode();
  AddForeignHobs(Spec.ForeignHobs, Spec.Kind);
  const emu::BootReport R = Pei_->Boot();
  if (R.Faulted) throw std::runtime_error("boot faulted: " + R.Fault + "\n" + Log_);
  if (!R.NotDispatched.empty()) throw std::runtime_error("boot left a module undispatched:\n" + Log_);
  for (const auto& Run : R.Runs)
    if (Run.Status != 0) throw std::runtime_error(Run.Module + " returned " + emu::StatusName(Run.Status));
  for (const Guid* P : {&kPcdServicePpi, &kPcdInfoServicePpi, &kRscHandlerPpi, &kProgressCodePpi})
    if ((Spec.WithPcd || (P != &kPcdServicePpi && P != &kPcdInfoServicePpi)) && !Pei_->Locate(*P)) throw std::runtime_error("a module PPI is not installed after boot:\n" + Log_);
}

void Platform::PlantCode() {
  Bytes Code(kCodeSize, 0xCC);  // int3 between the stubs
  for (unsigned H = 0; H < kMaxHandlers; ++H) {
    const uint32_t At = 4 * H;
    Code[At] = 0x31, Code[At + 1] = 0xC0, Code[At + 2] = 0xC3;  // xor eax, eax; ret
  }
  for (unsigned C = 0; C < kMaxCallbacks; ++C) Code[0x1000 + 4 * C] = 0xC3;  // ret
  CodeBase_ = Pei_->PlantCode(Code, kCodeName);
}

void Platform::AddForeignHobs(unsigned Count, ForeignHobKind Kind) {
  // Before any module runs, so that they lie in front of the modules' HOBs.
  Guid Name = emu::GuidFromPi(kForeignHobGuid);
  if (Kind == ForeignHobKind::NearMissFirst || Kind == ForeignHobKind::NearMissLast) {
    Name = emu::GuidFromPi(PCD_DB_HOB_GUID);
    Name[Kind == ForeignHobKind::NearMissFirst ? 0 : Name.size() - 1] ^= 0x01;
  }
  const bool Extension = Kind != ForeignHobKind::OtherType;
  const uint16_t Type = Extension ? EFI_HOB_TYPE_GUID_EXTENSION : EFI_HOB_TYPE_MEMORY_ALLOCATION;
  const uint16_t Length = Extension ? kForeignGuidHobLength : kForeignAllocationHobLength;
  for (unsigned I = 0; I < Count; ++I) {
    const auto At = Pei_->AddHob(Type, Length);
    if (!At) throw std::runtime_error("no room for foreign HOB " + std::to_string(I));
    if (Extension) Cpu().Write(*At + offsetof(EFI_HOB_GUID_TYPE, Name), Name.data(), Name.size());
  }
}

unsigned Platform::DatabaseHobIndex() const {
  const auto List = Pei_->Hobs();
  const Guid Name = emu::GuidFromPi(PCD_DB_HOB_GUID);
  for (unsigned I = 0; I < List.size(); ++I)
    if (List[I].Type == EFI_HOB_TYPE_GUID_EXTENSION && List[I].Name == Name) return I;
  throw std::runtime_error("no database HOB after boot");
}

Cost Platform::Call(const Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args) {
  const emu::CallOutcome R = Pei_->CallPpi(Ppi, Slot, Args);
  if (!R.Completed) throw std::runtime_error("measured call faulted:\n" + R.Fault);
  Cost C;
  C.Instructions = R.Stats.Instructions;
  const auto Planted = R.InstructionsByImage.find(kCodeName);
  C.Net = R.Stats.Instructions - (Planted == R.InstructionsByImage.end() ? 0 : Planted->second);
  C.PeakStack = R.Stats.PeakStack;
  static_cast<emu::CallResult&>(C) = R;
  return C;
}

}  // namespace bench
