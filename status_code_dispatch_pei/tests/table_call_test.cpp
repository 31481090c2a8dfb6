// The hand-out of a report to the handlers: the portable form, and on IA-32
// hosts the hand-scheduled routine the target image runs (walk and table
// calls in one), on the same tables and HOB lists, each delivered as the
// HOB list by the foundation's GetHobList. Each case names the handlers that
// must run, in order; both forms must call exactly those, each with the
// report's six arguments, and leave the tables as the handlers left them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "fake_pei/fake_pei.h"
#include "pei_support/tests/table_override.h"
#include "status_code_dispatch_pei/dispatch.h"
#include "status_code_dispatch_pei/handler_table.h"

namespace {

// Where a table HOB's fields lie, from the module's own layout.
constexpr UINT32 kEntryCountAt = sizeof(EFI_HOB_GUID_TYPE) + offsetof(RSC_HANDLER_TABLE, EntryCount);
constexpr UINT32 SlotOffset(UINT32 Index) {
  return sizeof(EFI_HOB_GUID_TYPE) + offsetof(RSC_HANDLER_TABLE, Handlers) + sizeof(UINTN) * Index;
}

// The six arguments of a report, as a handler receives them.
struct REPORT_ARGS {
  PEI_SERVICES_POINTER PeiServices;
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID* CallerId;
  const EFI_STATUS_CODE_DATA* Data;
};

// A form of the hand-out, with its prototype.
using FORM = EFI_STATUS(EFIAPI*)(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                                 const EFI_GUID*, const EFI_STATUS_CODE_DATA*);

// Runs Form with Args over the HOB list List (null: the foundation delivers
// none), as the foundation's GetHobList hands it out.
VOID* gList = nullptr;
EFI_STATUS EFIAPI ListOfTheCase(PEI_SERVICES_POINTER, VOID** List) {
  if (gList != nullptr) *List = gList;
  return gList != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}
void RunOver(FORM Form, VOID* List, const REPORT_ARGS& Args) {
  fake_pei::FakePei Pei;
  TableOverride Override(Pei);
  Override.Table.GetHobList = ListOfTheCase;
  gList = List;
  EXPECT_EQ(EFI_SUCCESS, Form(Args.PeiServices, Args.Type, Args.Value, Args.Instance, Args.CallerId, Args.Data));
  gList = nullptr;
}

struct CALL {
  int Handler;
  REPORT_ARGS Args;
  // Field by field: on X64 the arguments' record has padding.
  bool operator==(const CALL& O) const {
    return Handler == O.Handler && Args.PeiServices == O.Args.PeiServices && Args.Type == O.Args.Type &&
           Args.Value == O.Args.Value && Args.Instance == O.Args.Instance && Args.CallerId == O.Args.CallerId &&
           Args.Data == O.Args.Data;
  }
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

// One table HOB in a buffer, at an offset that sets its alignment: its slots
// are followed by bytes that look like handlers (inside the HOB, which is
// 64 bytes longer than a table), and the HOB by the end of the list.
constexpr UINT32 kBaitBytes = 64;
class TableBuffer {
 public:
  explicit TableBuffer(UINT32 Shift)
      : Bytes(Shift + RSC_HANDLER_TABLE_HOB_LENGTH + kBaitBytes + 8), Hob(Bytes.data() + Shift) {
    const UINT32 HobLength = RSC_HANDLER_TABLE_HOB_LENGTH + kBaitBytes;
    for (UINT32 Off = Shift + RSC_HANDLER_TABLE_HOB_LENGTH; Off + sizeof(UINTN) <= Shift + HobLength;
         Off += sizeof(UINTN))
      Put(Off, kHandlers[kBait]);
    Hob[0] = 4;
    Hob[2] = HobLength & 0xFF;
    Hob[3] = HobLength >> 8;
    std::memcpy(Hob + 8, &RSC_HANDLER_TABLE_HOB_GUID, 16);
    UINT8* End = Hob + HobLength;
    End[0] = End[1] = 0xFF;
    End[2] = 8;
  }
  RSC_HANDLER_TABLE* Table() { return TableOfHob(Hob); }
  void SetCount(UINT32 Count) { SetEntryCount(Table(), Count); }
  void SetSlot(UINT32 I, int Handler) { SetHandler(Table(), I, Handler < 0 ? nullptr : kHandlers[Handler]); }
  std::vector<UINT8> Snapshot() const { return Bytes; }

  std::vector<UINT8> Bytes;
  UINT8* Hob;

