// The table walk over the HOB lists a foundation may hand out: GUID-extension
// HOBs too short for a name in front of the tables, and no list at all.
#include "status_code_dispatch_pei/tests/status_code_test.h"

namespace scd_test {
namespace {

using fake_pei::Service;

using HobListTest = StatusCodeTest;
using Bytes = std::vector<UINT8>;

constexpr EFI_GUID kOtherName = {0x0BADF00D, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

// A GUID-extension HOB of 8 to 23 bytes before the first table, holding as
// much of a name as fits: the walk steps over it and every registry operation
// and report sees the tables behind it, at whatever alignment the short HOB
// leaves them (the module code runs under the undefined-behaviour sanitizer).
TEST(HobList, ShortGuidHobInFrontOfTheTablesIsSteppedOver) {
  struct Case {
    const char* Name;
    UINT16 Length;
    const EFI_GUID& Named;
  };
  const Case Cases[] = {
      {"only a header", 8, RSC_HANDLER_TABLE_HOB_GUID},
      {"12 bytes, the table name's first word", 12, RSC_HANDLER_TABLE_HOB_GUID},
      {"16 bytes, half the table name", 16, RSC_HANDLER_TABLE_HOB_GUID},
      {"20 bytes, all but the table name's last word", 20, RSC_HANDLER_TABLE_HOB_GUID},
      {"23 bytes, all but the table name's last byte", 23, RSC_HANDLER_TABLE_HOB_GUID},
      {"9 bytes, the table at an odd address", 9, RSC_HANDLER_TABLE_HOB_GUID},
      {"20 bytes of another name", 20, kOtherName},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fake_pei::FakePei P;
    gCalls.clear();
    UINT8* Short = P.AppendShortGuidHob(C.Named, C.Length);
    ASSERT_EQ(EFI_SUCCESS, StatusCodeDispatchEntry(nullptr, P.Services()));
    const auto* Rsc = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(P.FindPpi(EFI_PEI_RSC_HANDLER_PPI_GUID));
    ASSERT_NE(nullptr, Rsc);

    EXPECT_EQ(EFI_SUCCESS, Rsc->Register(kRecorders[0]));
    EXPECT_EQ(EFI_ALREADY_STARTED, Rsc->Register(kRecorders[0]));
    EXPECT_EQ(EFI_SUCCESS, Rsc->Register(kRecorders[1]));
    EXPECT_EQ(1u, P.HobsNamed(RSC_HANDLER_TABLE_HOB_GUID).size()) << "a Register made another table";
    EXPECT_EQ(EFI_SUCCESS, P.Table().ReportStatusCode(P.Services(), EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{0, 1}), CalledHandlers());
    EXPECT_EQ(EFI_SUCCESS, Rsc->Unregister(kRecorders[0]));
    EXPECT_EQ(EFI_NOT_FOUND, Rsc->Unregister(kRecorders[0]));
    EXPECT_EQ(C.Length, UINT16(fake_pei::Le32(Short) >> 16));
    EXPECT_TRUE(P.HobGuardIntact());
  }
  gCalls.clear();
}

// A HOB named as a handler table but shorter than a table (24 to 283 bytes,
// room for the name but not for the 64 slots) is no table: registrations,
// reports and Unregister step over it to the table behind it, and nothing is
// written into it.
TEST(HobList, TableNamedHobShorterThanATableIsSteppedOver) {
  for (UINT32 Length : {24u, 28u, 100u, RSC_HANDLER_TABLE_HOB_LENGTH - 1}) {
    SCOPED_TRACE(Length);
    fake_pei::FakePei P;
    gCalls.clear();
    // EntryCount 1 and a first slot that would name a handler, if read.
    Bytes Data(Length - sizeof(EFI_HOB_GUID_TYPE), 0);
    if (Data.size() >= 8) Data[0] = 1, std::memcpy(&Data[4], &kRecorders[2], 4);
    UINT8* Short = P.AppendGuidHob(RSC_HANDLER_TABLE_HOB_GUID, Data);
    const Bytes Before(Short, Short + Length);
    ASSERT_EQ(EFI_SUCCESS, StatusCodeDispatchEntry(nullptr, P.Services()));
    const auto* Rsc = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(P.FindPpi(EFI_PEI_RSC_HANDLER_PPI_GUID));
    ASSERT_NE(nullptr, Rsc);
    EXPECT_EQ(EFI_SUCCESS, Rsc->Register(kRecorders[0]));
    EXPECT_EQ(EFI_SUCCESS, P.Table().ReportStatusCode(P.Services(), EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{0}), CalledHandlers());
    EXPECT_EQ(EFI_SUCCESS, Rsc->Unregister(kRecorders[0]));
    EXPECT_EQ(Before, Bytes(Short, Short + Length)) << "the short HOB was written";
    EXPECT_EQ(2u, P.HobsNamed(RSC_HANDLER_TABLE_HOB_GUID).size()) << "the start made one table behind it";
  }
  gCalls.clear();
}

// GetHobList fails and leaves its output untouched: there is no list, so no
// table. A report reaches no handler and succeeds; Unregister finds nothing;
// Register refuses rather than make a table beside the ones it cannot see,
// which could hold the handler a second time. Once the list is delivered
// again, the tables are as they were.
TEST_F(HobListTest, NoHobListMeansNoTable) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  const auto Before = Snapshot();
  const UINT32 ListBytes = Pei.HobListBytes();
  const UINT32 CallsBefore = Pei.Calls(Service::GetHobList);

  Pei.Fail(Service::GetHobList, 1, EFI_NOT_FOUND, 4);
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, RegisterHandler(kRecorders[0]));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, RegisterHandler(kRecorders[1]));
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(kRecorders[0]));
  EXPECT_EQ(CallsBefore + 4, Pei.Calls(Service::GetHobList)) << "each operation asks for the list once";
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(ListBytes, Pei.HobListBytes()) << "no HOB is created without a list";

  EXPECT_EQ(Before, Snapshot());
  EXPECT_EQ(EFI_SUCCESS, Report(2));
  EXPECT_EQ((std::vector<int>{0}), CalledHandlers());
}

}  // namespace
}  // namespace scd_test
