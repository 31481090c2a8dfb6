// Report dispatch: every handler of every table, in order, with the caller's
// arguments; handlers that change the registry or report again meanwhile.
#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/tests/status_code_test.h"

namespace scd_test {
namespace {

using DispatchTest = StatusCodeTest;

constexpr EFI_GUID kCaller = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<int> Range(int From, int To) {
  std::vector<int> R;
  for (int I = From; I < To; ++I) R.push_back(I);
  return R;
}

TEST_F(DispatchTest, EveryHandlerOfEveryTableInOrderWithTheCallersArguments) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 140; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  ASSERT_EQ(3u, Tables().size());
  for (int I : {0, 5, 63, 64, 100, 139}) ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[I]));

  // Data of a type the module does not convert: the same address for everyone.
  const UINT8 Other[24] = {20, 0, 4, 0, 0xAA};
  EXPECT_EQ(EFI_SUCCESS, Report(0x03101019, Other, EFI_ERROR_CODE, &kCaller, 7));

  std::vector<int> Expected;
  for (int I : Range(0, 140)) {
    if (I != 0 && I != 5 && I != 63 && I != 64 && I != 100 && I != 139) Expected.push_back(I);
  }
  EXPECT_EQ(Expected, CalledHandlers());
  for (const CALL& C : gCalls) {
    EXPECT_EQ(Pei.Services(), C.Services);
    EXPECT_EQ(EFI_ERROR_CODE, C.Type);
    EXPECT_EQ(0x03101019u, C.Value);
    EXPECT_EQ(7u, C.Instance);
    EXPECT_EQ(&kCaller, C.CallerId);
    EXPECT_EQ(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Other), C.Data);
  }
}

TEST_F(DispatchTest, DataNamedAlmostLikeAPointerRecordIsNotConverted) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  // Each variant differs from the pointer-record type in one byte of one word.
  for (UINT32 Byte : {0u, 5u, 10u, 15u}) {
    SCOPED_TRACE(Byte);
    gCalls.clear();
    UINT8 Record[36] = {20, 0, 16, 0};
    std::memcpy(Record + 4, &DEBUG_POINTER_DATA_GUID, 16);
    Record[4 + Byte] ^= 1;
    EXPECT_EQ(EFI_SUCCESS, Report(1, Record, EFI_DEBUG_CODE));
    ASSERT_EQ(1u, gCalls.size());
    EXPECT_EQ(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Record), gCalls[0].Data);
  }
}

TEST_F(DispatchTest, NullDataReachesHandlersAsNull) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 3; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  EXPECT_EQ(EFI_SUCCESS, Report(1, nullptr));
  ASSERT_EQ(3u, gCalls.size());
  for (const CALL& C : gCalls) {
    EXPECT_EQ(nullptr, C.Data);
    EXPECT_EQ(nullptr, C.CallerId);
  }
}

// Type, Value and Instance are 32-bit arguments: called through an entry
// whose three are whole register or stack slots with every bit above 32
// set, the handlers receive the 32-bit values, and a debug record is still
// recognised and converted.
using SLOT_REPORT = EFI_STATUS(EFIAPI*)(PEI_SERVICES_POINTER, UINTN Type, UINTN Value, UINTN Instance,
                                       const EFI_GUID*, const EFI_STATUS_CODE_DATA*);
