// Finding the database and the set-notification table over the HOB lists a
// foundation may hand out: GUID-extension HOBs too short for a name in front
// of them, and no list at all.
#include <utility>

#include "pcd_service_pei/pcd_db.h"
#include "pcd_test.h"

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
// PcdDbData: the database HOB's data and data size, or null and 0 without a
// HOB list; every one of them then finds nothing.
TEST_F(PcdNotifyTest, PcdDbDataIsTheDatabaseHobOrNothing) {
  TokenId T;
  ASSERT_EQ(EFI_SUCCESS, Start(OneToken(&T)));
  const PCD_DB Found = PcdDbData();
  EXPECT_EQ(Db().data(), Found.Base);
  EXPECT_EQ(Db().size(), Found.Size);

  Pei.Fail(Service::GetHobList, 1, EFI_NOT_FOUND, 1000);
  const PCD_DB None = PcdDbData();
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

}  // namespace
}  // namespace pcd_test
