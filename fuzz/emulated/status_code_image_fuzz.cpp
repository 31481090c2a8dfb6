// Fuzz target: the status-code module's built image, booted in the emulator,
// under arbitrary sequences of Register, Unregister and reports (through the
// foundation's ReportStatusCode, which jumps to the module's progress-code
// PPI), with handlers (guest actors) that register, unregister and report
// again while a report is being handed out, HOBs of other kinds placed
// between the tables, and the n-th HOB creation failing. The image runs its
// own hand-scheduled hand-out of a report, table search included.
//
// The same model of the tables as the host target's runs in lockstep: every
// status against the model's, the table HOBs against the model's after
// every operation and inside every handler, and every handler call against
// the next occupied slot of the model's walk; every call must return
// without a guest fault.
//
// Built twice from this source: status_code_image_fuzz on the IA-32 image,
// status_code_image_fuzz_x64 (PEI_FUZZ_X64) on the X64 image, with the
// layouts of each width; both read the same corpus.
//
// Input: the fault plan (1 byte), the image form (1 byte), the handler plans
// (a count, then handler and action pairs), then the operations.
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "fv_format/fv_format.h"
#include "emulator/guest_layout.h"
#include "emulator/guest_width.h"
#include "emulator/pei_foundation.h"
#include "fuzz/emulated/fuzz_width.h"
#include "fuzz/emulated/guest_actors.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/handler_table_model.h"
#include "host_pi/file_io.h"
#include "host_pi/service_slots.h"
#include "pi/ffs_section.h"
#include "pi/hob.h"
#include "pi/ppi/status_code.h"
#include "pi/status_code.h"
#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table_format.h"

namespace {

using handler_model::kEmpty;
using handler_model::Model;

using emu_fuzz::GuestStatus;
using emu_fuzz::ResultStatus;
constexpr emu::GuestWidth kWidth = emu_fuzz::kFuzzWidth;
constexpr const char* kTargetName = emu_fuzz::kFuzzX64 ? "status_code_image_fuzz_x64" : "status_code_image_fuzz";
constexpr uint32_t kWord = emu::WordBytes(kWidth);
constexpr uint32_t kHandlers = 160;
constexpr uint32_t kMaxNestedReports = 24;
constexpr uint32_t kMaxDepth = 4;
constexpr uint32_t kSlots = RscHandlerSlotsOffset(kWord);
constexpr uint32_t kTableLength = kSlots + kWord * handler_model::kSlotsPerTable;
constexpr EFI_GUID kFileName = {0x2E6B1C90, 0x7A44, 0x4D1F, {0x8B, 0x35, 0x61, 0xC2, 0x0F, 0x9A, 0x4E, 0x17}};
constexpr const EFI_GUID& kTableHob = RSC_HANDLER_TABLE_HOB_GUID;
constexpr uint32_t kActorData = 0x00300000;  // the actors' argument lists
constexpr uint32_t kReportData = 0x00310000; // the records reports carry
constexpr uint32_t kReportStatusCodeWord = PEI_SERVICE_WORD(ReportStatusCode);

// Report data in guest memory: another record type, a pointer-style debug
// record that converts, and one whose arguments overflow the record.
constexpr uint32_t kOther = kReportData, kFits = kReportData + 0x40, kOverflows = kReportData + 0x80,
                   kArgs = kReportData + 0x100, kFitsText = kReportData + 0x200, kOverflowText = kReportData + 0x280;

enum class Action : uint8_t { None, Register, Unregister, UnregisterSelf, Report, RegisterThenUnregister, Count };
struct HandlerPlan {
  Action Act = Action::None;
  uint32_t Other = 0;
};

struct Walk : handler_model::Walk {
  uint32_t Data = 0;
  bool Converted = false;
};

const emu::Bytes& Image() {
  static const emu::Bytes I = emu::ReadFileBytes(std::string(PEI_IMAGE_DIR) + "/status_code_dispatch_pei.efi");
  return I;
}

struct Run {
  std::unique_ptr<emu::PeiFoundation> Pei;
  std::unique_ptr<emu_fuzz::GuestActors> Actors;
  Model M;
  std::vector<Walk> Walks;
  std::array<HandlerPlan, kHandlers> Plans{};
  uint32_t NestedReports = 0;
  uint32_t Register = 0, Unregister = 0, ReportStatusCode = 0;  // guest functions

