// Token and token-space walks: each walk run to its end, the cursor put back.
#include "pcd_test.h"

namespace pcd_test {
namespace {

// Walks tokens (of Guid, or by number) from the start to the end; the last
// status must be EFI_NOT_FOUND with the cursor back at 0.
std::vector<UINTN> WalkTokens(const PCD_SERVICE_PPI& P, const EFI_GUID* Guid) {
  std::vector<UINTN> Seen;
  UINTN Cursor = 0;
  for (int Guard = 0; Guard < 100; ++Guard) {
    const EFI_STATUS S = P.GetNextToken(Guid, &Cursor);
    if (S != EFI_SUCCESS) {
      EXPECT_EQ(EFI_NOT_FOUND, S);
      EXPECT_EQ(0u, Cursor) << "the end puts the start value back";
      return Seen;
    }
    Seen.push_back(Cursor);
  }
  ADD_FAILURE() << "the walk did not end";
  return Seen;
}

template <typename PPI>
std::vector<const EFI_GUID*> WalkSpaces(const PPI& P) {
  std::vector<const EFI_GUID*> Seen;
  const EFI_GUID* Cursor = nullptr;
  for (int Guard = 0; Guard < 100; ++Guard) {
    const EFI_STATUS S = P.GetNextTokenSpace(&Cursor);
    if (S != EFI_SUCCESS) {
      EXPECT_EQ(EFI_NOT_FOUND, S);
      EXPECT_EQ(nullptr, Cursor);
      return Seen;
    }
    Seen.push_back(Cursor);
  }
  ADD_FAILURE() << "the walk did not end";
  return Seen;
}

// Three tokens by number; map entries of spaces A, B, A, C, B with space
// tokens 7, 1, 3, 9, 2; space "Unused" has no entry.
class WalkTest : public PcdTest {
 protected:
  void SetUp() override {
    PcdDbDescription D;
    D.Space("A", kSpaceA);
    D.Space("B", kSpaceB);
    D.Space("C", kSpaceC);
    D.Space("Unused", kUnknownGuid);
    for (int I = 0; I < 3; ++I) D.Token({.Name = "L"});
    const std::pair<SpaceId, UINT32> Entries[] = {{0, 7}, {1, 1}, {0, 3}, {2, 9}, {1, 2}};
    for (auto [Space, Number] : Entries) D.SpaceToken(D.Token({.Name = "S"}), Space, Number);
    ASSERT_EQ(EFI_SUCCESS, Start(D));
  }
  const EFI_GUID* TableEntry(UINT32 I) const {
    return reinterpret_cast<const EFI_GUID*>(Db().data() + R.Header.SpaceGuidOffset + 16 * I);
  }
};

TEST_F(WalkTest, TokensByNumberRunOneToN) {
  EXPECT_EQ((std::vector<UINTN>{1, 2, 3}), WalkTokens(Svc(), nullptr));
  UINTN Cursor = 2;
  EXPECT_EQ(EFI_SUCCESS, Pi().GetNextToken(nullptr, &Cursor));
  EXPECT_EQ(3u, Cursor);
  Cursor = 3 + 5;
  EXPECT_EQ(EFI_NOT_FOUND, Svc().GetNextToken(nullptr, &Cursor));
  EXPECT_EQ(8u, Cursor) << "a cursor beyond N is left as it was";
}

TEST_F(WalkTest, TokensOfASpaceComeInMapOrder) {
  EXPECT_EQ((std::vector<UINTN>{7, 3}), WalkTokens(Svc(), &kSpaceA));
  EXPECT_EQ((std::vector<UINTN>{1, 2}), WalkTokens(Svc(), &kSpaceB));
  EXPECT_EQ((std::vector<UINTN>{9}), WalkTokens(Svc(), &kSpaceC));
  struct Case {
    const char* Name;
    const EFI_GUID* Guid;
    UINTN Cursor;
  };
  for (const Case& C : {Case{"not a token of the space", &kSpaceA, 1}, Case{"token of another space", &kSpaceA, 9},
                        Case{"space without entries", &kUnknownGuid, 0},
                        Case{"GUID not in the table", &kSetupGuid, 0},
                        Case{"space without entries, a cursor", &kUnknownGuid, 7},
                        Case{"GUID not in the table, a cursor", &kSetupGuid, 7}}) {
    SCOPED_TRACE(C.Name);
    UINTN Cursor = C.Cursor;
    EXPECT_EQ(EFI_NOT_FOUND, Svc().GetNextToken(C.Guid, &Cursor));
    EXPECT_EQ(C.Cursor, Cursor);
  }
}

TEST_F(WalkTest, SpacesComeOnceInOrderOfTheirFirstEntry) {
  const auto Seen = WalkSpaces(Svc());
  ASSERT_EQ(3u, Seen.size());
  EXPECT_EQ(TableEntry(0), Seen[0]) << "addresses inside the database's GUID table";
  EXPECT_EQ(TableEntry(1), Seen[1]);
  EXPECT_EQ(TableEntry(2), Seen[2]);
  EXPECT_EQ(0, std::memcmp(Seen[2], &kSpaceC, 16));
  // A caller's own copy of a GUID continues the walk the same way.
  EFI_GUID Copy = kSpaceA;
  const EFI_GUID* Cursor = &Copy;
  EXPECT_EQ(EFI_SUCCESS, Pi().GetNextTokenSpace(&Cursor));
  EXPECT_EQ(TableEntry(1), Cursor);
  for (const EFI_GUID* G : {&kUnknownGuid, &kSetupGuid}) {
    Cursor = G;
    EXPECT_EQ(EFI_NOT_FOUND, Svc().GetNextTokenSpace(&Cursor));
    EXPECT_EQ(G, Cursor) << "left as it was";
  }
}

TEST_F(WalkTest, NullCursorAddressesAreRefused) {
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().GetNextToken(nullptr, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().GetNextToken(&kSpaceA, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().GetNextTokenSpace(nullptr));
}

TEST(Walk, EmptyWalks) {
  struct Case {
    const char* Name;
    bool AllInSpaces;  // ExMapCount equals TokenCount: no token by number
    bool NoMap;
  };
  for (const Case& C : {Case{"all tokens in spaces", true, false}, Case{"no map", false, true}}) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    D.Space("A", kSpaceA);
    TokenId T = D.Token({.Name = "T"});
    if (C.AllInSpaces) D.SpaceToken(T, 0, 4);
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    const auto& Svc = *PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    UINTN Cursor = 0;
    if (C.AllInSpaces) {
      EXPECT_EQ(EFI_NOT_FOUND, Svc.GetNextToken(nullptr, &Cursor));
      EXPECT_EQ(0u, Cursor);
      EXPECT_EQ((std::vector<UINTN>{4}), WalkTokens(Svc, &kSpaceA));
    }
    if (C.NoMap) {
      EXPECT_EQ((std::vector<UINTN>{1}), WalkTokens(Svc, nullptr));
      const EFI_GUID* Space = nullptr;
      EXPECT_EQ(EFI_NOT_FOUND, Svc.GetNextTokenSpace(&Space));
      EXPECT_EQ(nullptr, Space);
      Space = &kSpaceA;
      EXPECT_EQ(EFI_NOT_FOUND, Svc.GetNextTokenSpace(&Space));
      EXPECT_EQ(&kSpaceA, Space);
      Cursor = 0;
      EXPECT_EQ(EFI_NOT_FOUND, Svc.GetNextToken(&kSpaceA, &Cursor));
      EXPECT_EQ(0u, Cursor);
    }
  }
}

// The space walk over maps whose entries open their spaces at different
// places, through both PPIs: each space once, in the order of its first
// entry, and the step from the last space ends the walk with a null cursor.
// In "A B" and "A A B" the last space's first entry is the map's last entry,
// where the step has no candidate behind it; "A B A" ends on an entry of a
// space handed out before.
TEST(Walk, SpaceWalkEndsWhereTheLastSpaceOpens) {
  struct Case {
    const char* Name;
    std::vector<SpaceId> Map;  // space index of each map entry, in map order
    std::vector<SpaceId> Walked;
  };
  const Case Cases[] = {
      {"A B", {0, 1}, {0, 1}},
      {"A A B", {0, 0, 1}, {0, 1}},
      {"A only", {0}, {0}},
      {"A B A", {0, 1, 0}, {0, 1}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    D.Space("A", kSpaceA);
    D.Space("B", kSpaceB);
    UINT32 Number = 1;
    for (SpaceId Space : C.Map) D.SpaceToken(D.Token({.Name = "S"}), Space, Number++);
    fake_pei::FakePei P;
    const BuildResult Built = Build(D);
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Built.Image));
    const UINT8* Table = P.FirstHobData(PCD_DB_HOB_GUID).data() + Built.Header.SpaceGuidOffset;
    std::vector<const EFI_GUID*> Expected;
    for (SpaceId Space : C.Walked) Expected.push_back(reinterpret_cast<const EFI_GUID*>(Table + 16 * Space));
    EXPECT_EQ(Expected, WalkSpaces(*PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID))) << "PCD_SERVICE_PPI";
    EXPECT_EQ(Expected, WalkSpaces(*PpiIn<EFI_PEI_PCD_PPI>(P, EFI_PEI_PCD_PPI_GUID))) << "EFI_PEI_PCD_PPI";
  }
}

// Space token 0 is the walk's start value; a map entry that carries it (an
// image the tool's check refuses) is passed over, and the walk still reaches
// every other token of the space and ends.
TEST(Walk, SpaceTokenZeroIsPassedOver) {
  struct Case {
    const char* Name;
    std::vector<UINT32> Numbers;  // space tokens of space A in map order
    std::vector<UINTN> Walked;
  };
  const Case Cases[] = {
      {"first entry", {0, 5}, {5}},
      {"after a token", {6, 0, 8}, {6, 8}},
      {"two in a row, last", {6, 0, 0}, {6}},
      {"the only entry", {0}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    D.Space("A", kSpaceA);
    for (UINT32 Number : C.Numbers) D.SpaceToken(D.Token({.Name = "S"}), 0, Number);
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    EXPECT_EQ(C.Walked, WalkTokens(*PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID), &kSpaceA));
  }
}

}  // namespace
}  // namespace pcd_test
