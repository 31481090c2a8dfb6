// The state of one PCD fuzz session (pcd_session.h) and the members that
// drive it, split by concern: the guard of the HOB list and the VPD area
// (pcd_session_guard.cpp), the calls of every service with their checks
// (pcd_session_calls.cpp) and the walks and queries (pcd_session_walks.cpp).
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz/pcd_call_values.h"
#include "fuzz/pcd_session.h"
#include "pcd_service_pei/pcd_db.h"
#include "pcd_service_pei/pcd_service.h"
#include "pcd_service_pei/service_tables.h"
#include "pei_support/unaligned.h"

namespace pcd_fuzz {
namespace detail {

inline constexpr const char* kTargetName = "pcd_fuzz";
constexpr int kCallbacks = 8;
constexpr uint32_t kMaxDepth = 3;
constexpr uint32_t kMaxCalls = 300;
using fake_pei::kHobGuard;  // what the fake keeps behind the end HOB

// One write in progress, as its callbacks must see it.
struct WriteFrame {
  const EFI_GUID* Guid;  // what the writer passed (null for a local write)
  uint32_t Token;        // the number the writer passed
  const uint8_t* Buffer;  // the writer's buffer (SetPtr) or null
  uint32_t BufferBytes;   // its real length
  uint32_t Size;          // requested size
  std::vector<uint8_t> DbBefore;
  bool Dirty = false;     // something else changed the database since the write began
};

template <int N>
VOID EFIAPI Callback(const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size);
template <size_t... I>
constexpr std::array<PCD_SET_CALLBACK, sizeof...(I)> MakeCallbacks(std::index_sequence<I...>) {
  return {&Callback<int(I)>...};
}
inline constexpr auto kCallbackTable = MakeCallbacks(std::make_index_sequence<kCallbacks>());

}  // namespace detail

using namespace detail;

struct Session::State {
  fake_pei::FakePei Pei;
  std::unique_ptr<uint8_t[]> Vpd = std::make_unique<uint8_t[]>(kVpdAreaSize);
  EFI_PEI_FILE_HANDLE File = nullptr;
  const PCD_SERVICE_PPI* Svc = nullptr;
  const EFI_PEI_PCD_PPI* Pi = nullptr;
  const PCD_INFO_SERVICE_PPI* Info = nullptr;
  const EFI_GET_PCD_INFO_PPI* PiInfo = nullptr;

  // The HOB list: everything outside the two data areas must stay as it was.
  uint8_t* List = nullptr;
  uint32_t ListBytes = 0;  // end HOB included; the guard follows
  uint8_t* Db = nullptr;
  uint32_t DbSize = 0;
  uint8_t* Notify = nullptr;
  uint32_t NotifySize = 0;
  std::vector<std::pair<uint32_t, uint32_t>> FixedRanges;  // offsets from List
  std::vector<uint8_t> Fixed;
  bool Poisoned = false;

  fuzz::FuzzInput* In = nullptr;
  uint32_t Depth = 0;
  uint32_t Calls = 0;
  std::vector<WriteFrame*> Writes;
  const EFI_GUID* LastSpace = nullptr;  // a GUID address the module handed out

  void Poison(bool On);

  void Snapshot();

  // The checks made after every call.
  void CheckAfterCall();

  bool InDbRange(const void* P, uint32_t Bytes) const {
    const uint8_t* B = static_cast<const uint8_t*>(P);
    return B >= Db && B <= Db + DbSize && Bytes <= uint32_t(Db + DbSize - B);
  }
  bool InVpd(const void* P) const {
    const uint8_t* B = static_cast<const uint8_t*>(P);
    return B >= Vpd.get() && B <= Vpd.get() + kVpdAreaSize;
  }

  // VPD values lie outside the database by design, at the VPD base plus an
  // offset the database holds; both come from the image and from writes. So
  // that every address the module forms is one this session owns, the base
  // token's value is held at the VPD area's address and every VPD offset is
  // kept inside the area. The base token's storage must then be one whose
  // value the session can set: an HII-kind base (its value would come from a
  // variable) is turned into a data-kind one. When these fixes disturb each
  // other (values that share bytes), VPD tokens are turned into data tokens.
  void PinVpd();
  template <typename F>
  void ForEachVpdToken(const PCD_DB& D, F Visit) {
    const UINT32 Count = PcdDbTokenCount(D);
    for (UINT32 Local = 1; Local <= Count; ++Local) {
      UINT32 Descriptor;
      if (ReadTokenDescriptor(D, Local, &Descriptor) && (Descriptor & TOKEN_STORAGE_MASK) == STORAGE_VPD)
        Visit(Local, Descriptor);
    }
  }
  // One round of fixes; true when something had to be changed.
  bool PinVpdOnce();
  void MarkDirty() {
    for (WriteFrame* W : Writes) W->Dirty = true;
  }

  // ---- Arguments ----
  PCD_DB_VIEW View() const { return {Db, DbSize}; }
  uint32_t TokenCount() const { return PcdDbTokenCount(View()); }
  // Offset of local token Local's descriptor (one ReadTokenDescriptor accepted).
  UINT32 DescriptorAt(UINT32 Local) const {
    return PcdDbHeader32(View(), offsetof(PCD_DB_HEADER, TokenInfoOffset)) + 4 * (Local - 1);
  }
  UINTN TokenArg() {
    const uint8_t B = In->U8();
    if (B < 0xF0) return B % (TokenCount() + 2);
    return In->U32();
  }
  // A GUID argument. Copies live in Keep until the call returns.
  const EFI_GUID* GuidArg(std::vector<std::unique_ptr<EFI_GUID>>& Keep, bool MayBeNull);

  // ---- Calls ----
  void CheckStatus(EFI_STATUS S) { FUZZ_CHECK(IsStatus(S), "a call returned something that is not a status"); }
  void CheckPointer(const void* P) {
    FUZZ_CHECK(P == nullptr || InDbRange(P, 0) || InVpd(P), "a value address outside the database and VPD area");
  }

  void Read();

  void BeginWrite(WriteFrame& W) {
    W.DbBefore.assign(Db, Db + DbSize);
    Writes.push_back(&W);
  }
  void EndWrite() { Writes.pop_back(); }

  void WriteFixed();

  void WritePtr();

  void Notification();

  void WalkTokens();

  void WalkSpaces();

  bool PairsDistinct() const;
  bool GuidsDistinct() const;

  void QueryInfo();

  void SelectSku();

  void One();

  void OnCallback(int N, const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size);
};

namespace detail {

// The session the callbacks report to (one at a time).
extern Session::State* gState;

template <int N>
VOID EFIAPI Callback(const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
  if (gState == nullptr) fuzz::Fail(kTargetName, "a callback without a session");
  gState->OnCallback(N, Guid, Token, Data, Size);
}

}  // namespace detail
}  // namespace pcd_fuzz
