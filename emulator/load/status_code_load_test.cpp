// Load on the status-code module: the real image booted on the emulator,
// 1 024 handlers registered into 16 tables of 64, then 100 000 reports made
// by a guest loop while some handlers register and unregister others during
// the dispatch. Every handler is a small guest stub that counts its calls in
// guest memory; a host model of the registry and of the dispatch walk
// predicts every count, every status an acting handler received and the
// final contents of every table. Nothing lost, nothing called twice. On the
// IA-32 image and on the X64 one, with stubs and the loop written for each.
//
// The model's walk: tables in HOB-list order (a table added during a report
// is visited in it), slots from 0 while below the table's EntryCount read
// afresh; a handler stored ahead of the walk is called in the same report,
// one stored behind it from the next report on, one cleared before its slot
// is reached is not called. Register: the first table with room takes the
// handler at its append position, else the lowest cleared slot of the first
// full table with one, else a new table; a second registration of the same
// address is refused. Unregister clears the first slot holding the address.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>

#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "host_fv/ppi_names.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "host_pi/foundation_rules.h"
#include "pi/hob.h"
#include "pi/ppi/status_code.h"
#include "pi/status.h"
#include "emulator/tests/test_images.h"
#include "status_code_dispatch_pei/handler_table_format.h"

namespace emu {
namespace {

constexpr uint32_t kSlotsPerTable = HANDLERS_PER_TABLE;

constexpr unsigned kRegistered = 1024;  // at the start: 16 full tables
constexpr unsigned kFloating = 64;      // stubs that only acting handlers register
constexpr unsigned kHandlers = kRegistered + kFloating;
constexpr unsigned kReports = 100'000;
constexpr unsigned kReportsPerCall = 5'000;  // reports of one guest loop run

const Guid kRscHandlerPpi = GuidFromPi(EFI_PEI_RSC_HANDLER_PPI_GUID);
const Guid kHandlerTableHob = GuidFromPi(RSC_HANDLER_TABLE_HOB_GUID);

// Guest memory in permanent RAM (executable there): the report loop, the
// handler stubs, one call counter and one status word per handler.
constexpr uint32_t kDriver = kRamBase + 0x100000;
constexpr uint32_t kStubs = kRamBase + 0x110000;
constexpr uint32_t kStubSize = 64;
// An acting handler acts in the reports whose instance, modulo this, equals
// its own number modulo this; in the others it only counts.
constexpr uint32_t kActEvery = 16;
constexpr uint32_t kCounters = kRamBase + 0x200000;
constexpr uint32_t kStatuses = kRamBase + 0x210000;
// A handler's status word (the guest's EFI_STATUS) before it ever acted.
constexpr uint64_t kStatusUntouched = 0xA5A5A5A5A5A5A5A5ull;

uint32_t StubAt(unsigned H) { return kStubs + kStubSize * H; }

enum class Act { None, Register, Unregister };
struct Action {
  Act Kind = Act::None;
  unsigned Target = 0;
};

// A fixed linear congruential sequence: the same scenario on every run.
struct Lcg {
  uint32_t State;
  uint32_t Next() { return State = State * 1664525u + 1013904223u; }
  uint32_t Below(uint32_t N) { return (Next() >> 8) % N; }
};

std::vector<Action> Scenario() {
  std::vector<Action> A(kHandlers);
  Lcg R{20240611};
  for (unsigned H = 0; H < kHandlers; ++H) {
    // Twice as many registering as unregistering handlers: the floating
    // stubs come in, the 16 tables overflow into new ones during a report,
    // and cleared slots are taken again ahead of the walk and behind it.
    const uint32_t Pick = R.Below(32);
    if (Pick == 0) A[H] = {Act::Register, kRegistered + R.Below(kFloating)};
    else if (Pick == 1) A[H] = {Act::Register, R.Below(kHandlers)};
    else if (Pick == 2) A[H] = {Act::Unregister, R.Below(kHandlers)};
  }
  return A;
}

void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I)));
}

