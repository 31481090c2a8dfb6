// Set notifications: the 8 slots of a token, slot order, and callbacks that
// change the slots while they run.
#include "pcd_test.h"

namespace pcd_test {
namespace {

class NotifyTest : public PcdNotifyTest {
 protected:
  TokenId T1, T2, Sp;
  void SetUp() override {
    PcdDbDescription D;
    D.Space("A", kSpaceA);
    T1 = D.Token({.Name = "T1", .Datum = DATUM_32});
    T2 = D.Token({.Name = "T2", .Datum = DATUM_32});
    Sp = D.Token({.Name = "Sp", .Datum = DATUM_32});
    D.SpaceToken(Sp, 0, 0x40);
    ASSERT_EQ(EFI_SUCCESS, Start(D));
  }
  EFI_STATUS Write1(UINT32 V = 7) { return Svc().Set32(Local(T1), V); }
};

TEST_F(NotifyTest, EightSlotsPerTokenThenOutOfResources) {
  const PCD_SET_CALLBACK Eight[] = {Callback<0>, Callback<1>, Callback<2>, Callback<3>,
                                    Callback<4>, Callback<5>, Callback<6>, Callback<7>};
  for (PCD_SET_CALLBACK C : Eight) ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), C));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Svc().CallbackOnSet(nullptr, Local(T1), Callback<8>));
  for (UINT32 I = 0; I < 8; ++I) EXPECT_EQ(Address(Eight[I]), Slot(Local(T1), I));
  for (UINT32 I = 0; I < 8; ++I) EXPECT_EQ(0u, Slot(Local(T2), I)) << "the next token's slots";
  ASSERT_EQ(EFI_SUCCESS, Write1());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), Order());
}

TEST_F(NotifyTest, SameCallbackTwiceTakesTwoSlotsAndCancelRemovesTheFirst) {
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<2>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Write1());
  EXPECT_EQ((std::vector<int>{1, 2, 1}), Order());
  ASSERT_EQ(EFI_SUCCESS, Svc().CancelCallback(nullptr, Local(T1), Callback<1>));
  EXPECT_EQ(0u, Slot(Local(T1), 0));
  EXPECT_EQ(Address(Callback<1>), Slot(Local(T1), 2));
  Callbacks::Calls().clear();
  ASSERT_EQ(EFI_SUCCESS, Write1());
  EXPECT_EQ((std::vector<int>{2, 1}), Order());
}

TEST_F(NotifyTest, CancelledSlotIsRefilledSoOrderIsBySlot) {
  for (PCD_SET_CALLBACK C : {Callback<'A'>, Callback<'B'>, Callback<'C'>})
    ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), C));
  ASSERT_EQ(EFI_SUCCESS, Svc().CancelCallback(nullptr, Local(T1), Callback<'A'>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<'D'>));
  EXPECT_EQ(Address(Callback<'D'>), Slot(Local(T1), 0));
  ASSERT_EQ(EFI_SUCCESS, Write1());
  EXPECT_EQ((std::vector<int>{'D', 'B', 'C'}), Order());
}

TEST_F(NotifyTest, RefusalsLeaveTheSlotsAsTheyWere) {
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<1>));
  const Bytes Before(NotifyTable().begin(), NotifyTable().end());
  struct Case {
    const char* Name;
    EFI_STATUS Expect;
    std::function<EFI_STATUS()> Call;
  };
  const Case Cases[] = {
      {"cancel a callback not registered", EFI_INVALID_PARAMETER,
       [&] { return Svc().CancelCallback(nullptr, Local(T1), Callback<2>); }},
      {"cancel on another token", EFI_INVALID_PARAMETER,
       [&] { return Svc().CancelCallback(nullptr, Local(T2), Callback<1>); }},
      {"null callback, unmapped pair", EFI_INVALID_PARAMETER,
       [&] { return Svc().CallbackOnSet(&kUnknownGuid, 99, nullptr); }},
      {"null callback to cancel", EFI_INVALID_PARAMETER, [&] { return Pi().CancelCallback(nullptr, 1, nullptr); }},
      {"unmapped pair", EFI_NOT_FOUND, [&] { return Svc().CallbackOnSet(&kSpaceA, 0x41, Callback<2>); }},
      {"unknown GUID", EFI_NOT_FOUND, [&] { return Pi().CallbackOnSet(&kUnknownGuid, 0x40, Callback<2>); }},
      {"cancel, unmapped pair", EFI_NOT_FOUND, [&] { return Svc().CancelCallback(&kSpaceA, 0x41, Callback<1>); }},
      {"local token 0", EFI_NOT_FOUND, [&] { return Svc().CallbackOnSet(nullptr, 0, Callback<2>); }},
      {"local token above TokenCount", EFI_NOT_FOUND, [&] { return Svc().CallbackOnSet(nullptr, 4, Callback<2>); }},
      {"cancel, huge token", EFI_NOT_FOUND, [&] { return Svc().CancelCallback(nullptr, 0xFFFFFFFF, Callback<1>); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Expect, C.Call());
    EXPECT_EQ(Before, Bytes(NotifyTable().begin(), NotifyTable().end()));
  }
  EXPECT_TRUE(Pei.HobGuardIntact());
}

