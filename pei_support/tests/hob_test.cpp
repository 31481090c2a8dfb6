// HOB search and creation on the fake foundation's HOB list. Lists are built
// HOB by HOB; lengths that are no multiple of 8 leave later HOBs unaligned.
#include "pei_support/hob.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "fake_pei/pei_test.h"
#include "guard_page.h"
#include "pei_support/gateway.h"
#include "table_override.h"

using fake_pei::FakePei;
using fake_pei::Service;

namespace {

constexpr EFI_GUID kA = {0xA1A2A3A4, 0xA5A6, 0xA7A8, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xA0}};
constexpr EFI_GUID kB = {0xA1A2A3A4, 0xA5A6, 0xA7A8, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xA1}};
constexpr EFI_GUID kC = {0xC0C0C0C0, 0xC1C1, 0xC2C2, {0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA}};

constexpr UINT16 kMemory = EFI_HOB_TYPE_MEMORY_ALLOCATION;
constexpr UINT16 kResource = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
constexpr UINT16 kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;

struct HobEntry {
  UINT16 Type;
  UINT16 Length;
  const EFI_GUID* Name = nullptr;          // stored at offset 8
  std::optional<UINT16> LengthAfter = {};  // HobLength written once the list is built
};

// Appends the HOBs behind the hand-off HOB. Returns the starts of the hand-off
// HOB, of each HOB given, and of the end HOB, in list order.
std::vector<UINT8*> BuildList(FakePei& Pei, const std::vector<HobEntry>& Hobs) {
  std::vector<UINT8*> Starts{Pei.HobListStart()};
  for (const HobEntry& H : Hobs) {
    UINT8* P = Pei.AppendHob(H.Type, H.Length);
    // A HOB too short for a whole name holds as much of it as fits.
    if (H.Name != nullptr) std::memcpy(P + 8, H.Name, std::min<size_t>(sizeof(EFI_GUID), H.Length - 8u));
    Starts.push_back(P);
  }
  Starts.push_back(Pei.HobListStart() + Pei.HobListBytes() - 8);
  for (size_t I = 0; I < Hobs.size(); ++I) {
    if (!Hobs[I].LengthAfter) continue;
    const UINT16 Length = *Hobs[I].LengthAfter;
    std::memcpy(Starts[I + 1] + 2, &Length, 2);
    // Where a walk that trusted a length shorter than the header would land,
    // something that looks like a GUID-extension HOB.
    if (Length > 0 && Length < 8) std::memcpy(Starts[I + 1] + Length, &kGuidHob, 2);
  }
  return Starts;
}

constexpr int kNull = -1;

// Index of a found HOB in Starts; kNull for null, -2 for an address not in the list.
int IndexOf(const std::vector<UINT8*>& Starts, const VOID* Found) {
  if (Found == nullptr) return kNull;
  for (size_t I = 0; I < Starts.size(); ++I) {
    if (Starts[I] == Found) return int(I);
  }
  return -2;
}

UINT16 TypeAt(const UINT8* H) { return UINT16(H[0] | H[1] << 8); }
UINT16 LengthAt(const UINT8* H) { return UINT16(H[2] | H[3] << 8); }

TEST(NextExtensionHob, WalksToTheFirstGuidExtensionHob) {
  struct Case {
    const char* Name;
    std::vector<HobEntry> Hobs;
    int Start;  // index in the list; the hand-off HOB is 0
    int Found;
  };
  const Case Cases[] = {
      {"on the end HOB: null", {{kGuidHob, 24, &kA}}, 2, kNull},
      {"on a GUID-extension HOB: that HOB", {{kGuidHob, 24, &kA}, {kGuidHob, 24, &kB}}, 2, 2},
      {"over the hand-off, memory, resource and unknown types",
       {{kMemory, 48}, {kResource, 48}, {0x1234, 12}, {kGuidHob, 24, &kA}}, 0, 4},
      {"over unaligned HOBs", {{kResource, 30}, {kMemory, 13}, {kGuidHob, 27, &kA}}, 0, 3},
      {"over a HOB of only a header", {{kMemory, 8}, {kGuidHob, 24, &kA}}, 0, 2},
      {"no GUID-extension HOB before the end", {{kMemory, 48}, {kResource, 48}}, 0, kNull},
      {"nothing but the hand-off and end HOBs", {}, 0, kNull},
      // A list that claims a HOB shorter than its header cannot be walked on.
      {"HobLength 0 ends the walk", {{kMemory, 48, nullptr, 0}, {kGuidHob, 24, &kA}}, 0, kNull},
      {"HobLength 7 ends the walk", {{kMemory, 48, nullptr, 7}, {kGuidHob, 24, &kA}}, 0, kNull},
      // Also on a GUID-extension HOB: handed out, a caller's step over it
      // would never move on.
      {"HobLength 4 of a GUID-extension HOB ends the walk", {{kMemory, 48}, {kGuidHob, 24, &kA, 4}}, 0, kNull},
      {"HobLength 0 of a GUID-extension HOB it starts on", {{kGuidHob, 24, &kA, 0}}, 1, kNull},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FakePei Pei;
    const std::vector<UINT8*> Starts = BuildList(Pei, C.Hobs);
    EXPECT_EQ(C.Found, IndexOf(Starts, NextExtensionHob(Starts[size_t(C.Start)])));
  }
  EXPECT_EQ(nullptr, NextExtensionHob(nullptr));
}