// The code below addresses its data absolutely (everything lies below
// 4 GiB): IA-32's [disp32]; on X64 [disp32] through a SIB byte with neither
// base nor index (ModRM alone would be relative to RIP) for data in RAM,
// below 2 GiB, and [rax] for the PPI slots in flash, where a disp32 would be
// sign-extended.
//
// IA-32: inc dword [counter]; for an acting handler: mov eax, [esp+16]
// (instance); and eax, 15; cmp eax, H % 16; jne done; push target; call
// [PPI slot]; add esp, 4; mov [status], eax; done: xor eax, eax; ret.
// X64: the same with the instance in R9D, the target in ECX, 40 bytes of
// shadow area and alignment around the call, the slot through RAX and the
// status stored whole from RAX.
std::vector<uint8_t> Stub(GuestWidth W, unsigned H, const Action& A, uint64_t RscInterface) {
  static_assert(kActEvery == 16);
  const bool X64 = W == GuestWidth::X64;
  const uint32_t Slot = uint32_t(RscInterface) + PpiSlotOffset(W, A.Kind == Act::Register ? 0 : 1);
  const uint32_t Status = kStatuses + WordBytes(W) * H;
  std::vector<uint8_t> B = X64 ? std::vector<uint8_t>{0xFF, 0x04, 0x25} : std::vector<uint8_t>{0xFF, 0x05};
  Put32(B, kCounters + 4 * H);
  if (A.Kind != Act::None) {
    std::vector<uint8_t> Call;  // from the target's load to the status's store
    if (X64) {
      Call = {0x48, 0x83, 0xEC, 0x28, 0xB9};
      Put32(Call, StubAt(A.Target));
      Call.push_back(0xB8);
      Put32(Call, Slot);
      Call.insert(Call.end(), {0xFF, 0x10, 0x48, 0x83, 0xC4, 0x28, 0x48, 0x89, 0x04, 0x25});
      Put32(Call, Status);
      B.insert(B.end(), {0x44, 0x89, 0xC8});  // mov eax, r9d
    } else {
      Call = {0x68};
      Put32(Call, StubAt(A.Target));
      Call.insert(Call.end(), {0xFF, 0x15});
      Put32(Call, Slot);
      Call.insert(Call.end(), {0x83, 0xC4, 0x04, 0xA3});
      Put32(Call, Status);
      B.insert(B.end(), {0x8B, 0x44, 0x24, 0x10});  // mov eax, [esp+16]
    }
    B.insert(B.end(), {0x83, 0xE0, 0x0F, 0x83, 0xF8, uint8_t(H % kActEvery), 0x75, uint8_t(Call.size())});
    B.insert(B.end(), Call.begin(), Call.end());
  }
  B.insert(B.end(), {0x31, 0xC0, 0xC3});
  return B;
}

// IA-32: push esi; mov esi, N; loop: push 0 (data); push 0 (caller id);
// push esi (instance); push value; push type; push services; call
// [ReportStatusCode slot]; add esp, 24; dec esi; jnz loop; pop esi; xor eax,
// eax; ret. X64: push rbx; sub rsp, 48 (shadow area, the two stack
// arguments, alignment); mov ebx, N; loop: the caller id and data (0) in
// their slots, services in ECX, type in EDX, value in R8D, the instance in
// R9D; mov eax, slot; call [rax]; dec ebx; jnz loop; add rsp, 48; pop rbx;
// xor eax, eax; ret. (ESI and RBX are the caller's: the convention keeps them.)
std::vector<uint8_t> Driver(GuestWidth W, uint32_t Reports, uint64_t ProgressInterface) {
  std::vector<uint8_t> B;
  if (W == GuestWidth::X64) {
    B = {0x53, 0x48, 0x83, 0xEC, 0x30, 0xBB};
    Put32(B, Reports);
    const size_t Loop = B.size();
    B.insert(B.end(), {0x48, 0xC7, 0x44, 0x24, 0x20, 0, 0, 0, 0, 0x48, 0xC7, 0x44, 0x24, 0x28, 0, 0, 0, 0, 0xB9});
    Put32(B, kServicesPointer);
    B.push_back(0xBA);
    Put32(B, 0x00000001);  // type: progress code
    B.insert(B.end(), {0x41, 0xB8});
    Put32(B, 0x03051001);  // value
    B.insert(B.end(), {0x41, 0x89, 0xD9, 0xB8});
    Put32(B, uint32_t(ProgressInterface));
    B.insert(B.end(), {0xFF, 0x10, 0xFF, 0xCB, 0x75});
    B.push_back(uint8_t(int8_t(Loop - (B.size() + 1))));
    B.insert(B.end(), {0x48, 0x83, 0xC4, 0x30, 0x5B, 0x31, 0xC0, 0xC3});
    return B;
  }
  B = {0x56, 0xBE};
  Put32(B, Reports);
  const size_t Loop = B.size();
  B.insert(B.end(), {0x6A, 0x00, 0x6A, 0x00, 0x56, 0x68});
  Put32(B, 0x03051001);  // value
  B.push_back(0x68);
  Put32(B, 0x00000001);  // type: progress code
  B.push_back(0x68);
  Put32(B, kServicesPointer);
  B.insert(B.end(), {0xFF, 0x15});
  Put32(B, uint32_t(ProgressInterface));
  B.insert(B.end(), {0x83, 0xC4, 0x18, 0x4E, 0x75});
  B.push_back(uint8_t(int8_t(Loop - (B.size() + 1))));
  B.insert(B.end(), {0x5E, 0x31, 0xC0, 0xC3});
  return B;
}