  emu::Cpu& Cpu() { return Pei->Machine(); }
  uint32_t Handler(uint32_t N) const { return Actors->Address(N); }

  void CheckTables() {
    std::vector<emu::HobView> Tables;
    for (const auto& H : Pei->Hobs())
      if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Name == emu::GuidFromPi(kTableHob) && H.Length >= kTableLength)
        Tables.push_back(H);
    FUZZ_CHECK(Tables.size() == M.Tables.size(), "handler-table HOBs differ from the model");
    for (size_t T = 0; T < Tables.size(); ++T) {
      // The foundation rounds HOB lengths up to a multiple of 8.
      FUZZ_CHECK(Tables[T].Length == (kTableLength + 7) / 8 * 8, "table HOB length");
      const auto& MT = M.Tables[T];
      FUZZ_CHECK(Cpu().Read32(Tables[T].Address + RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET) == MT.Count,
                 "EntryCount differs from the model");
      for (uint32_t I = 0; I < MT.Count; ++I) {
        const uint64_t Want = MT.Slots[I] == kEmpty ? 0 : Handler(uint32_t(MT.Slots[I]));
        FUZZ_CHECK(Cpu().ReadWord(Tables[T].Address + kSlots + kWord * I) == Want, "a slot differs from the model");
      }
    }
    FUZZ_CHECK(Pei->Report().CreateHobCalls == M.CreateCalls, "unexpected CreateHob calls");
  }

  // A call from the host; it must return. Its status, widened from the IA-32 guest's.
  EFI_STATUS Call(uint32_t Function, const std::vector<uint64_t>& Args) {
    const emu::CallOutcome R = Cpu().Call(Function, Args, emu::kTempStackTop, 50'000'000);
    if (!R.Completed) {
      std::fprintf(stderr, "%s\n", R.Fault.c_str());
      FUZZ_CHECK(false, "a call into the image did not return");
    }
    return R.Status;
  }

  // The calls as steps a handler can make too: function, arguments, check.
  emu_fuzz::GuestCall RegisterCall(uint32_t H) {
    return {Register, {Handler(H)}, [this, H](uint32_t Got, uint32_t High) {
              FUZZ_CHECK(ResultStatus(Got, High) == M.Register(int(H)), "Register status differs from the model");
            }};
  }
  emu_fuzz::GuestCall UnregisterCall(uint32_t H) {
    return {Unregister, {Handler(H)}, [this, H](uint32_t Got, uint32_t High) {
              FUZZ_CHECK(ResultStatus(Got, High) == M.Unregister(int(H)), "Unregister status differs from the model");
            }};
  }
  // A report: its walk is pushed when the call is planned and checked when it returns.
  emu_fuzz::GuestCall ReportCall(uint32_t Kind) {
    Walk W;
    EFI_STATUS Expected = EFI_SUCCESS;
    switch (Kind % 4) {
      case 0: W.Data = 0; break;
      case 1: W.Data = kOther; break;
      case 2: W.Data = kFits; W.Converted = true; break;
      default: W.Data = kOverflows; W.NoCalls = true; Expected = EFI_INVALID_PARAMETER; break;
    }
    Walks.push_back(W);
    return {ReportStatusCode, {emu::kServicesPointer, EFI_PROGRESS_CODE, Kind, 0, 0, W.Data},
            [this, Expected](uint32_t Got, uint32_t High) {
              FUZZ_CHECK(ResultStatus(Got, High) == Expected, "report status");
              Walk& Done = Walks.back();
              if (!Done.NoCalls) FUZZ_CHECK(Done.Advance(M) == kEmpty, "a registered handler was not called");
              Walks.pop_back();
            }};
  }
  void Do(const emu_fuzz::GuestCall& C) {
    const uint64_t R = GuestStatus(Call(C.Function, C.Args));
    C.Check(uint32_t(R), uint32_t(R >> 32));
  }

