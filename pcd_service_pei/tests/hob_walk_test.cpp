// Finding the database and the set-notification table over the HOB lists a
// foundation may hand out: GUID-extension HOBs too short for a name in front
// of them, and no list at all.
#include <string>
#include <utility>

#include "pcd_service_pei/pcd_db.h"
#include "pcd_test.h"
#include "pei_support/tests/guard_page.h"
#include "pei_support/tests/laid_hob_list.h"

namespace pcd_test {
namespace {

using fake_pei::Service;

constexpr UINT32 kValue = 0x600DF00D;

PcdDbDescription OneToken(TokenId* T) {
  PcdDbDescription D;
  *T = D.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(kValue)});
  return D;
}

// The one-token database started on P, behind whatever HOBs P already holds.
struct Started {
  BuildResult R;
  TokenId T;
  const PCD_SERVICE_PPI* Svc = nullptr;
};
Started StartOneToken(fake_pei::FakePei& P) {
  Started S;
  S.R = Build(OneToken(&S.T));
  if (StartIn(P, S.R.Image) == EFI_SUCCESS) S.Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
  return S;
}

// A GUID-extension HOB of 8 to 23 bytes in front of both HOBs, holding as
// much of their names as fits: reads, writes and their notifications find
// the HOBs behind it.
TEST(PcdHobWalk, ShortGuidHobInFrontOfTheDatabaseIsSteppedOver) {
  const std::pair<UINT16, const EFI_GUID&> Cases[] = {
      {8, PCD_DB_HOB_GUID},        // only a header
      {12, PCD_DB_HOB_GUID},       // the database name's first word
      {23, PCD_DB_HOB_GUID},       // all but the database name's last byte
      {16, PCD_NOTIFY_TABLE_HOB_GUID},  // half the notification table's name
  };
  for (const auto& [Length, Named] : Cases) {
    SCOPED_TRACE(Length);
    Callbacks::Reset();
    fake_pei::FakePei P;
    P.AppendShortGuidHob(Named, Length);
    const auto [R, T, Svc] = StartOneToken(P);
    ASSERT_NE(nullptr, Svc) << "the start failed or published nothing";

    EXPECT_EQ(kValue, Svc->Get32(R.Local(T)));
    EXPECT_EQ(EFI_SUCCESS, Svc->CallbackOnSet(nullptr, R.Local(T), Callback<3>));
    EXPECT_EQ(EFI_SUCCESS, Svc->Set32(R.Local(T), 0x12345678));
    EXPECT_EQ(1u, Callbacks::Calls().size()) << "the notification table was not found";
    EXPECT_EQ(0x12345678u, Svc->Get32(R.Local(T)));
    EXPECT_TRUE(P.HobGuardIntact());
  }
  Callbacks::Reset();
}

// A HOB with the database's name but too short for a database header (below
// sizeof(PCD_DB_HEADER) bytes of data) holds no database: the search steps
// over it to the database behind it.
TEST(PcdHobWalk, DatabaseNamedHobTooShortForAHeaderIsSteppedOver) {
  for (size_t DataBytes : {size_t(0), size_t(40), size_t(sizeof(PCD_DB_HEADER) - 1)}) {
    SCOPED_TRACE(DataBytes);
    fake_pei::FakePei P;
    P.AppendGuidHob(PCD_DB_HOB_GUID, Bytes(DataBytes, 0x01));
    const auto [R, T, Svc] = StartOneToken(P);
    ASSERT_NE(nullptr, Svc) << "the start failed or published nothing";
    EXPECT_EQ(kValue, Svc->Get32(R.Local(T)));
    EXPECT_EQ(kValue & 0xFFFF, Svc->Get16(R.Local(T)));
    EXPECT_EQ(4u, Svc->GetSize(R.Local(T)));
    UINTN Cursor = 0;
    EXPECT_EQ(EFI_SUCCESS, Svc->GetNextToken(nullptr, &Cursor));
    EXPECT_EQ(1u, Cursor);
  }
}

// GetHobList fails and leaves its output untouched: no list, no database.
// Reads give 0, writes and registrations find nothing, and nothing changes.
TEST_F(PcdNotifyTest, NoHobListMeansNoDatabase) {
  TokenId T;
  ASSERT_EQ(EFI_SUCCESS, Start(OneToken(&T)));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T), Callback<1>));
  const Bytes DbBefore = DbCopy();
  const Bytes TableBefore(NotifyTable().begin(), NotifyTable().end());

  Pei.Fail(Service::GetHobList, 1, EFI_NOT_FOUND, 1000);
  EXPECT_EQ(0u, Svc().Get32(Local(T)));
  EXPECT_EQ(0u, Svc().GetSize(Local(T)));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().Set32(Local(T), 1));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().CallbackOnSet(nullptr, Local(T), Callback<2>));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().CancelCallback(nullptr, Local(T), Callback<1>));
  EXPECT_GT(Pei.Calls(Service::GetHobList), 0u);
  EXPECT_TRUE(Callbacks::Calls().empty());
  EXPECT_EQ(DbBefore, DbCopy());
  EXPECT_EQ(TableBefore, Bytes(NotifyTable().begin(), NotifyTable().end()));
}


