// Start-up and the handler registry: which slot of which table a handler
// takes, duplicates, refusals, and new tables.
#include <cctype>
#include <ostream>
#include <string>
#include <utility>

#include "status_code_dispatch_pei/tests/status_code_test.h"

namespace scd_test {
namespace {

using fake_pei::Service;

// Succeeds without recording anything, so a report that still went here would look fine by its
// status; only an empty CalledHandlers() would give it away.
constexpr EFI_STATUS EFIAPI EarlierReport(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                                          const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}
constexpr EFI_PEI_PROGRESS_CODE_PPI kEarlierPpi = {EarlierReport};
// A list of one: the terminate flag marks this descriptor as the last. It has static storage
// because the foundation works with the descriptor's address, not with a local of one test.
constexpr EFI_PEI_PPI_DESCRIPTOR kEarlierDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_PROGRESS_CODE_PPI_GUID, &kEarlierPpi};

using StartupTest = StatusCodeTest;

TEST_F(StartupTest, CreatesOneEmptyTableAndInstallsBothPpis) {
  ASSERT_EQ(EFI_SUCCESS, Start());

  auto T = Tables();
  ASSERT_EQ(1u, T.size());
  EXPECT_EQ(EFI_HOB_TYPE_GUID_EXTENSION, Le32(T[0]) & 0xFFFF);
  EXPECT_EQ(RSC_HANDLER_TABLE_HOB_LENGTH, Le32(T[0]) >> 16);
  EXPECT_EQ(0u, EntryCount(0));
  // The slots are cleared although nothing reads them before they are written:
  // later phases inherit the HOB.
  for (UINT32 I = 0; I < HANDLERS_PER_TABLE; ++I) ASSERT_EQ(0u, Slot(0, I)) << I;

  const EFI_PEI_PPI_DESCRIPTOR* Rsc = Pei.FindDescriptor(EFI_PEI_RSC_HANDLER_PPI_GUID);
  const EFI_PEI_PPI_DESCRIPTOR* Progress = Pei.FindDescriptor(EFI_PEI_PROGRESS_CODE_PPI_GUID);
  ASSERT_NE(nullptr, Rsc);
  ASSERT_NE(nullptr, Progress);
  EXPECT_EQ(0x80000010u, Rsc->Flags);
  EXPECT_EQ(0x80000010u, Progress->Flags);
  auto* RscPpi = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(Rsc->Ppi);
  auto* ProgressPpi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(Progress->Ppi);
  EXPECT_EQ(&Register, RscPpi->Register);
  EXPECT_EQ(&Unregister, RscPpi->Unregister);
  EXPECT_EQ(&ReportStatusCode, ProgressPpi->ReportStatusCode);
  // Two separate lists, each installed by its own call.
  EXPECT_EQ(2u, Pei.InstallCalls());
  EXPECT_EQ(0u, Pei.ReInstallCalls());
  EXPECT_EQ(1u, Pei.PpiCount(EFI_PEI_PROGRESS_CODE_PPI_GUID));
}

TEST_F(StartupTest, ReplacesAnEarlierProgressCodeProvider) {
  ASSERT_EQ(EFI_SUCCESS, Pei.Install(&kEarlierDescriptor));
  ASSERT_EQ(EFI_SUCCESS, Start());

  // With a provider already present, its descriptor is exchanged instead of a second one being
  // added, so a lookup of the PPI finds exactly one instance.
  EXPECT_EQ(1u, Pei.ReInstallCalls());
  EXPECT_EQ(1u, Pei.InstallCalls());  // the handler PPI only
  ASSERT_EQ(1u, Pei.PpiCount(EFI_PEI_PROGRESS_CODE_PPI_GUID));
  EXPECT_EQ(&ProgressCodePpiDescriptor, Pei.FindDescriptor(EFI_PEI_PROGRESS_CODE_PPI_GUID));

  // The foundation's reports now reach this module's handlers.
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  EXPECT_EQ(EFI_SUCCESS, Report(0x1234));
  EXPECT_EQ(std::vector<int>{0}, CalledHandlers());
}

TEST_F(StartupTest, WithoutFirstTableStillPublishesAndFirstRegisterCreatesIt) {
  // Fails the next CreateHob call, the one Start makes for the first table. Start must still
  // succeed and publish both PPIs.
  Pei.Fail(Service::CreateHob, 1);
  ASSERT_EQ(EFI_SUCCESS, Start());
  EXPECT_TRUE(Tables().empty());
  EXPECT_NE(nullptr, Pei.FindPpi(EFI_PEI_RSC_HANDLER_PPI_GUID));
  EXPECT_NE(nullptr, Pei.FindPpi(EFI_PEI_PROGRESS_CODE_PPI_GUID));

  // No table: nothing to call, and nothing to find.
  EXPECT_EQ(EFI_SUCCESS, Report(1));
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(FakeHandler(1)));

  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(1)));
  ASSERT_EQ(1u, Tables().size());
  EXPECT_EQ(1u, EntryCount(0));
  EXPECT_EQ(UINTN(FakeHandler(1)), Slot(0, 0));
}