// Start kFromList searches the whole list with FirstHobWithGuid; any other
// start searches with NextHobWithGuid from that HOB.
constexpr int kFromList = -10;

TEST(HobWithGuid, FindsTheFirstNamedHobAtOrAfterTheStart) {
  struct Case {
    const char* Name;
    std::vector<HobEntry> Hobs;
    const EFI_GUID* Wanted;
    int Start;
    int Found;
  };
  const std::vector<HobEntry> Twice = {{kGuidHob, 24, &kA}, {kGuidHob, 40, &kB}, {kGuidHob, 32, &kA}};
  const Case Cases[] = {
      {"two of the same name: the earlier one", Twice, &kA, kFromList, 1},
      {"started at a match: that match", Twice, &kA, 3, 3},
      {"the other name", Twice, &kB, kFromList, 2},
      {"started on the end HOB", Twice, &kA, 4, kNull},
      {"name nowhere in the list", Twice, &kC, kFromList, kNull},
      {"other types and names passed over", {{kResource, 48}, {kGuidHob, 30, &kB}, {kMemory, 13}, {kGuidHob, 24, &kA}},
       &kA, kFromList, 4},
      {"name in the bytes of a HOB of another type", {{kResource, 48, &kA}}, &kA, kFromList, kNull},
      // A GUID-extension HOB too short for a name is stepped over, its name
      // not compared, and the walk goes on behind it.
      {"GUID-extension HOB of only a header is stepped over", {{kGuidHob, 8}, {kGuidHob, 24, &kA}}, &kA,
       kFromList, 2},
      {"GUID-extension HOB of 16 bytes is stepped over", {{kGuidHob, 16}, {kGuidHob, 24, &kA}}, &kA, kFromList, 2},
      {"GUID-extension HOB of 23 bytes holding 15 bytes of the name is not taken",
       {{kGuidHob, 23, &kA}, {kMemory, 9}, {kGuidHob, 24, &kA}}, &kA, kFromList, 3},
      {"short GUID-extension HOBs one after another", {{kGuidHob, 12, &kA}, {kGuidHob, 19, &kA}, {kGuidHob, 40, &kA}},
       &kA, kFromList, 3},
      {"a short GUID-extension HOB and no match behind it", {{kGuidHob, 20, &kA}, {kGuidHob, 24, &kB}}, &kA,
       kFromList, kNull},
      {"started on a short GUID-extension HOB", {{kGuidHob, 8}, {kGuidHob, 24, &kA}}, &kA, 1, 2},
      {"GUID-extension HOB of HobLength 0 ends the walk", {{kGuidHob, 24, &kB, 0}, {kGuidHob, 24, &kA}}, &kA,
       kFromList, kNull},
      {"GUID-extension HOB of HobLength 7 ends the walk", {{kGuidHob, 24, &kB, 7}, {kGuidHob, 24, &kA}}, &kA,
       kFromList, kNull},
      // The end HOB ends the walk whatever length it claims.
      {"an end HOB of 48 bytes ends the walk", {{EFI_HOB_TYPE_END_OF_HOB_LIST, 48, &kA}, {kGuidHob, 24, &kA}}, &kA,
       kFromList, kNull},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FakePei Pei;
    const std::vector<UINT8*> Starts = BuildList(Pei, C.Hobs);
    const VOID* Found = C.Start == kFromList ? FirstHobWithGuid(C.Wanted) : NextHobWithGuid(C.Wanted, Starts[size_t(C.Start)]);
    EXPECT_EQ(C.Found, IndexOf(Starts, Found));
  }
}