// The host model of the tables and the dispatch.
struct Model {
  struct Table {
    uint32_t EntryCount = 0;
    std::array<uint32_t, kSlotsPerTable> Slot{};
  };
  std::vector<Table> Tables;
  std::vector<Action> Actions;
  std::vector<uint64_t> Calls = std::vector<uint64_t>(kHandlers, 0);
  std::vector<std::optional<EFI_STATUS>> LastStatus = std::vector<std::optional<EFI_STATUS>>(kHandlers);
  // Where the walk stands: table, slot; registrations and clearings are
  // classified against it.
  size_t WalkTable = 0;
  uint32_t WalkSlot = 0;
  bool Walking = false;
  uint64_t StoredAhead = 0, StoredBehind = 0, ClearedAhead = 0, ClearedBehind = 0, TablesAdded = 0;

  bool Ahead(size_t T, uint32_t I) const { return T > WalkTable || (T == WalkTable && I > WalkSlot); }

  EFI_STATUS Register(uint32_t H) {
    if (!H) return EFI_INVALID_PARAMETER;
    std::optional<std::pair<size_t, uint32_t>> Chosen;
    for (size_t T = 0; T < Tables.size(); ++T) {
      if (!Chosen && Tables[T].EntryCount < kSlotsPerTable) Chosen = {T, Tables[T].EntryCount};
      for (uint32_t I = 0; I < Tables[T].EntryCount; ++I) {
        if (Tables[T].Slot[I] == H) return EFI_ALREADY_STARTED;
        if (!Chosen && Tables[T].Slot[I] == 0) Chosen = {T, I};
      }
    }
    if (!Chosen) {
      Tables.emplace_back();
      Chosen = {Tables.size() - 1, 0};
      if (Walking) ++TablesAdded;
    }
    auto [T, I] = *Chosen;
    Tables[T].Slot[I] = H;
    if (I == Tables[T].EntryCount) ++Tables[T].EntryCount;
    if (Walking) ++(Ahead(T, I) ? StoredAhead : StoredBehind);
    return EFI_SUCCESS;
  }