  emu_fuzz::ActorPlan OnHandler(uint32_t N, const std::function<uint32_t(unsigned)>& Arg) {
    FUZZ_CHECK(N < kHandlers, "an actor that is no handler was called");
    FUZZ_CHECK(!Walks.empty(), "a handler called outside a report");
    Walk& W = Walks.back();
    FUZZ_CHECK(!W.NoCalls, "a handler saw a refused report");
    FUZZ_CHECK(W.Advance(M) == int(N), "a handler called that is not the next in the tables");
    FUZZ_CHECK(Arg(0) == emu::kServicesPointer, "PeiServices not passed on");
    const uint32_t Data = Arg(5);
    if (W.Converted) {
      FUZZ_CHECK(Data != 0 && Data != W.Data, "a pointer record reached a handler unconverted");
      uint8_t Type[16];
      Cpu().Read(Data + 4, Type, 16);
      FUZZ_CHECK(std::memcmp(Type, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, 16) == 0, "converted record type");
    } else {
      FUZZ_CHECK(Data == W.Data, "report data not passed on as received");
    }
    CheckTables();
    emu_fuzz::ActorPlan P;
    // Failures must not stop the walk.
    if (N & 1) P.Return = GuestStatus(EFI_DEVICE_ERROR);
    const HandlerPlan H = Plans[N];
    switch (H.Act) {
      case Action::Register: P.Calls.push_back(RegisterCall(H.Other)); break;
      case Action::Unregister: P.Calls.push_back(UnregisterCall(H.Other)); break;
      case Action::UnregisterSelf: P.Calls.push_back(UnregisterCall(N)); break;
      case Action::RegisterThenUnregister:
        P.Calls.push_back(RegisterCall(H.Other));
        P.Calls.push_back(UnregisterCall(H.Other));
        break;
      case Action::Report:
        if (Walks.size() < kMaxDepth && NestedReports < kMaxNestedReports) {
          ++NestedReports;
          P.Calls.push_back(ReportCall(H.Other));
        }
        break;
      default: break;
    }
    // After each nested call the tables still agree with the model.
    for (auto& C : P.Calls) {
      auto Inner = std::move(C.Check);
      C.Check = [this, Inner](uint32_t Eax, uint32_t Edx) {
        Inner(Eax, Edx);
        CheckTables();
      };
    }
    return P;
  }