TEST_F(StartupTest, NoTableAndNoHobToBeHadRefusesRegistration) {
  // Two failures in a row: Start uses up the first and the first Register the second. The third
  // call goes through, so the same handler can be registered on retry, which also shows that the
  // refusal left no trace of it.
  Pei.Fail(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES, 2);
  ASSERT_EQ(EFI_SUCCESS, Start());
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, RegisterHandler(FakeHandler(1)));
  EXPECT_TRUE(Tables().empty());
  EXPECT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(1)));
  EXPECT_EQ(1u, Tables().size());
}

using RegistryTest = StatusCodeTest;

TEST_F(RegistryTest, NullAndUnknownHandlers) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(1)));
  const auto Before = Snapshot();
  EXPECT_EQ(EFI_INVALID_PARAMETER, RegisterHandler(nullptr));
  // A cleared slot holds 0, so null has to be refused as an argument and not searched for like a
  // handler address.
  EXPECT_EQ(EFI_INVALID_PARAMETER, UnregisterHandler(nullptr));
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(FakeHandler(2)));
  EXPECT_EQ(Before, Snapshot());
}

TEST_F(RegistryTest, SecondRegistrationOfTheSameHandlerIsRefused) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(1)));
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(2)));
  const auto Before = Snapshot();
  EXPECT_EQ(EFI_ALREADY_STARTED, RegisterHandler(FakeHandler(1)));
  EXPECT_EQ(Before, Snapshot());
}

TEST_F(RegistryTest, UnregisterClearsTheSlotAndKeepsTheCount) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(1)));
  ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(FakeHandler(1)));
  EXPECT_EQ(0u, Slot(0, 0));
  // The count is the next append position and the bound of the dispatch walk, not the number of
  // live handlers. Lowering it here would cut off the last counted slot whenever an earlier one is
  // cleared.
  EXPECT_EQ(1u, EntryCount(0));
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(FakeHandler(1)));
  // The table still has room, so the next handler appends.
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(2)));
  EXPECT_EQ(0u, Slot(0, 0));
  EXPECT_EQ(UINTN(FakeHandler(2)), Slot(0, 1));
  EXPECT_EQ(2u, EntryCount(0));
}

TEST_F(RegistryTest, SixtyFifthHandlerOpensASecondTable) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (UINT32 I = 0; I < 64; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(I)));
  ASSERT_EQ(1u, Tables().size());
  EXPECT_EQ(64u, EntryCount(0));
  for (UINT32 I = 0; I < 64; ++I) EXPECT_EQ(UINTN(FakeHandler(I)), Slot(0, I));

  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(64)));
  auto T = Tables();
  ASSERT_EQ(2u, T.size());
  EXPECT_EQ(RSC_HANDLER_TABLE_HOB_LENGTH, Le32(T[1]) >> 16);
  for (UINT32 I = 1; I < HANDLERS_PER_TABLE; ++I) ASSERT_EQ(0u, Slot(1, I)) << I;
  EXPECT_EQ(1u, EntryCount(1));
  EXPECT_EQ(UINTN(FakeHandler(64)), Slot(1, 0));
  EXPECT_EQ(64u, EntryCount(0));
}

TEST_F(RegistryTest, FullTablesAndNoNewHobLeaveEverythingUnchanged) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (UINT32 I = 0; I < 64; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(I)));
  const auto Before = Snapshot();
  // The failure is counted from here, not from Start, whose CreateHob call has already succeeded.
  Pei.Fail(Service::CreateHob, 1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, RegisterHandler(FakeHandler(64)));
  EXPECT_EQ(Before, Snapshot());
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(FakeHandler(64)));
}

