// Fault injection on the sample platform: one boot for every CreateHob call
// of a normal boot, failing that call, and one boot for every AllocatePool
// call, failing that call, on the IA-32 images and on the X64 ones (the same
// sources, the same rules). Every boot must end without a guest fault, and
// what each module then decided is checked against the normal boot and the
// modules' rules:
//   - a failed database or notification-table HOB: the PCD module returns
//     EFI_OUT_OF_RESOURCES and publishes nothing; its start from memory finds
//     nothing to re-install; the demo says the service is not available;
//   - a failed handler-table HOB at the status-code module's start: it still
//     succeeds and publishes both PPIs; the console's registration creates the
//     table and the demo's output is the normal boot's;
//   - a failed pool allocation inside a name query: the query still succeeds,
//     the demo prints "name null" for exactly that line;
//   - a failed pool allocation inside a variable-backed read: the read
//     returns what the token's default area holds (the database default when
//     the variable was never read into it before, else the earlier copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host_pi/file_io.h"
#include "pi/status.h"
#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "host_fv/ppi_names.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/status_code.h"
#include "pi/pcd_info.h"
#include "sample_platform/sample_database.h"
#include "sample_platform/sample_ids.h"
#include "sample_platform/tests/sample_volume.h"

namespace {

using namespace emu;
using namespace sample_test;

// The name of the status-code module's handler-table HOBs.
const Guid kHandlerTableHob = *ParseGuid("E701458C-4900-4CA5-B772-3D37949F7927");

struct Boot {
  BootReport Report;
  std::string Log;
  std::vector<ObservedCall> Calls;  // in start order
  std::vector<std::string> Demo;    // "demo: " lines
  bool PcdPpis[4] = {};             // located after the boot
  bool StatusPpis[2] = {};
  unsigned HandlerTables = 0, PcdDbHobs = 0, NotifyHobs = 0;
};

const Guid kPcdPpis[4] = {GuidFromPi(PCD_SERVICE_PPI_GUID), GuidFromPi(EFI_PEI_PCD_PPI_GUID),
                          GuidFromPi(PCD_INFO_SERVICE_PPI_GUID), GuidFromPi(EFI_GET_PCD_INFO_PPI_GUID)};

bool Starts(const std::string& S, const std::string& Prefix) { return S.compare(0, Prefix.size(), Prefix) == 0; }

Boot BootAt(BootOptions Options, GuestWidth W) {
  Boot B;
  std::vector<Variable> Vars =
      ParseVariableFile(ReadFileText(std::string(SAMPLE_SOURCE_DIR) + "/variables.txt"), "variables.txt");
  Options.Width = W;
  PeiFoundation Pei(SampleVolume(W), std::move(Vars), Options, [&B](const std::string& S) { B.Log += S; });
  B.Report = Pei.Boot();
  B.Calls = B.Report.Calls;
  std::stable_sort(B.Calls.begin(), B.Calls.end(),
                   [](const ObservedCall& A, const ObservedCall& C) { return A.Sequence < C.Sequence; });
  std::istringstream In(B.Log);
  for (std::string L; std::getline(In, L);)
    if (Starts(L, "demo: ")) B.Demo.push_back(L);
  for (int I = 0; I < 4; ++I) B.PcdPpis[I] = Pei.Locate(kPcdPpis[I]).has_value();
  B.StatusPpis[0] = Pei.Locate(GuidFromPi(EFI_PEI_RSC_HANDLER_PPI_GUID)).has_value();
  B.StatusPpis[1] = Pei.Locate(kProgressCodePpi).has_value();
  for (const auto& H : Pei.Hobs()) {
    if (H.Type != 4) continue;
    B.HandlerTables += H.Name == kHandlerTableHob;
    B.PcdDbHobs += H.Name == GuidFromPi(PCD_DB_HOB_GUID);
    B.NotifyHobs += H.Name == GuidFromPi(PCD_MODULE_FILE_GUID);
  }
  return B;
}

const ModuleRun* RunOf(const Boot& B, const std::string& Module, const std::string& From) {
  for (const auto& R : B.Report.Runs)
    if (R.Module == Module && R.From == From) return &R;
  return nullptr;
}

const ServiceCall& TheInjected(const Boot& B) {
  const ServiceCall* Found = nullptr;
  unsigned N = 0;
  for (const auto& C : B.Report.HobAndPoolCalls)
    if (C.Injected) {
      Found = &C;
      ++N;
    }
  EXPECT_EQ(N, 1u) << "exactly one call is failed";
  static const ServiceCall None;
  return Found ? *Found : None;
}

// The common outcome of every injected boot.
void ExpectSurvived(const Boot& B, const ServiceCall& F, const std::string& Service, uint32_t N) {
  EXPECT_FALSE(B.Report.Faulted) << B.Report.Fault;
  EXPECT_EQ(B.Report.Fault, "");
  EXPECT_EQ(F.Service, Service);
  EXPECT_EQ(F.Number, N);
  EXPECT_EQ(F.Status, EFI_OUT_OF_RESOURCES);
  std::string Line = "fault injection: " + Service + " call " + std::to_string(N) + " from " + F.Caller;
  if (!F.Inside.empty()) Line += " (inside " + F.Inside + ")";
  Line += " fails with EFI_OUT_OF_RESOURCES\n";
  EXPECT_NE(B.Log.find(Line), std::string::npos) << Line;
  EXPECT_TRUE(B.Report.NotDispatched.empty());
}

// The normal boot of each width, booted once for all the cases of that width.
class FaultInjection : public ::testing::TestWithParam<GuestWidth> {
 protected:
  static void TearDownTestSuite() {
    for (Boot*& B : Normal_) {
      delete B;
      B = nullptr;
    }
  }
  void SetUp() override {
    std::string Missing;
    for (const char* F : {"pcd_service_pei.efi", "status_code_dispatch_pei.efi", "sample_platform/sample_console_pei.efi",
                          "sample_platform/sample_demo_pei.efi"})
      if (!std::filesystem::exists(Image(F, W))) Missing += Image(F, W) + " ";
    if (!Missing.empty()) GTEST_FAIL() << "missing images (build the target flavour): " << Missing;
    Boot*& Normal = Normal_[W == GuestWidth::X64];
    if (!Normal) Normal = new Boot(BootAt({}, W));
    ASSERT_FALSE(Normal->Report.Faulted) << Normal->Report.Fault;
  }
  const Boot& NormalBoot() const { return *Normal_[W == GuestWidth::X64]; }
  Boot BootWith(BootOptions Options) const { return BootAt(Options, W); }
  const GuestWidth W = GetParam();
  static Boot* Normal_[2];
};
Boot* FaultInjection::Normal_[2] = {};

TEST_P(FaultInjection, NormalBootCountsTheCalls) {
  const Boot& N = NormalBoot();
  // Database, notification table, first handler table.
  ASSERT_GE(N.Report.CreateHobCalls, 3u);
  ASSERT_GE(N.Report.AllocatePoolCalls, 1u);
  EXPECT_EQ(N.Report.HobAndPoolCalls.size(), N.Report.CreateHobCalls + N.Report.AllocatePoolCalls);
  for (const auto& C : N.Report.HobAndPoolCalls) {
    EXPECT_FALSE(C.Injected);
    EXPECT_EQ(C.Status, EFI_SUCCESS) << C.Service << " " << C.Number;
  }
  EXPECT_NE(N.Log.find("  service calls: CreateHob " + std::to_string(N.Report.CreateHobCalls) + ", AllocatePool " +
                       std::to_string(N.Report.AllocatePoolCalls) + "\n"),
            std::string::npos);
  for (bool P : N.PcdPpis) EXPECT_TRUE(P);
  EXPECT_EQ(N.PcdDbHobs, 1u);
  EXPECT_EQ(N.NotifyHobs, 1u);
  EXPECT_EQ(N.HandlerTables, 1u);
  std::cout << "CreateHob calls " << N.Report.CreateHobCalls << ", AllocatePool calls " << N.Report.AllocatePoolCalls
            << "\n";
}

TEST_P(FaultInjection, EveryCreateHobCallFails) {
  const Boot& Normal = NormalBoot();
  for (uint32_t N = 1; N <= Normal.Report.CreateHobCalls; ++N) {
    SCOPED_TRACE("failing CreateHob call " + std::to_string(N));
    BootOptions O;
    O.FailCreateHob = N;
    const Boot B = BootWith(O);
    const ServiceCall& F = TheInjected(B);
    ExpectSurvived(B, F, "CreateHob", N);
    // The calls before the failed one are the normal boot's.
    ASSERT_GE(B.Report.HobAndPoolCalls.size(), 1u);
    const ServiceCall& Same = Normal.Report.HobAndPoolCalls[&F - B.Report.HobAndPoolCalls.data()];
    EXPECT_EQ(F.Caller, Same.Caller);
    // The PCD module's HOBs that exist are those of its calls that succeeded,
    // in the order database, notification table.
    std::vector<EFI_STATUS> PcdStatuses;
    for (const auto& C : B.Report.HobAndPoolCalls)
      if (C.Service == "CreateHob" && Starts(C.Caller, "pcd_service_pei")) PcdStatuses.push_back(C.Status);
    ASSERT_FALSE(PcdStatuses.empty());
    EXPECT_EQ(B.PcdDbHobs, PcdStatuses[0] == EFI_SUCCESS ? 1u : 0u);
    EXPECT_EQ(B.NotifyHobs, PcdStatuses.size() > 1 && PcdStatuses[1] == EFI_SUCCESS ? 1u : 0u);

    if (Starts(F.Caller, "pcd_service_pei")) {
      // Nothing is published; the first start reports the failure.
      const ModuleRun* Flash = RunOf(B, "pcd_service_pei", "flash");
      ASSERT_NE(Flash, nullptr);
      EXPECT_EQ(Flash->Status, EFI_OUT_OF_RESOURCES);
      EXPECT_NE(B.Log.find("pcd_service_pei returned EFI_OUT_OF_RESOURCES ("), std::string::npos);
      for (bool P : B.PcdPpis) EXPECT_FALSE(P);
      EXPECT_EQ(B.Log.find("PPI installed: PCD_SERVICE_PPI"), std::string::npos);
      // A second failed build after the first: the database HOB stays behind
      // unused, but nothing else is created.
      EXPECT_EQ(PcdStatuses.back(), EFI_OUT_OF_RESOURCES);
      // Its first start failed, so it is not started again from memory.
      EXPECT_EQ(RunOf(B, "pcd_service_pei", "memory"), nullptr);
      EXPECT_NE(B.Log.find("Not shadowing pcd_service_pei: its start from flash returned EFI_OUT_OF_RESOURCES\n"),
                std::string::npos);
      EXPECT_EQ(B.Log.find("Loading pcd_service_pei"), std::string::npos);
      EXPECT_EQ(B.Log.find("PPI re-installed: PCD_SERVICE_PPI"), std::string::npos);
      // The demo says why it shows nothing; its start failed as well, so it
      // runs from flash only.
      std::vector<std::string> Expected;
      for (const char* P : {"PCD_SERVICE_PPI", "EFI_PEI_PCD_PPI", "PCD_INFO_SERVICE_PPI", "EFI_GET_PCD_INFO_PPI"})
        Expected.push_back(std::string("demo: ") + P + " not available (LocatePpi = EFI_NOT_FOUND)");
      Expected.push_back("demo: started from flash without the PCD service; nothing to show");
      EXPECT_EQ(B.Demo, Expected);
      EXPECT_EQ(RunOf(B, "sample_demo_pei", "flash")->Status, EFI_NOT_FOUND);
      EXPECT_EQ(RunOf(B, "sample_demo_pei", "memory"), nullptr);
      // The status-code side is untouched.
      EXPECT_EQ(B.HandlerTables, 1u);
    } else if (Starts(F.Caller, "status_code_dispatch_pei")) {
      const bool AtStart = F.Inside.empty();
      // Start-up goes on without a table and publishes both PPIs.
      const ModuleRun* Start = RunOf(B, "status_code_dispatch_pei", "flash");
      ASSERT_NE(Start, nullptr);
      EXPECT_EQ(Start->Status, EFI_SUCCESS);
      EXPECT_TRUE(B.StatusPpis[0]);
      EXPECT_TRUE(B.StatusPpis[1]);
      if (AtStart) {
        // The console's Register made the first table: the next CreateHob
        // call comes from inside Register and succeeds.
        const ServiceCall& Next = *(&F + 1);
        EXPECT_EQ(Next.Service, "CreateHob");
        EXPECT_EQ(Next.Inside, "EFI_PEI_RSC_HANDLER_PPI.Register");
        EXPECT_EQ(Next.Status, EFI_SUCCESS);
      }
      EXPECT_EQ(B.HandlerTables, 1u);
      EXPECT_NE(B.Log.find("console: status-code handler registered at "), std::string::npos);
      // Everything the demo prints still arrives.
      EXPECT_EQ(B.Demo, Normal.Demo);
      for (bool P : B.PcdPpis) EXPECT_TRUE(P);
    } else {
      ADD_FAILURE() << "CreateHob from an unexpected module: " << F.Caller;
    }
  }
}

// The value a variable-backed token's default area starts with: the
// database description's value of the token with that space token number.
std::optional<uint64_t> HiiDefault(uint32_t SpaceToken) {
  const auto Db = SampleDatabase();
  for (const auto& T : Db.Tokens) {
    if (T.SpaceToken != SpaceToken || T.Storage != STORAGE_HII) continue;
    uint64_t V = 0;
    for (size_t I = 0; I < T.Value.size() && I < 8; ++I) V |= uint64_t(T.Value[I]) << (8 * I);
    return V;
  }
  return std::nullopt;
}

bool InHobs(uint64_t Address) { return Address >= kHobBase && Address < kHobLimit; }

// The calls in start order without those nested inside Calls[Index].
std::vector<ObservedCall> WithoutNested(const std::vector<ObservedCall>& Calls, size_t Index) {
  std::vector<ObservedCall> Out(Calls.begin(), Calls.begin() + Index + 1);
  size_t I = Index + 1;
  while (I < Calls.size() && Calls[I].Depth > Calls[Index].Depth) ++I;
  Out.insert(Out.end(), Calls.begin() + I, Calls.end());
  return Out;
}

bool IsNameQuery(const std::string& Call) {
  return Call == "PCD_INFO_SERVICE_PPI.GetInfo" || Call == "PCD_INFO_SERVICE_PPI.GetInfoInSpace" ||
         Call == "EFI_GET_PCD_INFO_PPI.GetInfo";
}

// A demo line that prints a name: "local token", "space" or "token" lines.
bool IsNameLine(const std::string& L) {
  return Starts(L, "demo: local token ") || Starts(L, "demo: space ") || Starts(L, "demo:   token ");
}

// The name line as the demo prints it when the name is null: the name is
// word 4 of a "local token" line ("demo: local token N NAME type T size S")
// and word 3 of a "space" or "token" line.
std::string WithNullName(const std::string& L) {
  const unsigned NameWord = Starts(L, "demo: local token ") ? 4 : 3;
  size_t At = 0;
  for (unsigned W = 0; W < NameWord; ++W) {
    At = L.find_first_not_of(' ', At);
    At = L.find(' ', At);
  }
  At = L.find_first_not_of(' ', At);
  const size_t End = std::min(L.find(' ', At), L.size());
  return L.substr(0, At) + "name null" + L.substr(End);
}

TEST_P(FaultInjection, EveryAllocatePoolCallFails) {
  const Boot& Normal = NormalBoot();
  for (uint32_t N = 1; N <= Normal.Report.AllocatePoolCalls; ++N) {
    SCOPED_TRACE("failing AllocatePool call " + std::to_string(N));
    BootOptions O;
    O.FailAllocatePool = N;
    const Boot B = BootWith(O);
    const ServiceCall& F = TheInjected(B);
    ExpectSurvived(B, F, "AllocatePool", N);
    EXPECT_TRUE(Starts(F.Caller, "pcd_service_pei")) << F.Caller;
    ASSERT_FALSE(F.Inside.empty()) << "pool is taken only inside PCD services";
    // Nothing else changes: the same PPIs, HOB kinds and module results.
    for (bool P : B.PcdPpis) EXPECT_TRUE(P);
    ASSERT_EQ(B.Report.Runs.size(), Normal.Report.Runs.size());
    for (size_t I = 0; I < B.Report.Runs.size(); ++I) EXPECT_EQ(B.Report.Runs[I].Status, Normal.Report.Runs[I].Status);
    // The demo makes the same calls with the same arguments; only the call
    // that met the failure may answer differently, and what it calls itself
    // after the failure (a variable read it gives up) may differ.
    size_t FailedIndex = B.Calls.size();
    for (size_t I = 0; I < B.Calls.size(); ++I)
      if (B.Calls[I].Sequence == F.InsideSequence) FailedIndex = I;
    ASSERT_LT(FailedIndex, B.Calls.size());
    const std::vector<ObservedCall> Got = WithoutNested(B.Calls, FailedIndex);
    const std::vector<ObservedCall> Want = WithoutNested(Normal.Calls, FailedIndex);
    ASSERT_EQ(Got.size(), Want.size());
    const ObservedCall* Failed = &Got[FailedIndex];
    for (size_t I = 0; I < Got.size(); ++I) {
      EXPECT_EQ(Got[I].Name, Want[I].Name);
      // Pool buffers handed on after the failure lie one allocation lower.
      ASSERT_EQ(Got[I].Args.size(), Want[I].Args.size());
      for (size_t A = 0; A < Got[I].Args.size(); ++A) {
        if (I > FailedIndex && InHobs(Got[I].Args[A]) && InHobs(Want[I].Args[A])) continue;
        EXPECT_EQ(Got[I].Args[A], Want[I].Args[A]) << Got[I].Name << " argument " << A;
      }
      if (I != FailedIndex && Got[I].Name.find("ReportStatusCode") == std::string::npos &&
          !IsNameQuery(Got[I].Name)) {
        EXPECT_EQ(Got[I].Word, Want[I].Word) << Got[I].Name;
      }
    }
    ASSERT_NE(Failed, nullptr);
    EXPECT_EQ(Failed->Name, F.Inside);
    ASSERT_EQ(B.Demo.size(), Normal.Demo.size());
    std::vector<size_t> Differ;
    for (size_t I = 0; I < B.Demo.size(); ++I)
      if (B.Demo[I] != Normal.Demo[I]) Differ.push_back(I);

    if (IsNameQuery(F.Inside)) {
      // The query still succeeds; only its name is missing.
      EXPECT_EQ(Failed->Status, EFI_SUCCESS);
      // The k-th name query of the boot prints the k-th name line.
      size_t K = 0;
      for (size_t I = 0; I < FailedIndex; ++I) K += IsNameQuery(Got[I].Name);
      std::vector<size_t> NameLines;
      for (size_t I = 0; I < Normal.Demo.size(); ++I)
        if (IsNameLine(Normal.Demo[I])) NameLines.push_back(I);
      ASSERT_LT(K, NameLines.size());
      ASSERT_EQ(Differ.size(), 1u);
      EXPECT_EQ(Differ[0], NameLines[K]);
      EXPECT_EQ(B.Demo[Differ[0]], WithNullName(Normal.Demo[Differ[0]]));
      EXPECT_NE(B.Demo[Differ[0]].find(" name null"), std::string::npos);
    } else {
      // A variable-backed read without its buffer answers from the token's
      // default area: the database default if the variable was never read
      // into it before, else the earlier copy (the normal answer).
      ASSERT_GE(Failed->Args.size(), 2u) << F.Inside;
      const auto Default = HiiDefault(Failed->Args[1]);
      ASSERT_TRUE(Default.has_value()) << F.Inside << " of token " << Failed->Args[1] << " is not variable-backed";
      bool ReadBefore = false;
      for (size_t I = 0; I < FailedIndex; ++I)
        ReadBefore |= Got[I].Args.size() >= 2 && Got[I].Args[1] == Failed->Args[1] &&
                      Got[I].Name.find(".Get") != std::string::npos && !IsNameQuery(Got[I].Name);
      const uint32_t Expected = ReadBefore ? uint32_t(Want[FailedIndex].Word) : uint32_t(*Default);
      const uint32_t Width = Failed->Name.find("Get8") != std::string::npos    ? 0xFF
                             : Failed->Name.find("Get16") != std::string::npos ? 0xFFFF
                                                                               : 0xFFFFFFFF;
      EXPECT_EQ(Failed->Word & Width, Expected & Width) << F.Inside;
      EXPECT_EQ(Differ.size(), (Failed->Word & Width) == (Want[FailedIndex].Word & Width) ? 0u : 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FaultInjection, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

}  // namespace