  void PlaceReportData() {
    const uint8_t Other[24] = {20, 0, 4, 0, 0x5A, 0x5A};
    Cpu().Write(kOther, Other, sizeof Other);
    for (uint32_t I = 0; I < 32; ++I) Cpu().WriteWord(kArgs + kWord * I, 0x1000 + I);
    const char Fits[] = "%d %a";
    Cpu().Write(kFitsText, Fits, sizeof Fits);
    std::string Over;
    for (int I = 0; I < 25; ++I) Over += "%d";
    Cpu().Write(kOverflowText, Over.c_str(), Over.size() + 1);
    for (const auto& [At, Text] : {std::pair{kFits, kFitsText}, std::pair{kOverflows, kOverflowText}}) {
      // BaseArgs in the record, null: the arguments from VaArgs.
      uint8_t R[48] = {20, 0, uint8_t(DebugPointerBaseArgsSize(kWord)), 0};
      std::memcpy(R + 4, &DEBUG_POINTER_DATA_GUID, 16);
      std::memcpy(R + DebugPointerFormatOffset(kWord), &Text, 4);
      std::memcpy(R + DebugPointerVaArgsOffset(kWord), &kArgs, 4);
      Cpu().Write(At, R, DebugPointerBaseArgsOffset(kWord) + kWord);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  auto R = std::make_unique<Run>();

  // The n-th HOB creation of the boot fails (the first one is the entry's table).
  emu::BootOptions Options;
  Options.Width = kWidth;
  Options.DiscoverMemory = false;
  Options.InstructionLimit = 1'000'000;
  const uint8_t Fault = In.U8();
  if (Fault & 0x80) {
    R->M.FailFrom = 1 + (Fault & 7);
    R->M.FailTimes = 1;
    Options.FailCreateHob = R->M.FailFrom;
  }
  const bool Te = In.Bit();
  const uint32_t Planned = In.U8();
  for (uint32_t K = 0; K < Planned; ++K) {
    const uint32_t H = In.Below(kHandlers);
    R->Plans[H].Act = Action(In.Below(uint32_t(Action::Count)));
    R->Plans[H].Other = In.Below(kHandlers);
  }

  emu::PackFile F;
  F.Name = emu::GuidFromPi(kFileName);
  F.Type = emu::kFileTypePeim;
  F.Sections.push_back({Te ? EFI_SECTION_TE : EFI_SECTION_PE32, Te ? emu::ConvertToTe(Image()) : Image()});
  F.Sections.push_back(emu::UserInterfaceSection("status_code_dispatch_pei"));
  std::string Log;
  R->Pei = std::make_unique<emu::PeiFoundation>(emu::PackVolume({F}), std::vector<emu::Variable>{}, Options,
                                                [&Log](const std::string& S) { Log += S; });
  R->Cpu().Map(kActorData, 0x20000, emu::kPermRead | emu::kPermWrite, "fuzz data");
  R->Actors = std::make_unique<emu_fuzz::GuestActors>(*R->Pei, kHandlers, kActorData);
  R->Actors->OnCall = [&R](uint32_t N, const std::function<uint32_t(unsigned)>& Arg) { return R->OnHandler(N, Arg); };
  R->PlaceReportData();
  const emu::BootReport B = R->Pei->Boot();
  if (B.Faulted) std::fprintf(stderr, "%s\n%s\n", B.Fault.c_str(), Log.c_str());
  FUZZ_CHECK(!B.Faulted && B.Runs.size() == 1 && B.Runs[0].Status == 0, "the image did not start");
  R->M.AddTable();
  const auto Rsc = R->Pei->Locate(emu::GuidFromPi(EFI_PEI_RSC_HANDLER_PPI_GUID));
  FUZZ_CHECK(Rsc.has_value(), "the handler PPI is not installed");
  FUZZ_CHECK(R->Pei->Locate(emu::GuidFromPi(EFI_PEI_PROGRESS_CODE_PPI_GUID)).has_value(),
             "the progress-code PPI is not installed");
  R->Register = uint32_t(
      R->Cpu().ReadWord(Rsc->Interface + emu::PpiSlotOffset(kWidth, PPI_FUNCTION_WORD(EFI_PEI_RSC_HANDLER_PPI, Register))));
  R->Unregister = uint32_t(R->Cpu().ReadWord(
      Rsc->Interface + emu::PpiSlotOffset(kWidth, PPI_FUNCTION_WORD(EFI_PEI_RSC_HANDLER_PPI, Unregister))));
  R->ReportStatusCode =
      uint32_t(R->Cpu().ReadWord(emu::kServicesTable + emu::ServiceSlotOffset(kWidth, kReportStatusCodeWord)));
  R->CheckTables();

  for (uint32_t Step = 0; Step < 256 && !In.Empty(); ++Step) {
    const uint8_t Op = In.U8();
    switch (Op % 8) {
      case 0:
      case 1: R->Do(R->RegisterCall(In.Below(kHandlers))); break;
      case 2: {  // a run of registrations, to fill tables quickly
        const uint32_t From = In.Below(kHandlers), N = In.Below(80);
        for (uint32_t K = 0; K < N; ++K) R->Do(R->RegisterCall((From + K) % kHandlers));
        break;
      }
      case 3: R->Do(R->UnregisterCall(In.Below(kHandlers))); break;
      case 4:
      case 5: R->Do(R->ReportCall(In.U8())); break;
      case 6:  // null handlers are refused
        FUZZ_CHECK(R->Call(R->Register, {0}) == EFI_INVALID_PARAMETER, "Register(null)");
        FUZZ_CHECK(R->Call(R->Unregister, {0}) == EFI_INVALID_PARAMETER, "Unregister(null)");
        break;
      default: {  // a HOB the walk must pass over, 8-byte multiples as the foundation makes them
        const uint8_t Kind = In.U8(), Pick = In.U8();
        const uint16_t Length = uint16_t(24 + 8 * (Pick % ((kTableLength - 24) / 8)));
        const auto At = R->Pei->AddHob((Kind & 1) ? EFI_HOB_TYPE_MEMORY_ALLOCATION : EFI_HOB_TYPE_GUID_EXTENSION, Length);
        if (!At || (Kind & 1)) break;
        // A name one bit off the table's (in any of its four words), or the
        // table name on a HOB too short to be a table, holding what looks
        // like EntryCount 1 with slot 0 a handler.
        EFI_GUID Name = kTableHob;
        if (Kind & 2) reinterpret_cast<uint8_t*>(&Name)[Kind >> 4] ^= uint8_t(1 << (Pick & 7));
        R->Cpu().Write(*At + 8, &Name, 16);
        if (Length >= kSlots + kWord) {
          R->Cpu().Write32(*At + RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET, 1);
          R->Cpu().WriteWord(*At + kSlots, R->Handler(0));
        }
        break;
      }
    }
    R->CheckTables();
  }
  return 0;
}