TEST_F(DispatchTest, NarrowArgumentsUseOnlyTheirOwnWidth) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[1]));
  auto* Ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(Pei.FindPpi(EFI_PEI_PROGRESS_CODE_PPI_GUID));
  ASSERT_NE(nullptr, Ppi);
  const auto Report = reinterpret_cast<SLOT_REPORT>(Ppi->ReportStatusCode);
  const UINTN High = UINTN(~UINT64(0) << 32);
  const UINT8 Other[24] = {20, 0, 4, 0, 0xAA};
  const UINTN Args[] = {0x12345678};
  const UINT8 Text[] = "%x";
  alignas(8) UINT8 Pointer[sizeof(DEBUG_POINTER_RECORD)] = {};
  Pointer[2] = UINT8(DEBUG_POINTER_BASE_ARGS_SIZE);
  std::memcpy(Pointer + 4, &DEBUG_POINTER_DATA_GUID, 16);
  const UINTN Addresses[] = {UINTN(Text), UINTN(Args), 0};
  std::memcpy(Pointer + offsetof(DEBUG_POINTER_RECORD, Format), Addresses, sizeof Addresses);
  for (const UINT8* Data : {Other, static_cast<const UINT8*>(Pointer)}) {
    gCalls.clear();
    EXPECT_EQ(EFI_SUCCESS, Report(Pei.Services(), High | EFI_DEBUG_CODE, High | 0x03101019, High | 7, &kCaller,
                                  reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Data)));
    ASSERT_EQ(2u, gCalls.size());
    for (const CALL& C : gCalls) {
      EXPECT_EQ(EFI_DEBUG_CODE, C.Type);
      EXPECT_EQ(0x03101019u, C.Value);
      EXPECT_EQ(7u, C.Instance);
    }
    EXPECT_EQ(Data == Other, gCalls[0].Record.empty()) << "only the pointer-style record is converted";
  }
}

TEST_F(DispatchTest, AlreadyInlineDebugRecordIsPassedAsReceived) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  UINT8 Inline[280] = {20, 0, 101, 0};
  std::memcpy(Inline + 4, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, 16);
  EXPECT_EQ(EFI_SUCCESS, Report(1, Inline, EFI_DEBUG_CODE));
  ASSERT_EQ(1u, gCalls.size());
  EXPECT_EQ(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Inline), gCalls[0].Data);
}

TEST_F(DispatchTest, NoHandlersIsSuccess) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[1]));
  ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[1]));
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(DispatchTest, OtherHobsBetweenTablesArePassedOver) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  // A foreign GUID HOB, a HOB of another type, and a HOB with the table name
  // too short to be a table, all between the first and second tables.
  const EFI_GUID Foreign = {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x28}};
  std::vector<UINT8> Looks(sizeof(RSC_HANDLER_TABLE), 0);
  Looks[0] = 1;  // EntryCount 1, slot 0 pointing at a recorder: must not be called
  const UINTN Bait = UINTN(kRecorders[150]);
  std::memcpy(&Looks[offsetof(RSC_HANDLER_TABLE, Handlers)], &Bait, sizeof Bait);
  Pei.AppendGuidHob(Foreign, Looks);
  Pei.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
  UINT8* Short = Pei.AppendGuidHob(RSC_HANDLER_TABLE_HOB_GUID, std::span<const UINT8>(Looks.data(), 8));
  const std::vector<UINT8> ShortBefore(Short, Short + 32);

  for (int I = 0; I < 66; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  EXPECT_EQ(std::vector<UINT8>(Short, Short + 32), ShortBefore);
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ(Range(0, 66), CalledHandlers());
}

TEST_F(DispatchTest, TableHobLongerThanATableIsSteppedOverByItsLength) {
  // A table HOB with 16 bytes beyond the table, placed before the module's own.
  std::vector<UINT8> Table(sizeof(RSC_HANDLER_TABLE) + 16, 0);
  UINT8* Longer = Pei.AppendGuidHob(RSC_HANDLER_TABLE_HOB_GUID, Table);
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 65; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  EXPECT_EQ(64u, Le32(Longer + kEntryCountAt));
  EXPECT_EQ((std::vector<UINTN>{64, 1}), EntryCounts());
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ(Range(0, 65), CalledHandlers());
}

