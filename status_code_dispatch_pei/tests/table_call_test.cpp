// The call of one table's handlers: the portable form, and on IA-32 hosts the
// hand-scheduled form the target image runs, on the same tables. Each case
// names the handlers that must run, in order; both forms must call exactly
// those, each with the report's six arguments, and leave the table as the
// handlers left it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/report_args.h"
#if defined(__i386__)
#include "status_code_dispatch_pei/report_ia32.h"
#endif

namespace {

struct CALL {
  int Handler;
  REPORT_ARGS Args;
  bool operator==(const CALL& O) const { return Handler == O.Handler && std::memcmp(&Args, &O.Args, sizeof Args) == 0; }
};

std::vector<CALL> gCalls;
// Run inside handler N after its call is recorded.
std::array<std::function<void()>, 80> gActions;

// A handler that records its call, then changes every argument slot it was
// given (a cdecl callee owns them): the next handler must still see the
// report's own values. The stack is realigned on entry, since the
// hand-scheduled form keeps only the 4-byte alignment the target needs.
template <int N>
[[gnu::force_align_arg_pointer]] EFI_STATUS EFIAPI Recorder(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                            const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  gCalls.push_back({N, {PeiServices, Type, Value, Instance, CallerId, Data}});
  if (gActions[N]) gActions[N]();
  volatile UINT32* Slots[] = {reinterpret_cast<volatile UINT32*>(&PeiServices), &Type, &Value, &Instance,
                              reinterpret_cast<volatile UINT32*>(&CallerId),
                              reinterpret_cast<volatile UINT32*>(&Data)};
  for (volatile UINT32* S : Slots) *S = 0xDEADBEEF;
  return (N & 1) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

template <size_t... I>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(I)> MakeRecorders(std::index_sequence<I...>) {
  return {&Recorder<int(I)>...};
}
constexpr auto kHandlers = MakeRecorders(std::make_index_sequence<80>());
// Handler 79 stands for whatever lies behind a table: it must never run.
constexpr int kBait = 79;

constexpr EFI_GUID kCaller = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
const UINT8 kData[24] = {20, 0, 4, 0, 0xAA};

// One table HOB in a buffer, at an offset that sets its alignment, followed
// by bytes that look like handlers.
class TableBuffer {
 public:
  explicit TableBuffer(UINT32 Shift) : Bytes(Shift + RSC_HANDLER_TABLE_HOB_LENGTH + 64), Hob(Bytes.data() + Shift) {
    for (UINT32 Off = Shift + RSC_HANDLER_TABLE_HOB_LENGTH; Off + 4 <= Bytes.size(); Off += 4) Put(Off, kHandlers[kBait]);
    Hob[0] = 4;
    Hob[2] = RSC_HANDLER_TABLE_HOB_LENGTH & 0xFF;
    Hob[3] = RSC_HANDLER_TABLE_HOB_LENGTH >> 8;
    std::memcpy(Hob + 8, &RSC_HANDLER_TABLE_HOB_GUID, 16);
  }
  RSC_HANDLER_TABLE* Table() { return TableOfHob(Hob); }
  void SetCount(UINT32 Count) { SetEntryCount(Table(), Count); }
  void SetSlot(UINT32 I, int Handler) { SetHandler(Table(), I, Handler < 0 ? nullptr : kHandlers[Handler]); }
  std::vector<UINT8> Snapshot() const { return Bytes; }

  std::vector<UINT8> Bytes;
  UINT8* Hob;

 private:
  void Put(UINT32 Off, EFI_PEI_RSC_HANDLER_CALLBACK H) {
    const UINT32 V = UINT32(UINTN(H));
    std::memcpy(Bytes.data() + Off, &V, 4);
  }
};

struct CASE {
  const char* Name;
  UINT32 Count;
  std::vector<int> Slots;  // handler per slot from 0, -1 for a cleared slot
  // Set up actions on the table (run before each form, on that form's table).
  std::function<void(TableBuffer&)> Actions;
  std::vector<int> Expected;
};

std::vector<int> Range(int From, int To) {
  std::vector<int> R;
  for (int I = From; I < To; ++I) R.push_back(I);
  return R;
}

using FORM = void (*)(const VOID* Hob, const REPORT_ARGS* Args);

// RunForm runs Form over C's table at each alignment; returns the table bytes of the
// last run for a comparison between the forms.
std::vector<UINT8> RunForm(const CASE& C, FORM Form) {
  std::vector<UINT8> After;
  for (UINT32 Shift : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "table at offset " << Shift);
    TableBuffer T(Shift);
    T.SetCount(C.Count);
    for (UINT32 I = 0; I < C.Slots.size(); ++I) T.SetSlot(I, C.Slots[I]);
    for (auto& A : gActions) A = nullptr;
    if (C.Actions) C.Actions(T);
    gCalls.clear();
    const REPORT_ARGS Args = {reinterpret_cast<PEI_SERVICES_POINTER>(UINTN(0x12345670)), EFI_ERROR_CODE, 0x03101019,
                              7, &kCaller, reinterpret_cast<const EFI_STATUS_CODE_DATA*>(kData)};
    const REPORT_ARGS Before = Args;
    Form(T.Hob, &Args);
    std::vector<CALL> Expected;
    for (int H : C.Expected) Expected.push_back({H, Args});
    EXPECT_EQ(Expected.size(), gCalls.size());
    EXPECT_TRUE(Expected == gCalls) << "handlers called, in order, each with the report's arguments";
    EXPECT_EQ(0, std::memcmp(&Before, &Args, sizeof Args)) << "the arguments are handed on, never changed";
    After = T.Snapshot();
  }
  for (auto& A : gActions) A = nullptr;
  return After;
}

std::vector<CASE> Cases() {
  std::vector<int> Full = Range(0, 64);
  std::vector<int> Holes = Full;
  for (int I : {0, 1, 6, 31, 62, 63}) Holes[I] = -1;
  std::vector<int> HolesExpected;
  for (int H : Holes) {
    if (H >= 0) HolesExpected.push_back(H);
  }
  return {
      {"empty table", 0, {0, 1}, nullptr, {}},
      {"one handler", 1, {0, 1}, nullptr, {0}},
      {"two handlers", 2, {0, 1, 2}, nullptr, {0, 1}},
      {"three handlers", 3, {0, 1, 2, 3}, nullptr, {0, 1, 2}},
      {"63 handlers", 63, Full, nullptr, Range(0, 63)},
      {"full table", 64, Full, nullptr, Range(0, 64)},
      {"cleared slots, first and second of a step", 64, Holes, nullptr, HolesExpected},
      {"every slot cleared", 64, std::vector<int>(64, -1), nullptr, {}},
      {"damaged count 65", 65, Full, nullptr, Range(0, 64)},
      {"damaged count 0x80000000", 0x80000000u, Full, nullptr, Range(0, 64)},
      {"damaged count 0xFFFFFFFF", 0xFFFFFFFFu, Full, nullptr, Range(0, 64)},
      {"handler in the first slot of a step appends one",
       4,
       {0, 1, 2, 3},
       [](TableBuffer& T) {
         gActions[2] = [&T] {
           T.SetSlot(4, 10);
           T.SetCount(5);
         };
       },
       {0, 1, 2, 3, 10}},
      {"handler in the second slot of a step appends one",
       3,
       {0, 1, 2},
       [](TableBuffer& T) {
         gActions[1] = [&T] {
           T.SetSlot(3, 11);
           T.SetCount(4);
         };
       },
       {0, 1, 2, 11}},
      {"the last handler appends the one behind it", 1, {0},
       [](TableBuffer& T) {
         gActions[0] = [&T] {
           T.SetSlot(1, 12);
           T.SetCount(2);
         };
       },
       {0, 12}},
      {"handler fills the table to its last slot", 63, Full,
       [](TableBuffer& T) {
         gActions[62] = [&T] { T.SetCount(64); };
       },
       Range(0, 64)},
      {"handler clears a later slot and an earlier one", 6, {0, 1, 2, 3, 4, 5},
       [](TableBuffer& T) {
         gActions[2] = [&T] {
           T.SetSlot(4, -1);
           T.SetSlot(3, -1);
           T.SetSlot(0, -1);
         };
       },
       {0, 1, 2, 5}},
      {"handler clears its own slot", 3, {0, 1, 2},
       [](TableBuffer& T) { gActions[1] = [&T] { T.SetSlot(1, -1); }; },
       {0, 1, 2}},
      {"handler lowers the count in the first slot of a step", 6, {0, 1, 2, 3, 4, 5},
       [](TableBuffer& T) { gActions[2] = [&T] { T.SetCount(3); }; },
       {0, 1, 2}},
      {"handler lowers the count in the second slot of a step", 6, {0, 1, 2, 3, 4, 5},
       [](TableBuffer& T) { gActions[3] = [&T] { T.SetCount(4); }; },
       {0, 1, 2, 3}},
      {"handler damages the count of a full table", 64, Full,
       [](TableBuffer& T) { gActions[40] = [&T] { T.SetCount(0xFFFFFFFFu); }; },
       Range(0, 64)},
  };
}

TEST(TableCall, PortableFormCallsTheCountedHandlersInOrder) {
  for (const CASE& C : Cases()) {
    SCOPED_TRACE(C.Name);
    RunForm(C, CallTableHandlersPortable);
  }
}

#if defined(__i386__)
// The address the debug path hands its handlers, of objects at every offset
// in a buffer, in a local and in a static object.
TEST(TableCall, Ia32AddressIsThePortableAddress) {
  static const UINT32 Static = 5;
  alignas(8) UINT8 Buffer[300] = {};
  for (UINT32 Shift : {0u, 1u, 2u, 3u, 20u}) {
    const UINT8(&Inner)[280] = *reinterpret_cast<const UINT8(*)[280]>(Buffer + Shift);
    EXPECT_EQ(AddressOfPortable(Inner), AddressOfIa32(Inner));
    EXPECT_EQ(static_cast<const VOID*>(Buffer + Shift), AddressOfIa32(Inner));
  }
  const REPORT_ARGS Local = {};
  EXPECT_EQ(static_cast<const VOID*>(&Local), AddressOfIa32(Local));
  EXPECT_EQ(static_cast<const VOID*>(&Static), AddressOfIa32(Static));
}

TEST(TableCall, Ia32FormCallsWhatThePortableFormCalls) {
  for (const CASE& C : Cases()) {
    SCOPED_TRACE(C.Name);
    const std::vector<UINT8> Portable = RunForm(C, CallTableHandlersPortable);
    const std::vector<UINT8> Ia32 = RunForm(C, [](const VOID* Hob, const REPORT_ARGS* Args) {
      CallTableHandlersIa32(Hob, Args);
    });
    EXPECT_EQ(Portable, Ia32) << "the table as the handlers left it";
  }
}
#endif

}  // namespace