TEST_F(RegistryTest, DuplicateInALaterTableIsFoundDespiteAnEarlierPosition) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (UINT32 I = 0; I < 70; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(I)));
  ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(FakeHandler(3)));  // a free position in the first table
  const auto Before = Snapshot();
  // Handler 66 sits in slot 2 of the second table (66 - 64). The duplicate search has to finish
  // all tables before a free position is used: settling for the cleared slot 3 of the first table
  // would store the handler twice, and each report would then call it twice.
  EXPECT_EQ(EFI_ALREADY_STARTED, RegisterHandler(FakeHandler(66)));
  EXPECT_EQ(Before, Snapshot());
}

TEST_F(RegistryTest, UnregisterFindsHandlersInLaterTables) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (UINT32 I = 0; I < 70; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(I)));
  ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(FakeHandler(67)));
  // Handler 67 was the fourth into the second table: 67 - 64 = slot 3.
  EXPECT_EQ(0u, Slot(1, 3));
  EXPECT_EQ((std::vector<UINTN>{64, 6}), EntryCounts());
  EXPECT_EQ(EFI_NOT_FOUND, UnregisterHandler(FakeHandler(67)));
}

// Where a new handler goes, with the tables prepared by registering Filled
// handlers in order and unregistering the ones at the Cleared positions.
struct PREFERENCE_CASE {
  const char* Name;
  UINT32 Filled;
  std::vector<std::pair<UINT32, UINT32>> Cleared;  // (table, slot)
  std::pair<UINT32, UINT32> Expected;              // (table, slot) of the new handler
  std::vector<UINTN> Counts;                       // EntryCount of every table afterwards
};

// The rule behind the cases: the first table in list order with any free position wins, and within
// a table appending comes before reusing the lowest cleared slot. A new table is made only when
// every table is full and has no cleared slot.
const PREFERENCE_CASE kPreferenceCases[] = {
    {"room in the table: append before cleared slots", 5, {{0, 0}, {0, 2}}, {0, 5}, {6}},
    {"full table: its lowest cleared slot", 64, {{0, 20}, {0, 7}}, {0, 7}, {64}},
    {"full first table with a cleared slot beats a second with room", 70, {{0, 7}}, {0, 7}, {64, 6}},
    {"full first table without one: second table's append position", 74, {{1, 2}}, {1, 10}, {64, 11}},
    {"both full: lowest cleared slot of the second", 128, {{1, 63}, {1, 40}}, {1, 40}, {64, 64}},
    {"both full, nothing cleared: a third table", 128, {}, {2, 0}, {64, 64, 1}},
    {"first cleared slot overall wins over later tables", 128, {{1, 5}, {0, 63}}, {0, 63}, {64, 64}},
};

// Names the case in failure messages instead of its bytes.
void PrintTo(const PREFERENCE_CASE& C, std::ostream* Os) { *Os << C.Name; }

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class PreferenceTest : public StatusCodeTest, public ::testing::WithParamInterface<PREFERENCE_CASE> {};

TEST_P(PreferenceTest, NewHandlerTakesThePreferredPosition) {
  const PREFERENCE_CASE& C = GetParam();
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (UINT32 I = 0; I < C.Filled; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(FakeHandler(I)));
  for (auto [Table, Index] : C.Cleared) {
    ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(FakeHandler(Table * HANDLERS_PER_TABLE + Index)));
  }
  const auto Before = Snapshot();

  const EFI_PEI_RSC_HANDLER_CALLBACK New = FakeHandler(500);
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(New));
  EXPECT_EQ(C.Counts, EntryCounts());
  EXPECT_EQ(UINTN(New), Slot(C.Expected.first, C.Expected.second));

  // Nothing else changed: the one store, and the count step of an append.
  auto Expected = Before;
  if (C.Expected.first == Expected.size()) Expected.push_back({RSC_HANDLER_TABLE_HOB_LENGTH, 0});
  auto& T = Expected[C.Expected.first];
  const size_t Pos = C.Expected.second + 2;
  if (Pos == T.size()) {
    T.push_back(UINTN(New));
    T[1] += 1;
  } else {
    T[Pos] = UINTN(New);
  }
  EXPECT_EQ(Expected, Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Registry, PreferenceTest, ::testing::ValuesIn(kPreferenceCases),
                         [](const auto& Info) {
                           std::string N;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. The cast keeps a negative char away from isalnum, which is
                           // undefined for it.
                           for (const char* P = Info.param.Name; *P; ++P) N += std::isalnum(UINT8(*P)) ? *P : '_';
                           return N;
                         });

}  // namespace
}  // namespace scd_test