TEST_F(DispatchTest, DamagedEntryCountNeverLeadsOutsideTheTable) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 3; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  // A count beyond the table, followed by bytes that look like handlers.
  UINT8* T = Tables()[0];
  const UINT32 Damaged = 0x1000;
  std::memcpy(T + kEntryCountAt, &Damaged, 4);
  UINT8* Behind = Pei.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
  const UINTN Bait = UINTN(kRecorders[150]);
  for (UINT32 Off = 8; Off < 48; Off += sizeof Bait) std::memcpy(Behind + Off, &Bait, sizeof Bait);

  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ(Range(0, 3), CalledHandlers());
  // Counted as full: the lowest cleared slot is taken, nothing is appended.
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[3]));
  EXPECT_EQ(UINTN(kRecorders[3]), Slot(0, 3));
  EXPECT_EQ(Damaged, EntryCount(0));
  EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[3]));
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(kRecorders[150]));
  EXPECT_EQ(UINTN(kRecorders[150]), LeN(Behind + 8));
}

TEST_F(DispatchTest, HandlerThatUnregistersItselfDoesNotStopTheWalk) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 5; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  gActions[2] = [this](const CALL&) { EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[2])); };
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), CalledHandlers());
  gCalls.clear();
  EXPECT_EQ(EFI_SUCCESS, Report(2));
  EXPECT_EQ((std::vector<int>{0, 1, 3, 4}), CalledHandlers());
}

TEST_F(DispatchTest, HandlerRemovedBeforeItsSlotIsReachedIsNotCalled) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 70; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  // Handler 1 removes a later one in its own table and one in the next table,
  // and an earlier one that has already run.
  gActions[1] = [this](const CALL&) {
    EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[3]));
    EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[65]));
    EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[0]));
  };
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  std::vector<int> Expected = Range(0, 70);
  std::erase(Expected, 3);
  std::erase(Expected, 65);
  EXPECT_EQ(Expected, CalledHandlers());
}

TEST_F(DispatchTest, HandlerRegisteredDuringAReportRunsWhereTheWalkStillGoes) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 4; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[0]));
  // The table has room, so 10 is appended behind the walk (cleared slot 0 is
  // not reused yet) and runs in the same report.
  gActions[2] = [this](const CALL&) { EXPECT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[10])); };
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 10}), CalledHandlers());
  EXPECT_EQ(UINTN(kRecorders[10]), Slot(0, 4));
}

TEST_F(DispatchTest, HandlerStoredInAPassedSlotRunsFromTheNextReportOn) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 64; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[2]));
  // The table is full, so the new handler takes cleared slot 2, which the walk
  // has passed when handler 40 runs.
  gActions[40] = [this](const CALL&) {
    gActions[40] = nullptr;
    EXPECT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[100]));
  };
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  std::vector<int> Expected = Range(0, 64);
  std::erase(Expected, 2);
  EXPECT_EQ(Expected, CalledHandlers());
  EXPECT_EQ(UINTN(kRecorders[100]), Slot(0, 2));

  gCalls.clear();
  EXPECT_EQ(EFI_SUCCESS, Report(2));
  Expected = Range(0, 64);
  Expected[2] = 100;
  EXPECT_EQ(Expected, CalledHandlers());
}

TEST_F(DispatchTest, HandlerRegisteredIntoANewTableRunsInTheSameReport) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 64; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  gActions[10] = [this](const CALL&) {
    gActions[10] = nullptr;
    EXPECT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[120]));
  };
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ(2u, Tables().size());
  std::vector<int> Expected = Range(0, 64);
  Expected.push_back(120);
  EXPECT_EQ(Expected, CalledHandlers());
}

TEST_F(DispatchTest, NestedReportsRunToCompletionInsideTheHandler) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 3; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  // Handler 1 reports value V + 1 while handling V, three levels deep.
  gActions[1] = [this](const CALL& C) {
    if (C.Value < 3) {
      EXPECT_EQ(EFI_SUCCESS, Report(C.Value + 1));
    }
  };
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  std::vector<std::pair<int, UINT32>> Seen;
  for (const CALL& C : gCalls) Seen.push_back({C.Handler, C.Value});
  const std::vector<std::pair<int, UINT32>> Expected = {
      {0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 2}, {2, 1}};
  EXPECT_EQ(Expected, Seen);
}

}  // namespace
}  // namespace scd_test
