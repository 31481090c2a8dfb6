// Shared fixture of the status-code module tests: the module started on the
// fake foundation, its PPIs as a consumer sees them, read-only views of the
// handler-table HOBs, and recording handlers.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "fake_pei/pei_test.h"
#include "pi/ppi/status_code.h"
#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/services.h"

namespace scd_test {

using fake_pei::Le32;
using fake_pei::LeN;

// Where a table HOB's fields lie, from the module's own layout: EntryCount
// at 24, the slots from 28 (IA-32, 4 bytes each) or 32 (X64, 8 bytes each).
constexpr UINT32 kEntryCountAt = sizeof(EFI_HOB_GUID_TYPE) + offsetof(RSC_HANDLER_TABLE, EntryCount);
constexpr UINT32 SlotOffset(UINT32 Index) {
  return sizeof(EFI_HOB_GUID_TYPE) + offsetof(RSC_HANDLER_TABLE, Handlers) + sizeof(UINTN) * Index;
}

// Addresses that are registered but never called (registry tests only).
inline EFI_PEI_RSC_HANDLER_CALLBACK FakeHandler(UINT32 N) {
  return reinterpret_cast<EFI_PEI_RSC_HANDLER_CALLBACK>(UINTN(0x00100000u + 16u * N));
}

// One call as a handler received it.
struct CALL {
  int Handler;
  PEI_SERVICES_POINTER Services;
  UINT32 Type, Value, Instance;
  const EFI_GUID* CallerId;
  const EFI_STATUS_CODE_DATA* Data;
  std::vector<UINT8> Record;  // HeaderSize + Size bytes of Data, when it is a debug record
};

inline std::vector<CALL> gCalls;
// Run inside handler N after its call is recorded.
inline std::array<std::function<void(const CALL&)>, 160> gActions;

template <int N>
EFI_STATUS EFIAPI Recorder(PEI_SERVICES_POINTER Services, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                           UINT32 Instance, const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  CALL C{N, Services, Type, Value, Instance, CallerId, Data, {}};
  if (Data != nullptr) {
    const UINT8* B = reinterpret_cast<const UINT8*>(Data);
    EFI_GUID T;
    std::memcpy(&T, B + 4, sizeof T);
    if (std::memcmp(&T, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, sizeof T) == 0) {
      const UINT32 Length = UINT32(B[0] | B[1] << 8) + UINT32(B[2] | B[3] << 8);
      C.Record.assign(B, B + (Length < 280 ? Length : 280));
    }
  }
  gCalls.push_back(C);
  // The action gets its own copy: a nested report grows gCalls meanwhile.
  if (gActions[N]) gActions[N](C);
  // Every other handler fails: failures must not stop the dispatch.
  return (N & 1) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

template <size_t... I>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(I)> MakeRecorders(std::index_sequence<I...>) {
  return {&Recorder<int(I)>...};
}
inline constexpr auto kRecorders = MakeRecorders(std::make_index_sequence<160>());

inline std::vector<int> CalledHandlers() {
  std::vector<int> Ids;
  for (const CALL& C : gCalls) Ids.push_back(C.Handler);
  return Ids;
}

class StatusCodeTest : public PeiTest {
 protected:
  void SetUp() override {
    gCalls.clear();
    for (auto& A : gActions) A = nullptr;
  }
  void TearDown() override {
    EXPECT_TRUE(Pei.HobGuardIntact());
    for (auto& A : gActions) A = nullptr;
  }

  EFI_STATUS Start() { return StatusCodeDispatchEntry(nullptr, Pei.Services()); }

  // The PPIs as another PEIM finds them.
  const EFI_PEI_RSC_HANDLER_PPI& Rsc() const {
    auto* P = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(Pei.FindPpi(EFI_PEI_RSC_HANDLER_PPI_GUID));
    EXPECT_NE(nullptr, P);
    return *P;
  }
  EFI_STATUS RegisterHandler(EFI_PEI_RSC_HANDLER_CALLBACK H) const { return Rsc().Register(H); }
  EFI_STATUS UnregisterHandler(EFI_PEI_RSC_HANDLER_CALLBACK H) const { return Rsc().Unregister(H); }

  // A report through the foundation's service, which reaches the installed
  // progress-code PPI.
  EFI_STATUS Report(UINT32 Value, const VOID* Data = nullptr, UINT32 Type = EFI_PROGRESS_CODE,
                    const EFI_GUID* CallerId = nullptr, UINT32 Instance = 0) const {
    return Pei.Table().ReportStatusCode(Pei.Services(), Type, Value, Instance, CallerId,
                                        static_cast<const EFI_STATUS_CODE_DATA*>(Data));
  }

  // Handler-table HOB starts, in list order.
  std::vector<UINT8*> Tables() const { return Pei.HobsNamed(RSC_HANDLER_TABLE_HOB_GUID); }
  UINT32 EntryCount(UINT32 Table) const { return Le32(Tables().at(Table) + kEntryCountAt); }
  UINTN Slot(UINT32 Table, UINT32 Index) const { return LeN(Tables().at(Table) + SlotOffset(Index)); }
  std::vector<UINTN> EntryCounts() const {
    std::vector<UINTN> Counts;
    for (UINT8* T : Tables()) Counts.push_back(Le32(T + kEntryCountAt));
    return Counts;
  }
  // Every table's counted slots, for unchanged-state checks.
  std::vector<std::vector<UINTN>> Snapshot() const {
    std::vector<std::vector<UINTN>> S;
    for (UINT8* T : Tables()) {
      std::vector<UINTN> Slots{Le32(T + 2) & 0xFFFF, Le32(T + kEntryCountAt)};
      for (UINT32 I = 0; I < Le32(T + kEntryCountAt) && I < HANDLERS_PER_TABLE; ++I) Slots.push_back(LeN(T + SlotOffset(I)));
      S.push_back(Slots);
    }
    return S;
  }
};

}  // namespace scd_test