// Every read of every width, by number and by (space, space token), finds
// the value with the database and answers 0 or null when the HOB list
// cannot be had.
TEST_F(PcdNotifyTest, ReadsOfEveryWidthWithoutADatabaseGiveZero) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  constexpr UINT64 kWide = 0x1122334455667788ull;
  TokenId T = D.Token({.Name = "T", .Datum = DATUM_64, .Value = Le64(kWide)});
  D.SpaceToken(D.Token({.Name = "S", .Datum = DATUM_64, .Value = Le64(kWide)}), 0, 1);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  for (bool Database : {true, false}) {
    SCOPED_TRACE(Database ? "with the database" : "no HOB list");
    if (!Database) Pei.Fail(Service::GetHobList, 1, EFI_NOT_FOUND, 1000);
    const UINT64 V = Database ? kWide : 0;
    const UINT32 N = Local(T);
    EXPECT_EQ(UINT8(V), Svc().Get8(N));
    EXPECT_EQ(UINT16(V), Svc().Get16(N));
    EXPECT_EQ(UINT32(V), Svc().Get32(N));
    EXPECT_EQ(V, Svc().Get64(N));
    EXPECT_EQ(Database, Svc().GetPtr(N) != nullptr);
    EXPECT_EQ(UINT8(V), Pi().Get8(&kSpaceA, 1));
    EXPECT_EQ(UINT16(V), Pi().Get16(&kSpaceA, 1));
    EXPECT_EQ(UINT32(V), Pi().Get32(&kSpaceA, 1));
    EXPECT_EQ(V, Pi().Get64(&kSpaceA, 1));
    EXPECT_EQ(Database, Pi().GetPtr(&kSpaceA, 1) != nullptr);
  }
}

// The queries, registrations and walks of a space open the database through
// OpenPcdDb: the database HOB's data and data size, or null and 0 without a
// HOB list; every one of them then finds nothing.
TEST_F(PcdNotifyTest, OpenPcdDbGivesTheDatabaseHobOrNothing) {
  TokenId T;
  ASSERT_EQ(EFI_SUCCESS, Start(OneToken(&T)));
  PCD_DB Found = {};
  EXPECT_TRUE(OpenPcdDb(&Found));
  EXPECT_EQ(Db().data(), Found.Base);
  EXPECT_EQ(Db().size(), Found.Size);

  Pei.Fail(Service::GetHobList, 1, EFI_NOT_FOUND, 1000);
  PCD_DB None = {};
  EXPECT_FALSE(OpenPcdDb(&None));
  EXPECT_EQ(nullptr, None.Base);
  EXPECT_EQ(0u, None.Size);
  EFI_PCD_INFO I = {};
  EXPECT_EQ(EFI_NOT_FOUND, Info().GetInfo(Local(T), &I));
  EXPECT_EQ(0u, Info().GetSku());
  UINTN Cursor = 0;
  EXPECT_EQ(EFI_NOT_FOUND, Svc().GetNextToken(&kSpaceA, &Cursor));
  const EFI_GUID* Space = nullptr;
  EXPECT_EQ(EFI_NOT_FOUND, Svc().GetNextTokenSpace(&Space));
  EXPECT_EQ(0u, Pi().GetSize(&kSpaceA, 1));
}

// The database search in both its forms, the portable one the host builds
// run and the hand-scheduled IA-32 one the target image runs, on the same
// lists: both find the same HOB and hand back its HobLength.
using laid_hob_list::Hob;
using laid_hob_list::kNone;
constexpr UINT16 kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr UINT16 kMemory = EFI_HOB_TYPE_MEMORY_ALLOCATION;
constexpr UINT16 kEnd = EFI_HOB_TYPE_END_OF_HOB_LIST;
constexpr UINT16 kLeast = PCD_DB_HOB_MIN_LENGTH;
const EFI_GUID* const kDb = &PCD_DB_HOB_GUID;
const EFI_GUID kFirstByte = laid_hob_list::Miss(PCD_DB_HOB_GUID, 0), kLastByte = laid_hob_list::Miss(PCD_DB_HOB_GUID, 15),
               kSecondWord = laid_hob_list::Miss(PCD_DB_HOB_GUID, 5), kThirdWord = laid_hob_list::Miss(PCD_DB_HOB_GUID, 10);