// A GUID-extension HOB too short to hold a name, right before the end HOB at
// the edge of a guard page. The wanted name matches every byte that can be
// read there, so only the HOB's length can keep the compare from running past
// the list: the HOB is stepped over, and the end HOB behind it ends the walk.
TEST(HobWithGuid, ShortGuidExtensionHobIsNotReadBeyondItsLength) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (UINT16 Length : {8, 12, 15}) {
    SCOPED_TRACE(Length);
    UINT8* Hob = Page.Tail(Length + 8u);
    std::memset(Hob, 0x3C, Length + 8u);
    std::memcpy(Hob, &kGuidHob, 2);
    std::memcpy(Hob + 2, &Length, 2);
    const UINT16 End[4] = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0, 0};
    std::memcpy(Hob + Length, End, 8);
    EFI_GUID Wanted = {};
    std::memcpy(&Wanted, Hob + 8, Length);  // the Length readable bytes behind the header
    EXPECT_EQ(nullptr, NextHobWithGuid(&Wanted, Hob));
  }
}

// How a caller reaches every HOB of one name: from the found HOB's start plus
// its length.
TEST(HobWithGuid, ContinuingPastEachFoundHobVisitsAllInOrder) {
  FakePei Pei;
  const std::vector<UINT8*> Starts =
      BuildList(Pei, {{kGuidHob, 28, &kA}, {kMemory, 16}, {kGuidHob, 24, &kB}, {kGuidHob, 61, &kA}, {kGuidHob, 24, &kA}});
  std::vector<int> Visited;
  for (const UINT8* H = static_cast<const UINT8*>(FirstHobWithGuid(&kA)); H != nullptr;
       H = static_cast<const UINT8*>(NextHobWithGuid(&kA, H + LengthAt(H))))
    Visited.push_back(IndexOf(Starts, H));
  EXPECT_EQ((std::vector<int>{1, 4, 5}), Visited);
}

// ---- Creation ----

// A created HOB is the last before the end HOB, with the asked length and name.
void ExpectCreated(const FakePei& Pei, const UINT8* Hob, UINT32 Length, const EFI_GUID* Name) {
  EXPECT_EQ(kGuidHob, TypeAt(Hob));
  EXPECT_EQ(Length, LengthAt(Hob));
  if (Name != nullptr) {
    EXPECT_EQ(0, std::memcmp(Hob + 8, Name, sizeof(EFI_GUID)));
  }
  EXPECT_EQ(Pei.HobListStart() + Pei.HobListBytes() - 8, Hob + Length);
  EXPECT_TRUE(Pei.HobGuardIntact());
}

TEST(AddGuidHob, CreatesNamedHobOfDataSizePlus24) {
  for (UINT32 DataSize : {0u, 1u, 13u, 100u, 65535u - 24}) {
    SCOPED_TRACE(DataSize);
    FakePei Pei;
    Pei.AppendGuidHob(kB, {});
    const UINT32 ListBefore = Pei.HobListBytes();
    UINT8* Data = static_cast<UINT8*>(AddGuidHob(&kA, DataSize));
    ASSERT_NE(nullptr, Data);
    UINT8* Hob = Data - 24;
    EXPECT_EQ(Pei.HobListStart() + ListBefore - 8, Hob);  // where the end HOB was
    ExpectCreated(Pei, Hob, DataSize + 24, &kA);
    EXPECT_EQ(Hob, FirstHobWithGuid(&kA));
    EXPECT_EQ(1u, Pei.Calls(Service::CreateHob));
  }
}

