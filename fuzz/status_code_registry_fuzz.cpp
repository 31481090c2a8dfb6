// Fuzz target: the status-code handler registry and report dispatch under
// arbitrary sequences of Register, Unregister and reports, with handlers that
// register, unregister and report again while a report is being dispatched,
// HOBs of other kinds placed between the tables (GUID-extension HOBs too
// short for a name among them), HOB creation failing from a chosen call on,
// and GetHobList failing for chosen calls (no list delivered).
//
// A model of the tables runs in lockstep with the module: every status is
// compared with the model's, the tables in the HOB list are compared with the
// model's after every operation, and every handler call during a report is
// matched against the next occupied slot of the model's walk, so a handler
// that is lost, called twice or called out of order ends the run.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fake_pei/fake_pei.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/handler_table_model.h"
#include "pi/ppi/status_code.h"
#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/services.h"

namespace {

using handler_model::kEmpty;
using handler_model::Model;
using handler_model::ModelTable;
// A report's walk with the data it carries.
struct Walk : handler_model::Walk {
  const EFI_STATUS_CODE_DATA* Data = nullptr;
  bool Converted = false;  // handlers get the converted record, not Data
};

constexpr const char* kTargetName = "status_code_registry_fuzz";
constexpr int kHandlers = 200;
constexpr uint32_t kMaxNestedReports = 24;
constexpr uint32_t kMaxDepth = 4;

// What a handler does each time it is called.
enum class Action : uint8_t { None, Register, Unregister, UnregisterSelf, Report, RegisterThenUnregister, Count };
struct HandlerPlan {
  Action Act = Action::None;
  int Other = 0;
};

struct Run {
  fake_pei::FakePei* Pei = nullptr;
  const EFI_PEI_RSC_HANDLER_PPI* Rsc = nullptr;
  Model M;
  std::vector<Walk> Walks;
  std::array<HandlerPlan, kHandlers> Plans{};
  std::array<uint32_t, kHandlers> Calls{};
  uint32_t NestedReports = 0;
};
Run* gRun = nullptr;

template <int N>
EFI_STATUS EFIAPI Handler(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                          const EFI_GUID*, const EFI_STATUS_CODE_DATA*);
template <size_t... I>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(I)> MakeHandlers(std::index_sequence<I...>) {
  return {&Handler<int(I)>...};
}
constexpr auto kHandlerTable = MakeHandlers(std::make_index_sequence<kHandlers>());

void CheckTables(Run& R) {
  // HOBs of the table name that the run itself placed are shorter than a table.
  std::vector<UINT8*> Hobs;
  for (UINT8* H : R.Pei->HobsNamed(RSC_HANDLER_TABLE_HOB_GUID)) {
    if ((fake_pei::Le32(H) >> 16) >= RSC_HANDLER_TABLE_HOB_LENGTH) Hobs.push_back(H);
  }
  FUZZ_CHECK(Hobs.size() == R.M.Tables.size(), "handler-table HOBs differ from the model");
  for (size_t T = 0; T < Hobs.size(); ++T) {
    const UINT8* H = Hobs[T];
    FUZZ_CHECK(fake_pei::Le32(H) >> 16 == RSC_HANDLER_TABLE_HOB_LENGTH, "table HOB length");
    const ModelTable& MT = R.M.Tables[T];
    FUZZ_CHECK(fake_pei::Le32(H + 24) == MT.Count, "EntryCount differs from the model");
    for (uint32_t I = 0; I < MT.Count; ++I) {
      const UINT32 Held = fake_pei::Le32(H + 28 + 4 * I);
      const UINT32 Want = MT.Slots[I] == kEmpty ? 0 : UINT32(UINTN(kHandlerTable[MT.Slots[I]]));
      FUZZ_CHECK(Held == Want, "a slot differs from the model");
    }
  }
  FUZZ_CHECK(R.Pei->Calls(fake_pei::Service::CreateHob) == R.M.CreateCalls, "unexpected CreateHob calls");
  FUZZ_CHECK(R.Pei->Calls(fake_pei::Service::GetHobList) == R.M.ListCalls, "unexpected GetHobList calls");
  FUZZ_CHECK(R.Pei->HobGuardIntact(), "bytes behind the HOB list were written");
}

EFI_STATUS DoRegister(Run& R, int H) {
  const EFI_STATUS Got = R.Rsc->Register(kHandlerTable[H]);
  FUZZ_CHECK(Got == R.M.Register(H), "Register status differs from the model");
  return Got;
}
void DoUnregister(Run& R, int H) {
  FUZZ_CHECK(R.Rsc->Unregister(kHandlerTable[H]) == R.M.Unregister(H), "Unregister status differs from the model");
}

// Report data: none, a record of another type, a pointer-style debug record
// that converts, or one whose arguments overflow the record.
struct ReportData {
  UINT8 Other[24] = {20, 0, 4, 0, 0x5A, 0x5A};
  DEBUG_POINTER_RECORD Fits{};
  DEBUG_POINTER_RECORD Overflows{};
  UINT32 Args[32] = {};
  char FitsText[8] = "%d %a";
  char OverflowText[80] = {};
  ReportData() {
    for (UINT32 I = 0; I < 32; ++I) Args[I] = 0x1000 + I;
    for (int I = 0; I < 25; ++I) std::memcpy(OverflowText + 2 * I, "%d", 2);
    for (DEBUG_POINTER_RECORD* D : {&Fits, &Overflows}) {
      D->Header = {20, 16, DEBUG_POINTER_DATA_GUID};
      D->VaArgs = UINT32(UINTN(Args));
    }
    Fits.Format = UINT32(UINTN(FitsText));
    Overflows.Format = UINT32(UINTN(OverflowText));
  }
};
ReportData* gData = nullptr;

void DoReport(Run& R, uint32_t Kind) {
  Walk W;
  EFI_STATUS Expected = EFI_SUCCESS;
  switch (Kind % 4) {
    case 0: W.Data = nullptr; break;
    case 1: W.Data = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(gData->Other); break;
    case 2: W.Data = &gData->Fits.Header; W.Converted = true; break;
    default: W.Data = &gData->Overflows.Header; W.NoCalls = true; Expected = EFI_INVALID_PARAMETER; break;
  }
  // A report that converts asks for the list once; without one no handler runs.
  if (!W.NoCalls && R.M.NextListFails()) W.NoCalls = true;
  R.Walks.push_back(W);
  const EFI_STATUS Got = R.Pei->Table().ReportStatusCode(R.Pei->Services(), EFI_PROGRESS_CODE, Kind, 0, nullptr,
                                                         W.Data);
  FUZZ_CHECK(Got == Expected, "report status");
  Walk& Done = R.Walks.back();
  if (!Done.NoCalls) FUZZ_CHECK(Done.Advance(R.M) == kEmpty, "a registered handler was not called");
  R.Walks.pop_back();
}

template <int N>
EFI_STATUS EFIAPI Handler(PEI_SERVICES_POINTER Services, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                          const EFI_GUID*, const EFI_STATUS_CODE_DATA* Data) {
  Run& R = *gRun;
  FUZZ_CHECK(!R.Walks.empty(), "a handler called outside a report");
  Walk& W = R.Walks.back();
  FUZZ_CHECK(!W.NoCalls, "a handler saw a refused report");
  FUZZ_CHECK(W.Advance(R.M) == N, "a handler called that is not the next in the tables");
  FUZZ_CHECK(Services == R.Pei->Services(), "PeiServices not passed on");
  if (W.Converted) {
    FUZZ_CHECK(Data != nullptr && Data != W.Data, "a pointer record reached a handler unconverted");
    FUZZ_CHECK(std::memcmp(&Data->Type, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, 16) == 0, "converted record type");
  } else {
    FUZZ_CHECK(Data == W.Data, "report data not passed on as received");
  }
  ++R.Calls[N];

  const HandlerPlan P = R.Plans[N];
  switch (P.Act) {
    case Action::Register: DoRegister(R, P.Other); break;
    case Action::Unregister: DoUnregister(R, P.Other); break;
    case Action::UnregisterSelf: DoUnregister(R, N); break;
    case Action::RegisterThenUnregister:
      DoRegister(R, P.Other);
      DoUnregister(R, P.Other);
      break;
    case Action::Report:
      if (R.Walks.size() < kMaxDepth && R.NestedReports < kMaxNestedReports) {
        ++R.NestedReports;
        DoReport(R, uint32_t(P.Other));
      }
      break;
    default: break;
  }
  CheckTables(R);
  return (N & 1) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  static ReportData Reports;
  gData = &Reports;

  auto R = std::make_unique<Run>();
  fake_pei::FakePei Pei;
  R->Pei = &Pei;
  gRun = R.get();

  // HOB creation failing from call FailFrom on, FailTimes calls long.
  const uint8_t Fault = In.U8();
  if (Fault & 0x80) {
    R->M.FailFrom = 1 + (Fault & 7);
    R->M.FailTimes = 1 + ((Fault >> 3) & 15);
    Pei.Fail(fake_pei::Service::CreateHob, R->M.FailFrom, EFI_OUT_OF_RESOURCES, R->M.FailTimes);
  }
  // What each handler does when called.
  const uint32_t Planned = In.U8();
  for (uint32_t K = 0; K < Planned; ++K) {
    const int H = int(In.Below(kHandlers));
    R->Plans[H].Act = Action(In.Below(uint32_t(Action::Count)));
    R->Plans[H].Other = int(In.Below(kHandlers));
  }

  FUZZ_CHECK(StatusCodeDispatchEntry(nullptr, Pei.Services()) == EFI_SUCCESS, "entry status");
  R->M.AddTable();
  R->Rsc = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(Pei.FindPpi(EFI_PEI_RSC_HANDLER_PPI_GUID));
  FUZZ_CHECK(R->Rsc != nullptr, "the handler PPI is not installed");
  FUZZ_CHECK(Pei.FindPpi(EFI_PEI_PROGRESS_CODE_PPI_GUID) != nullptr, "the progress-code PPI is not installed");
  CheckTables(*R);

  for (uint32_t Step = 0; Step < 256 && !In.Empty(); ++Step) {
    const uint8_t Op = In.U8();
    switch (Op % 8) {
      case 0:
      case 1: DoRegister(*R, int(In.Below(kHandlers))); break;
      case 2: {  // a run of registrations, to fill tables quickly
        const int From = int(In.Below(kHandlers));
        const int N = int(In.Below(80));
        for (int K = 0; K < N; ++K) DoRegister(*R, (From + K) % kHandlers);
        break;
      }
      case 3: DoUnregister(*R, int(In.Below(kHandlers))); break;
      case 4:
      case 5: DoReport(*R, In.U8()); break;
      case 6: {  // null handlers are refused
        FUZZ_CHECK(R->Rsc->Register(nullptr) == EFI_INVALID_PARAMETER, "Register(null)");
        FUZZ_CHECK(R->Rsc->Unregister(nullptr) == EFI_INVALID_PARAMETER, "Unregister(null)");
        break;
      }
      default: {  // a HOB the walk must pass over
        const uint8_t Kind = In.U8();
        const uint8_t Pick = In.U8();
        // HOB lengths are mostly multiples of 8, as the foundation makes them;
        // a HOB with the table name is kept shorter than a table. A
        // GUID-extension HOB of 8 to 23 bytes has no room for a whole name,
        // and an odd one moves the tables behind it off their alignment.
        UINT16 Length = UINT16(24 + 8 * (Pick % ((RSC_HANDLER_TABLE_HOB_LENGTH - 24) / 8)));
        if ((Kind & 0x0C) == 0x0C) Length = UINT16(8 + Pick % 16);
        // GetHobList delivers nothing for a few of the next calls.
        if (Kind & 0x30) {
          const uint32_t Nth = 1 + ((Kind >> 4) & 3), Times = 1 + (Kind >> 6);
          Pei.Fail(fake_pei::Service::GetHobList, Nth, EFI_NOT_FOUND, Times);
          R->M.ListFailFirst = R->M.ListCalls + Nth;
          R->M.ListFailLast = R->M.ListFailFirst + Times - 1;
        }
        if (Kind & 1) {
          Pei.AppendHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, Length);
        } else {
          EFI_GUID Name = RSC_HANDLER_TABLE_HOB_GUID;
          // Another name, or the table name on a HOB too short to be a table.
          if (Kind & 2) Name.Data4[7] ^= 1;
          if (Length < sizeof(EFI_HOB_GUID_TYPE)) {
            Pei.AppendShortGuidHob(Name, Length);  // as much of the name as fits
            break;
          }
          std::vector<UINT8> Bytes(Length - 24u, 0);
          if (Bytes.size() >= 8) {
            Bytes[0] = 1;  // looks like EntryCount 1 with slot 0 a handler
            const UINT32 Bait = UINT32(UINTN(kHandlerTable[0]));
            std::memcpy(Bytes.data() + 4, &Bait, 4);
          }
          Pei.AppendGuidHob(Name, Bytes);
        }
        break;
      }
    }
    CheckTables(*R);
  }
  gRun = nullptr;
  return 0;
}