// Each form's answer on List: the index of the HOB found, and whether the
// length handed back is that HOB's.
struct Answer {
  int Found;
  bool LengthRight;
};
Answer Ask(PCD_DB_HOB (*Form)(const VOID*), const UINT8* Base, const std::vector<size_t>& Starts, const UINT8* First) {
  const PCD_DB_HOB F = Form(First);
  return {laid_hob_list::IndexOf(Base, Starts, F.Hob), F.Hob == nullptr || F.Length == HobLengthOf(F.Hob)};
}
#if defined(__i386__)
PCD_DB_HOB Ia32Form(const VOID* List) {
  const UINT64 F = FindPcdDbHobIa32(List);
  return {UINT32(F), reinterpret_cast<UINT8*>(UINTN(UINT32(F >> 32)))};
}
#endif

TEST(DatabaseSearch, BothFormsFindTheSameHob) {
  struct Case {
    const char* Name;
    std::vector<Hob> Hobs;
    int Found;  // index in Hobs, or kNone
  };
  const Case Cases[] = {
      {"the first HOB", {{kGuidHob, kLeast, kDb}}, 0},
      {"an empty list: the end HOB at once", {}, kNone},
      {"behind other types of odd lengths", {{kMemory, 48}, {0x0003, 13}, {0x1234, 9}, {kGuidHob, 131, kDb}}, 3},
      {"behind other names",
       {{kGuidHob, 24, &kFirstByte}, {kGuidHob, 140, &kLastByte}, {kGuidHob, kLeast + 1, kDb}}, 2},
      {"every near miss and no match",
       {{kGuidHob, kLeast, &kFirstByte}, {kGuidHob, kLeast, &kSecondWord}, {kGuidHob, kLeast, &kThirdWord},
        {kGuidHob, kLeast, &kLastByte}},
       kNone},
      {"the first of two", {{kGuidHob, kLeast, kDb}, {kGuidHob, kLeast, kDb}}, 0},
      {"over GUID-extension HOBs too short for a name or a header",
       {{kGuidHob, 8}, {kGuidHob, 12, kDb}, {kGuidHob, 23, kDb}, {kGuidHob, 24, kDb}, {kGuidHob, kLeast - 1, kDb},
        {kGuidHob, kLeast, kDb}},
       5},
      {"the name in a HOB of another type", {{kMemory, kLeast, kDb}}, kNone},
      {"HobLength 0 ends the walk", {{kMemory, 0}, {kGuidHob, kLeast, kDb}}, kNone},
      {"HobLength 7 of a GUID-extension HOB ends the walk", {{kGuidHob, 7}, {kGuidHob, kLeast, kDb}}, kNone},
      {"an end HOB of a database's length ends the walk", {{kEnd, kLeast, kDb}, {kGuidHob, kLeast, kDb}}, kNone},
      {"the longest HOB", {{kMemory, 0xFFFF}, {kGuidHob, kLeast, kDb}}, 1},
      {"only a named HOB shorter than a header", {{kGuidHob, kLeast - 1, kDb}}, kNone},
  };
  for (const Case& C : Cases) {
    for (size_t Offset : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(C.Name) + ", list at offset " + std::to_string(Offset));
      std::vector<size_t> Starts;
      const std::vector<UINT8> List = laid_hob_list::Lay(C.Hobs, Offset, &Starts);
      const Answer Portable = Ask(FindPcdDbHobPortable, List.data(), Starts, List.data() + Offset);
      EXPECT_EQ(C.Found, Portable.Found) << "portable form";
      EXPECT_TRUE(Portable.LengthRight) << "portable form";
#if defined(__i386__)
      const Answer Ia32 = Ask(Ia32Form, List.data(), Starts, List.data() + Offset);
      EXPECT_EQ(C.Found, Ia32.Found) << "IA-32 form";
      EXPECT_TRUE(Ia32.LengthRight) << "IA-32 form";
#endif
    }
  }
  EXPECT_EQ(nullptr, FindPcdDbHobPortable(nullptr).Hob);
#if defined(__i386__)
  EXPECT_EQ(nullptr, Ia32Form(nullptr).Hob);
#endif
}

// A GUID-extension HOB too short for a database header, then the end HOB,
// against the end of a readable page: the bytes behind its header spell the
// database's name as far as they go, so only the length test keeps either
// form from comparing past the list.
TEST(DatabaseSearch, NeitherFormReadsANameAShortHobCannotHold) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (UINT16 Length : {8, 12, 16, 20, 23}) {
    SCOPED_TRACE(Length);
    UINT8* H = Page.Tail(Length + 8u);
    std::memcpy(H + 8, &PCD_DB_HOB_GUID, Length - 8u);
    std::memcpy(H, &kGuidHob, 2);
    std::memcpy(H + 2, &Length, 2);
    const UINT16 End[4] = {kEnd, 8, 0, 0};
    std::memcpy(H + Length, End, 8);
    EXPECT_EQ(nullptr, FindPcdDbHobPortable(H).Hob);
#if defined(__i386__)
    EXPECT_EQ(nullptr, Ia32Form(H).Hob);
#endif
  }
}

}  // namespace
}  // namespace pcd_test