TEST_F(NotifyTest, SpaceTokensShareTheirLocalSlots) {
  // By GUID and by local number, the same 8 slots.
  ASSERT_EQ(EFI_SUCCESS, Pi().CallbackOnSet(&kSpaceA, 0x40, Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(Sp), Callback<2>));
  EXPECT_EQ(Address(Callback<1>), Slot(Local(Sp), 0));
  EXPECT_EQ(Address(Callback<2>), Slot(Local(Sp), 1));
  // A local write of the space's token runs neither.
  ASSERT_EQ(EFI_SUCCESS, Svc().Set32(Local(Sp), 1));
  EXPECT_TRUE(Callbacks::Calls().empty());
  // A write through the GUID runs both with the writer's GUID and the space token.
  const EFI_GUID Copy = kSpaceA;
  ASSERT_EQ(EFI_SUCCESS, Pi().Set32(&Copy, 0x40, 0x01020304));
  ASSERT_EQ(2u, Callbacks::Calls().size());
  for (const CallRecord& C : Callbacks::Calls()) {
    EXPECT_EQ(&Copy, C.Guid);
    EXPECT_EQ(0x40u, C.Token);
    EXPECT_EQ(4u, C.Size);
    EXPECT_EQ(Le32(0x01020304), C.DataBytes);
  }
  // Removing through the other way of naming the token works too.
  EXPECT_EQ(EFI_SUCCESS, Svc().CancelCallback(nullptr, Local(Sp), Callback<1>));
  EXPECT_EQ(EFI_SUCCESS, Pi().CancelCallback(&kSpaceA, 0x40, Callback<2>));
}

TEST_F(NotifyTest, LocalCallbacksGetNoGuidAndTheLocalNumberAfterSizeValidation) {
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T2), Callback<1>));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set16(Local(T2), 1));
  EXPECT_TRUE(Callbacks::Calls().empty());
  ASSERT_EQ(EFI_SUCCESS, Svc().Set32(Local(T2), 0xAABBCCDD));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(nullptr, Callbacks::Calls()[0].Guid);
  EXPECT_EQ(Local(T2), Callbacks::Calls()[0].Token);
  EXPECT_EQ(Le32(0xAABBCCDD), Callbacks::Calls()[0].DataBytes);
}

// Each slot is read when its turn comes: a callback that fills a later slot
// has it called in the same pass; one that empties a later slot prevents it.
TEST_F(NotifyTest, CallbacksThatChangeLaterSlotsDuringThePass) {
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<2>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<3>));
  const UINT32 N = Local(T1);
  const PCD_SERVICE_PPI* P = &Svc();
  Callbacks::OnCall() = [P, N](int Which, VOID*) {
    if (Which == 1) {
      EXPECT_EQ(EFI_SUCCESS, P->CancelCallback(nullptr, N, Callback<2>));
      EXPECT_EQ(EFI_SUCCESS, P->CallbackOnSet(nullptr, N, Callback<4>));  // fills slot 1 again
      EXPECT_EQ(EFI_SUCCESS, P->CallbackOnSet(nullptr, N, Callback<5>));  // slot 3
    }
  };
  ASSERT_EQ(EFI_SUCCESS, Write1());
  EXPECT_EQ((std::vector<int>{1, 4, 3, 5}), Order());
}