  EFI_STATUS Unregister(uint32_t H) {
    if (!H) return EFI_INVALID_PARAMETER;
    for (size_t T = 0; T < Tables.size(); ++T)
      for (uint32_t I = 0; I < Tables[T].EntryCount; ++I)
        if (Tables[T].Slot[I] == H) {
          Tables[T].Slot[I] = 0;
          if (Walking) ++(Ahead(T, I) ? ClearedAhead : ClearedBehind);
          return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
  }

  void Report(uint32_t Instance) {
    Walking = true;
    for (size_t T = 0; T < Tables.size(); ++T) {
      for (uint32_t I = 0; I < Tables[T].EntryCount; ++I) {
        const uint32_t H = Tables[T].Slot[I];
        if (!H) continue;
        const unsigned K = (H - kStubs) / kStubSize;
        ++Calls[K];
        WalkTable = T;
        WalkSlot = I;
        const Action& A = Actions[K];
        if (Instance % kActEvery != K % kActEvery) continue;
        if (A.Kind == Act::Register) LastStatus[K] = Register(StubAt(A.Target));
        if (A.Kind == Act::Unregister) LastStatus[K] = Unregister(StubAt(A.Target));
      }
    }
    Walking = false;
  }
};

class StatusCodeLoad : public testing::TestWithParam<GuestWidth> {};
INSTANTIATE_TEST_SUITE_P(Widths, StatusCodeLoad, testing::ValuesIn(test::TestedWidths()), test::WidthParamName);

TEST_P(StatusCodeLoad, EveryHandlerCalledExactlyAsTheTablesSay) {
  const GuestWidth W = GetParam();
  const uint32_t Word = WordBytes(W);
  const Bytes Image = test::ModuleImage("status_code_dispatch_pei", W);
  ASSERT_FALSE(Image.empty());
  PackFile F;
  F.Name = *ParseGuid("5A9D3E27-6C10-4F4B-83E2-1DB4076AC935");
  F.Sections.push_back(UserInterfaceSection("status_code_dispatch_pei"));
  F.Sections.push_back({EFI_SECTION_PE32, Image});
  std::string Log;
  PeiFoundation Pei(PackVolume({F}), {}, BootOptions{}, [&Log](const std::string& S) { Log += S; });
  ASSERT_EQ(W, Pei.Width());
  const BootReport Boot = Pei.Boot();
  ASSERT_FALSE(Boot.Faulted) << Boot.Fault;
  const auto Rsc = Pei.Locate(kRscHandlerPpi);
  const auto Progress = Pei.Locate(kProgressCodePpi);
  ASSERT_TRUE(Rsc && Progress) << Log;

  Model M;
  M.Actions = Scenario();
  M.Tables.emplace_back();  // created at the module's start
  Cpu& C = Pei.Machine();
  for (unsigned H = 0; H < kHandlers; ++H) {
    const auto B = Stub(W, H, M.Actions[H], Rsc->Interface);
    ASSERT_LE(B.size(), kStubSize);
    C.Write(StubAt(H), B.data(), B.size());
    C.Write32(kCounters + 4 * H, 0);
    C.WriteWord(kStatuses + Word * H, kStatusUntouched);
  }
  // Registration from the host: 16 tables of 64.
  for (unsigned H = 0; H < kRegistered; ++H) {
    const CallOutcome R = Pei.CallPpi(kRscHandlerPpi, 0, {StubAt(H)});
    ASSERT_TRUE(R.Completed) << R.Fault;
    ASSERT_EQ(R.Status, M.Register(StubAt(H))) << "Register of handler " << H;
  }
  ASSERT_EQ(M.Tables.size(), 16u);

  // The reports: a guest loop, run without per-instruction accounting; each
  // run of the loop makes kReportsPerCall reports with instances
  // kReportsPerCall down to 1.
  const auto D = Driver(W, kReportsPerCall, Progress->Interface);
  C.Write(kDriver, D.data(), D.size());
  // Free permanent memory does not execute: the planted code is made so.
  C.Protect(kDriver, kCounters - kDriver, kPermRead | kPermExec);
  C.SetFastExecution(4'000'000'000ull);
  for (unsigned Done = 0; Done < kReports; Done += kReportsPerCall) {
    const CallOutcome R = C.Call(kDriver, {}, kRamStackTop, 0);
    ASSERT_TRUE(R.Completed) << "reports " << Done << " on: " << R.Fault;
    ASSERT_EQ(R.Value32(), 0u);
    for (uint32_t Instance = kReportsPerCall; Instance >= 1; --Instance) M.Report(Instance);
  }

  // Every count, every status an acting handler saw.
  unsigned Wrong = 0;
  uint64_t Total = 0;
  for (unsigned H = 0; H < kHandlers; ++H) {
    const uint32_t Got = C.Read32(kCounters + 4 * H);
    Total += Got;
    if (Got != M.Calls[H] && ++Wrong <= 20)
      ADD_FAILURE() << "handler " << H << " called " << Got << " times, expected " << M.Calls[H];
    // The status the handler stored as the guest's EFI_STATUS, or the mark.
    const uint64_t Mark = W == GuestWidth::X64 ? kStatusUntouched : uint32_t(kStatusUntouched);
    const uint64_t Want =
        M.LastStatus[H] ? (W == GuestWidth::X64 ? uint64_t(*M.LastStatus[H]) : EfiStatus32(*M.LastStatus[H])) : Mark;
    EXPECT_EQ(C.ReadWord(kStatuses + Word * H), Want) << "last status seen by handler " << H;
  }
  EXPECT_EQ(Wrong, 0u);
  uint64_t Expected = 0;
  for (auto N : M.Calls) Expected += N;
  EXPECT_EQ(Total, Expected);
  // The tables as the module left them.
  std::vector<uint32_t> Tables;
  for (const auto& H : Pei.Hobs())
    if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Name == kHandlerTableHob) {
      EXPECT_EQ(H.Length, RoundedHobLength(RscHandlerTableHobLength(Word)));  // as the foundation rounds it
      Tables.push_back(H.Address);
    }
  ASSERT_EQ(Tables.size(), M.Tables.size());
  for (size_t T = 0; T < Tables.size(); ++T) {
    ASSERT_EQ(C.Read32(Tables[T] + RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET), M.Tables[T].EntryCount) << "table " << T;
    for (uint32_t I = 0; I < M.Tables[T].EntryCount; ++I)
      EXPECT_EQ(C.ReadWord(Tables[T] + RscHandlerSlotsOffset(Word) + Word * I), M.Tables[T].Slot[I])
          << "table " << T << " slot " << I;
  }
  // The scenario exercises every rule of registration during dispatch.
  EXPECT_GT(M.StoredAhead, 0u);
  EXPECT_GT(M.StoredBehind, 0u);
  EXPECT_GT(M.ClearedAhead, 0u);
  EXPECT_GT(M.ClearedBehind, 0u);
  EXPECT_GT(M.TablesAdded, 0u);
  std::cout << "reports " << kReports << ", handler calls " << Total << ", tables " << Tables.size()
            << ", stored ahead of the walk " << M.StoredAhead << ", behind " << M.StoredBehind
            << ", cleared ahead " << M.ClearedAhead << ", behind " << M.ClearedBehind << ", tables added "
            << M.TablesAdded << ", guest code blocks " << C.BlocksExecuted() << "\n";
}

}  // namespace
}  // namespace emu