// Lengths that HobLength cannot hold are refused before the foundation is asked.
TEST(AddGuidHob, RefusesSizesBeyondHobLengthWithoutCallingCreateHob) {
  // The last three would wrap to HOB lengths of 0, 16 and 23 if the 24 bytes
  // of header and name were added first.
  for (UINT32 DataSize : {65535u - 23, 65536u, 0xFFFFFFE8u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(DataSize);
    FakePei Pei;
    const UINT32 ListBefore = Pei.HobListBytes();
    EXPECT_EQ(nullptr, AddGuidHob(&kA, DataSize));
    EXPECT_EQ(0u, Pei.Calls(Service::CreateHob));
    EXPECT_EQ(ListBefore, Pei.HobListBytes());
  }
}

TEST(CreateExtensionHob, CreatesHobOfTheWholeLength) {
  for (UINT32 Length : {24u, 25u, 4096u, 65535u}) {
    SCOPED_TRACE(Length);
    FakePei Pei;
    UINT8* Hob = static_cast<UINT8*>(CreateExtensionHob(Length));
    ASSERT_NE(nullptr, Hob);
    ExpectCreated(Pei, Hob, Length, nullptr);
  }
}

TEST(CreateExtensionHob, RefusesLengthsBeyondHobLengthWithoutCallingCreateHob) {
  // 0x10018 would become a 24-byte HOB if the length were cut to 16 bits.
  for (UINT32 Length : {65536u, 0x10018u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(Length);
    FakePei Pei;
    const UINT32 ListBefore = Pei.HobListBytes();
    EXPECT_EQ(nullptr, CreateExtensionHob(Length));
    EXPECT_EQ(0u, Pei.Calls(Service::CreateHob));
    EXPECT_EQ(ListBefore, Pei.HobListBytes());
  }
}

TEST(AddGuidHob, FailingCreateHobGivesNullAndChangesNothing) {
  FakePei Pei;
  Pei.Fail(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES, 2);
  const std::vector<UINT8> Before(Pei.HobListStart(), Pei.HobListStart() + Pei.HobListBytes() + 64);
  EXPECT_EQ(nullptr, AddGuidHob(&kA, 16));
  EXPECT_EQ(nullptr, CreateExtensionHob(40));
  EXPECT_EQ(2u, Pei.Calls(Service::CreateHob));
  EXPECT_EQ(Before, std::vector<UINT8>(Pei.HobListStart(), Pei.HobListStart() + Pei.HobListBytes() + 64));
  EXPECT_EQ(nullptr, FirstHobWithGuid(&kA));
}

// A foundation that reports failure yet hands out an address: the address is
// not used and nothing is written there.
UINT8 gHandedOut[64];
EFI_STATUS EFIAPI CreateHobFailingWithAddress(PEI_SERVICES_POINTER, UINT16, UINT16, VOID** Hob) {
  *Hob = gHandedOut;
  return EFI_OUT_OF_RESOURCES;
}

TEST(AddGuidHob, ErrorStatusWithAnAddressGivesNullAndWritesNothing) {
  FakePei Pei;
  TableOverride Override(Pei);
  Override.Table.CreateHob = CreateHobFailingWithAddress;
  std::memset(gHandedOut, 0x5A, sizeof gHandedOut);
  EXPECT_EQ(nullptr, AddGuidHob(&kA, 16));
  EXPECT_EQ(nullptr, CreateExtensionHob(40));
  for (UINT8 B : gHandedOut) ASSERT_EQ(0x5A, B);
}

// ---- GetHobList ----

UINT8* gListToHandOut;
EFI_STATUS EFIAPI GetHobListFailingEmpty(PEI_SERVICES_POINTER, VOID**) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI GetHobListFailingWithList(PEI_SERVICES_POINTER, VOID** List) {
  *List = gListToHandOut;
  return EFI_NOT_FOUND;
}

TEST(GetHobList, GivesWhatTheServiceDeliveredWhateverItsStatus) {
  FakePei Pei;
  const UINT8* Named = Pei.AppendGuidHob(kA, {});
  EXPECT_EQ(Pei.HobListStart(), GetHobList());
  {
    // Nothing delivered: null, and the searches built on it find nothing.
    TableOverride Override(Pei);
    Override.Table.GetHobList = GetHobListFailingEmpty;
    EXPECT_EQ(nullptr, GetHobList());
    EXPECT_EQ(nullptr, FirstHobWithGuid(&kA));
  }
  {
    TableOverride Override(Pei);
    gListToHandOut = Pei.HobListStart();
    Override.Table.GetHobList = GetHobListFailingWithList;
    EXPECT_EQ(Pei.HobListStart(), GetHobList());
    EXPECT_EQ(Named, FirstHobWithGuid(&kA));
  }
}

}  // namespace