TEST_F(NotifyTest, CallbackMayWriteAnotherTokenAndCancelItself) {
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T1), Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T2), Callback<2>));
  const PCD_SERVICE_PPI* P = &Svc();
  const UINT32 N1 = Local(T1), N2 = Local(T2);
  Callbacks::OnCall() = [P, N1, N2](int Which, VOID*) {
    if (Which != 1) return;
    EXPECT_EQ(EFI_SUCCESS, P->CancelCallback(nullptr, N1, Callback<1>));
    EXPECT_EQ(EFI_SUCCESS, P->Set32(N2, 0x22));
  };
  ASSERT_EQ(EFI_SUCCESS, Write1(0x11));
  EXPECT_EQ((std::vector<int>{1, 2}), Order());
  EXPECT_EQ(0x11u, Svc().Get32(N1));
  EXPECT_EQ(0x22u, Svc().Get32(N2));
  Callbacks::Calls().clear();
  ASSERT_EQ(EFI_SUCCESS, Write1());
  EXPECT_TRUE(Callbacks::Calls().empty());
}

// The table is the first HOB with its name in the whole list, also when one
// lies in front of the database HOB: a write finds the database and the
// table in the same list, and the table search starts at the list's start,
// not where the database was found. Registrations land in the early table,
// writes by number and in a space call what it holds, and the table the
// build made behind the database stays empty.
TEST_F(PcdNotifyTest, TheFirstTableInTheListServesAlsoInFrontOfTheDatabase) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  const TokenId T = D.Token({.Name = "T", .Datum = DATUM_32});
  const TokenId Sp = D.Token({.Name = "Sp", .Datum = DATUM_32});
  D.SpaceToken(Sp, 0, 0x40);
  const Bytes Empty(2 * NOTIFY_BYTES_PER_TOKEN, 0);
  const UINT8* Early = Pei.AppendGuidHob(PCD_NOTIFY_TABLE_HOB_GUID, Empty);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const auto Tables = Pei.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID);
  ASSERT_EQ(2u, Tables.size());
  ASSERT_EQ(Early, Tables[0]);
  ASSERT_LT(Early, Pei.HobsNamed(PCD_DB_HOB_GUID).at(0)) << "the early table lies in front of the database";

  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T), Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(&kSpaceA, 0x40, Callback<2>));
  const UINT8* EarlySlots = Early + sizeof(EFI_HOB_GUID_TYPE);
  EXPECT_EQ(Address(Callback<1>), fake_pei::LeN(EarlySlots + (Local(T) - 1) * NOTIFY_BYTES_PER_TOKEN));
  EXPECT_EQ(Address(Callback<2>), fake_pei::LeN(EarlySlots + (Local(Sp) - 1) * NOTIFY_BYTES_PER_TOKEN));
  const UINT8* Built = Tables[1] + sizeof(EFI_HOB_GUID_TYPE);
  EXPECT_EQ(Empty, Bytes(Built, Built + Empty.size())) << "the build's table behind the database";

  ASSERT_EQ(EFI_SUCCESS, Svc().Set32(Local(T), 1));
  ASSERT_EQ(EFI_SUCCESS, Svc().Set32InSpace(&kSpaceA, 0x40, 2));
  EXPECT_EQ((std::vector<int>{1, 2}), Order());
  EXPECT_EQ(1u, Svc().Get32(Local(T)));
  EXPECT_EQ(2u, Svc().Get32InSpace(&kSpaceA, 0x40));
}

// The slots of a token must lie inside the table HOB that the search finds,
// bounded by that HOB's own length: with an early table that holds the
// slots of two tokens, tokens 1 and 2 register and notify, and token 3,
// whose slots would run past that HOB, is not found for registrations and
// notifies nobody when written (the write still stores).
TEST_F(PcdNotifyTest, SlotsOutsideTheFirstTableAreNotFound) {
  PcdDbDescription D;
  for (const char* Name : {"A", "B", "C"}) D.Token({.Name = Name, .Datum = DATUM_32});
  const UINT8* Early = Pei.AppendGuidHob(PCD_NOTIFY_TABLE_HOB_GUID, Bytes(2 * NOTIFY_BYTES_PER_TOKEN, 0));
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  ASSERT_EQ(Early, Pei.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID).at(0));
  for (UINT32 Token : {1u, 2u}) {
    SCOPED_TRACE(Token);
    EXPECT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Token, Callback<1>));
    EXPECT_EQ(EFI_SUCCESS, Svc().Set32(Token, Token));
  }
  EXPECT_EQ(EFI_NOT_FOUND, Svc().CallbackOnSet(nullptr, 3, Callback<1>));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().CancelCallback(nullptr, 3, Callback<1>));
  EXPECT_EQ(EFI_SUCCESS, Svc().Set32(3, 3));
  EXPECT_EQ((std::vector<int>{1, 1}), Order());
  EXPECT_EQ(3u, Svc().Get32(3));
}

}  // namespace
}  // namespace pcd_test