 private:
  void Put(UINT32 Off, EFI_PEI_RSC_HANDLER_CALLBACK H) {
    const UINTN V = UINTN(H);
    std::memcpy(Bytes.data() + Off, &V, sizeof V);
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

// A form is handed a list whose first HOB is the table.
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
    RunOver(Form, T.Hob, Args);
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
    RunForm(C, DispatchReportPortable);
  }
}

#if defined(__i386__)
TEST(TableCall, Ia32FormCallsWhatThePortableFormCalls) {
  for (const CASE& C : Cases()) {
    SCOPED_TRACE(C.Name);
    const std::vector<UINT8> Portable = RunForm(C, DispatchReportPortable);
    const std::vector<UINT8> Ia32 = RunForm(C, DispatchReportIa32);
    EXPECT_EQ(Portable, Ia32) << "the table as the handlers left it";
  }
}
#endif

// HOB lists: the walk over all tables. A list is laid out from a shift that
// sets its alignment, with an end HOB behind the HOBs it names (which may
// end the walk first).
struct LIST_HOB {
  UINT16 Type;
  UINT16 Length;
  const EFI_GUID* Name = nullptr;  // as much of it as fits behind the header
  UINT32 Count = 0;                // for a HOB long enough to hold a table
  std::vector<int> Slots = {};
};

EFI_GUID NameMissingByte(size_t I) {
  EFI_GUID G = RSC_HANDLER_TABLE_HOB_GUID;
  reinterpret_cast<UINT8*>(&G)[I] ^= 0x01;
  return G;
}
const EFI_GUID kFirstByte = NameMissingByte(0), kLastByte = NameMissingByte(15);
const EFI_GUID kSecondWord = NameMissingByte(5), kThirdWord = NameMissingByte(10);

constexpr UINT16 kGuid = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr UINT16 kEnd = EFI_HOB_TYPE_END_OF_HOB_LIST;
const EFI_GUID* const kTable = &RSC_HANDLER_TABLE_HOB_GUID;

struct LAID_LIST {
  std::vector<UINT8> Bytes;
  std::vector<size_t> Starts;
  UINT8* At(size_t Hob) { return Bytes.data() + Starts.at(Hob); }
};

LAID_LIST Lay(const std::vector<LIST_HOB>& Hobs, UINT32 Shift) {
  LAID_LIST L;
  L.Bytes.assign(Shift, 0x5A);
  for (const LIST_HOB& H : Hobs) {
    const size_t At = L.Bytes.size();
    L.Starts.push_back(At);
    // A HOB claiming less than its header still has its header laid out.
    L.Bytes.resize(At + (H.Length < 8 ? 8 : H.Length), 0xA5);
    std::memcpy(&L.Bytes[At], &H.Type, 2);
    std::memcpy(&L.Bytes[At + 2], &H.Length, 2);
    if (H.Name != nullptr && H.Length > 8) std::memcpy(&L.Bytes[At + 8], H.Name, std::min<size_t>(16, H.Length - 8u));
    if (H.Length >= RSC_HANDLER_TABLE_HOB_LENGTH) {
      std::memcpy(&L.Bytes[At + kEntryCountAt], &H.Count, 4);
      for (size_t I = 0; I < H.Slots.size(); ++I) {
        const UINTN V = H.Slots[I] < 0 ? 0 : UINTN(kHandlers[H.Slots[I]]);
        std::memcpy(&L.Bytes[At + SlotOffset(UINT32(I))], &V, sizeof V);
      }
    }
  }
  const UINT16 End[4] = {kEnd, 8, 0, 0};
  L.Bytes.insert(L.Bytes.end(), reinterpret_cast<const UINT8*>(End), reinterpret_cast<const UINT8*>(End) + 8);
  return L;
}

LIST_HOB Table(UINT32 Count, std::vector<int> Slots, UINT16 Length = RSC_HANDLER_TABLE_HOB_LENGTH) {
  return {kGuid, Length, kTable, Count, std::move(Slots)};
}
// A HOB that would hand handler 78 to a walk that took it for a table.
LIST_HOB Decoy(UINT16 Type, UINT16 Length, const EFI_GUID* Name) { return {Type, Length, Name, 1, {78}}; }

struct LIST_CASE {
  const char* Name;
  std::vector<LIST_HOB> Hobs;
  // Set up before each form, on that form's list.
  std::function<void(LAID_LIST&)> Actions;
  std::vector<int> Expected;
};

std::vector<LIST_CASE> ListCases() {
  return {
      {"the end at once", {}, nullptr, {}},
      {"hand-off HOB, one table, HOBs behind it",
       {{1, 56}, Table(1, {0}), {kGuid, 40, &kFirstByte}, {3, 48}, {kGuid, 200, kTable}},
       nullptr,
       {0}},
      {"GUID-extension HOBs too short for a table, named like one",
       {Decoy(kGuid, 8, kTable), Decoy(kGuid, 23, kTable), Decoy(kGuid, 9, kTable),
        Decoy(kGuid, RSC_HANDLER_TABLE_HOB_LENGTH - 1, kTable), Table(2, {0, 1})},
       nullptr,
       {0, 1}},
      {"names that miss the table's by a byte",
       {Decoy(kGuid, RSC_HANDLER_TABLE_HOB_LENGTH, &kFirstByte), Decoy(kGuid, RSC_HANDLER_TABLE_HOB_LENGTH, &kLastByte),
        Decoy(kGuid, RSC_HANDLER_TABLE_HOB_LENGTH, &kSecondWord),
        Decoy(kGuid, RSC_HANDLER_TABLE_HOB_LENGTH, &kThirdWord), Table(1, {2})},
       nullptr,
       {2}},
      {"a HOB of another type that holds a table's bytes", {Decoy(3, RSC_HANDLER_TABLE_HOB_LENGTH, kTable), Table(1, {3})},
       nullptr, {3}},
      {"tables at odd addresses, a longer one first, other HOBs between",
       {{1, 9}, Table(2, {0, -1, 1}, RSC_HANDLER_TABLE_HOB_LENGTH + 17), {2, 13}, Table(3, {2, 3, 4}), Table(0, {5})},
       nullptr,
       {0, 2, 3, 4}},
      {"a HOB shorter than its header ends the walk", {{1, 7}, Table(1, {0})}, nullptr, {}},
      {"a HOB of length 0 ends the walk", {{1, 0}, Table(1, {0})}, nullptr, {}},
      {"a GUID-extension HOB shorter than its header ends the walk", {{kGuid, 4}, Table(1, {0})}, nullptr, {}},
      {"an end HOB ends the walk whatever its length",
       {Table(1, {0}), {kEnd, 0}, Table(1, {1})}, nullptr, {0}},
      {"an end HOB of a table's length and name", {Decoy(kEnd, RSC_HANDLER_TABLE_HOB_LENGTH, kTable)}, nullptr, {}},
      {"the walk after the last handler of a full table",
       {Table(64, Range(0, 64)), {2, 16}, Table(1, {64})}, nullptr, Range(0, 65)},
      {"a handler lengthens its table over the next one",
       {Table(1, {0}), Table(1, {1}), Table(1, {2})},
       [](LAID_LIST& L) {
         gActions[0] = [&L] {
           const UINT16 Length = 2 * RSC_HANDLER_TABLE_HOB_LENGTH;
           std::memcpy(L.At(0) + 2, &Length, 2);
         };
       },
       {0, 2}},
      {"a handler makes the HOB behind its table a table",
       {Table(1, {0}), Decoy(3, RSC_HANDLER_TABLE_HOB_LENGTH, kTable)},
       [](LAID_LIST& L) { gActions[0] = [&L] { L.At(1)[0] = kGuid; }; },
       {0, 78}},
      {"a handler ends the list behind its table",
       {Table(1, {0}), {3, 16}, Table(1, {1})},
       [](LAID_LIST& L) {
         gActions[0] = [&L] { L.At(1)[0] = L.At(1)[1] = 0xFF; };
       },
       {0}},
  };
}

// Runs Form over C's list at each alignment; returns the list bytes of the
// last run for a comparison between the forms.
std::vector<UINT8> RunDispatch(const LIST_CASE& C, FORM Form) {
  std::vector<UINT8> After;
  for (UINT32 Shift : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "list at offset " << Shift);
    LAID_LIST L = Lay(C.Hobs, Shift);
    for (auto& A : gActions) A = nullptr;
    if (C.Actions) C.Actions(L);
    gCalls.clear();
    const REPORT_ARGS Args = {reinterpret_cast<PEI_SERVICES_POINTER>(UINTN(0x0BADCAFE)), EFI_PROGRESS_CODE, 0x01020304,
                              3, nullptr, nullptr};
    RunOver(Form, L.Bytes.data() + Shift, Args);
    std::vector<CALL> Expected;
    for (int H : C.Expected) Expected.push_back({H, Args});
    EXPECT_EQ(Expected.size(), gCalls.size());
    EXPECT_TRUE(Expected == gCalls) << "handlers called, in order, each with the report's arguments";
    After = L.Bytes;
  }
  for (auto& A : gActions) A = nullptr;
  return After;
}

TEST(ListDispatch, PortableFormCallsEveryTablesHandlersInListOrder) {
  for (const LIST_CASE& C : ListCases()) {
    SCOPED_TRACE(C.Name);
    RunDispatch(C, DispatchReportPortable);
  }
  gCalls.clear();
  RunOver(DispatchReportPortable, nullptr, {});
  EXPECT_TRUE(gCalls.empty()) << "no list: no table";
}

#if defined(__i386__)
TEST(ListDispatch, Ia32FormCallsWhatThePortableFormCalls) {
  for (const LIST_CASE& C : ListCases()) {
    SCOPED_TRACE(C.Name);
    const std::vector<UINT8> Portable = RunDispatch(C, DispatchReportPortable);
    const std::vector<UINT8> Ia32 = RunDispatch(C, DispatchReportIa32);
    EXPECT_EQ(Portable, Ia32) << "the list as the handlers left it";
  }
  gCalls.clear();
  RunOver(DispatchReportIa32, nullptr, {});
  EXPECT_TRUE(gCalls.empty()) << "no list: no table";
}
#endif

}  // namespace
