// Module entry: first start, start from memory, and the layout of the four
// PPI tables and two descriptor lists.
#include "pcd_test.h"

namespace pcd_test {
namespace {

using fake_pei::Service;

// A small database: one token by number, one in space A.
struct Small {
  PcdDbDescription D;
  TokenId Local32, Space16;
  Small() {
    D.Space("A", kSpaceA);
    Local32 = D.Token({.Name = "L32", .SpaceName = "Local", .Datum = DATUM_32, .Value = Le32(0x11223344)});
    Space16 = D.Token({.Name = "S16", .Datum = DATUM_16, .Value = Le16(0xBEEF)});
    D.SpaceToken(Space16, 0, 0x700);
  }
};

using EntryTest = PcdNotifyTest;

TEST_F(EntryTest, FirstStartBuildsAndInstallsTwoListsOfTwo) {
  Small S;
  ASSERT_EQ(EFI_SUCCESS, Start(S.D));
  EXPECT_TRUE(Pei.ShadowRequested(File));
  EXPECT_EQ(2u, Pei.InstallCalls());
  EXPECT_EQ(1u, Pei.HobsNamed(PCD_DB_HOB_GUID).size());
  EXPECT_EQ(1u, Pei.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID).size());

  // Each list: the system's PPI with flags 0x10, then the PI PPI that ends it.
  struct ListCase {
    const EFI_GUID* First;
    const EFI_GUID* Second;
  };
  for (const ListCase& L : {ListCase{&PCD_SERVICE_PPI_GUID, &EFI_PEI_PCD_PPI_GUID},
                            ListCase{&PCD_INFO_SERVICE_PPI_GUID, &EFI_GET_PCD_INFO_PPI_GUID}}) {
    const EFI_PEI_PPI_DESCRIPTOR* A = Pei.FindDescriptor(*L.First);
    const EFI_PEI_PPI_DESCRIPTOR* B = Pei.FindDescriptor(*L.Second);
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(0x00000010u, A->Flags);
    EXPECT_EQ(0x80000010u, B->Flags);
    EXPECT_EQ(A + 1, B) << "the two descriptors form one list";
    EXPECT_EQ(1u, Pei.PpiCount(*L.First));
    EXPECT_EQ(1u, Pei.PpiCount(*L.Second));
  }
}

// Slot by slot: which operation each PI slot holds, as the same operation of
// PCD_SERVICE_PPI. The boolean slots hold the 8-bit operations.
TEST_F(EntryTest, PiTablesHoldTheSpaceFormsAndBooleansTheByteForms) {
  Small S;
  ASSERT_EQ(EFI_SUCCESS, Start(S.D));
  const PCD_SERVICE_PPI& P = Svc();
  const EFI_PEI_PCD_PPI& X = Pi();
  const std::pair<const void*, const void*> Slots[] = {
      {(void*)X.SetSku, (void*)P.SetSku},
      {(void*)X.Get8, (void*)P.Get8InSpace},
      {(void*)X.Get16, (void*)P.Get16InSpace},
      {(void*)X.Get32, (void*)P.Get32InSpace},
      {(void*)X.Get64, (void*)P.Get64InSpace},
      {(void*)X.GetPtr, (void*)P.GetPtrInSpace},
      {(void*)X.GetBool, (void*)P.Get8InSpace},
      {(void*)X.GetSize, (void*)P.GetSizeInSpace},
      {(void*)X.Set8, (void*)P.Set8InSpace},
      {(void*)X.Set16, (void*)P.Set16InSpace},
      {(void*)X.Set32, (void*)P.Set32InSpace},
      {(void*)X.Set64, (void*)P.Set64InSpace},
      {(void*)X.SetPtr, (void*)P.SetPtrInSpace},
      {(void*)X.SetBool, (void*)P.Set8InSpace},
      {(void*)X.CallbackOnSet, (void*)P.CallbackOnSet},
      {(void*)X.CancelCallback, (void*)P.CancelCallback},
      {(void*)X.GetNextToken, (void*)P.GetNextToken},
      {(void*)X.GetNextTokenSpace, (void*)P.GetNextTokenSpace},
      {(void*)P.GetBool, (void*)P.Get8},
      {(void*)P.SetBool, (void*)P.Set8},
      {(void*)P.GetBoolInSpace, (void*)P.Get8InSpace},
      {(void*)P.SetBoolInSpace, (void*)P.Set8InSpace},
      {(void*)PiInfo().GetInfo, (void*)Info().GetInfoInSpace},
      {(void*)PiInfo().GetSku, (void*)Info().GetSku},
  };
  for (size_t I = 0; I < std::size(Slots); ++I) {
    SCOPED_TRACE(I);
    EXPECT_NE(Slots[I].first, nullptr);
    EXPECT_EQ(Slots[I].first, Slots[I].second);
  }
  // The same operations answer through either table.
  EXPECT_EQ(0x11223344u, P.Get32(Local(S.Local32)));
  EXPECT_EQ(0xBEEF, X.Get16(&kSpaceA, 0x700));
  EXPECT_EQ(0xBEEF, P.Get16InSpace(&kSpaceA, 0x700));
  EXPECT_EQ(0x44, P.GetBool(Local(S.Local32)));
  EXPECT_EQ(2u, X.GetSize(&kSpaceA, 0x700));
}

TEST(Entry, AnyShadowAnswerButAlreadyStartedIsAFirstStart) {
  for (EFI_STATUS Answer : {EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFI_SUCCESS}) {
    SCOPED_TRACE(Answer);
    fake_pei::FakePei P;
    Small S;
    BuildResult R = Build(S.D);
    P.SetRegisterForShadowStatus(Answer);
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
    EXPECT_EQ(1u, P.HobsNamed(PCD_DB_HOB_GUID).size());
    EXPECT_EQ(2u, P.InstallCalls());
    EXPECT_EQ(0x11223344u, PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->Get32(R.Local(S.Local32)));
  }
}

TEST_F(EntryTest, StartFromMemoryKeepsValuesAndCallbacksAndBuildsNothing) {
  Small S;
  ASSERT_EQ(EFI_SUCCESS, Start(S.D));
  ASSERT_EQ(EFI_SUCCESS, Svc().Set32(Local(S.Local32), 0xCAFEF00D));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(&kSpaceA, 0x700, Callback<1>));
  const UINT32 HobBytes = Pei.HobListBytes();

  Pei.Shadow();
  EXPECT_EQ(EFI_SUCCESS, PcdServiceEntry(File, Pei.Services()));
  EXPECT_EQ(4u, Pei.ReInstallCalls());
  EXPECT_EQ(2u, Pei.InstallCalls()) << "nothing installed afresh";
  EXPECT_EQ(HobBytes, Pei.HobListBytes()) << "no HOB created";
  for (const EFI_GUID* G : {&PCD_SERVICE_PPI_GUID, &EFI_PEI_PCD_PPI_GUID, &PCD_INFO_SERVICE_PPI_GUID,
                            &EFI_GET_PCD_INFO_PPI_GUID})
    EXPECT_EQ(1u, Pei.PpiCount(*G));

  // Through the PPIs as located after the re-install.
  EXPECT_EQ(0xCAFEF00Du, Svc().Get32(Local(S.Local32)));
  EXPECT_EQ(EFI_SUCCESS, Pi().Set16(&kSpaceA, 0x700, 0x1234));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(0x700u, Callbacks::Calls()[0].Token);
  EXPECT_EQ(0x1234, Pi().Get16(&kSpaceA, 0x700));
}

// The start from memory with only some of the PPIs present: those present
// are re-installed, and only the last pair decides the status.
TEST(Entry, StartFromMemoryStatusIsTheLastPairs) {
  struct Case {
    const char* Name;
    bool Present[4];  // PCD_SERVICE, EFI_PEI_PCD, PCD_INFO_SERVICE, EFI_GET_PCD_INFO
    EFI_STATUS Status;
    UINT32 ReInstalls;
  };
  const Case Cases[] = {
      {"all present", {true, true, true, true}, EFI_SUCCESS, 4},
      {"PI info missing", {true, true, true, false}, EFI_NOT_FOUND, 3},
      {"first three missing", {false, false, false, true}, EFI_SUCCESS, 1},
      {"service missing", {false, true, true, true}, EFI_SUCCESS, 3},
      {"none", {false, false, false, false}, EFI_NOT_FOUND, 0},
  };
  // The database the first start left behind.
  Small S;
  const BuildResult R = Build(S.D);
  const Bytes Database(R.Image.begin(), R.Image.begin() + R.DbLength);
  const EFI_PEI_PPI_DESCRIPTOR* Ours[4] = {&PcdPpiList[0], &PcdPpiList[1], &PcdInfoPpiList[0], &PcdInfoPpiList[1]};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fake_pei::FakePei P;
    P.AppendGuidHob(PCD_DB_HOB_GUID, Database);
    // What "the first start" installed: other descriptors with the same GUIDs.
    EFI_PEI_PPI_DESCRIPTOR Earlier[4];
    for (int I = 0; I < 4; ++I) {
      Earlier[I] = *Ours[I];
      Earlier[I].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
      if (C.Present[I]) {
        ASSERT_EQ(EFI_SUCCESS, P.Install(&Earlier[I]));
      }
    }
    P.Shadow();
    EXPECT_EQ(C.Status, PcdServiceEntry(nullptr, P.Services()));
    EXPECT_EQ(C.ReInstalls, P.ReInstallCalls());
    EXPECT_EQ(0u, P.InstallCalls()) << "a missing PPI is not installed afresh";
    for (int I = 0; I < 4; ++I)
      EXPECT_EQ(C.Present[I] ? Ours[I] : nullptr, P.FindDescriptor(*Ours[I]->Guid)) << I;
    EXPECT_EQ(1u, P.HobsNamed(PCD_DB_HOB_GUID).size()) << "the start from memory builds nothing";
    EXPECT_EQ(0u, P.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID).size());
  }
}

// A start from memory after a first start that built no database (or in a
// boot where another module provides the PPIs) installs nothing: whatever
// provider is in place stays.
TEST(Entry, StartFromMemoryWithoutDatabaseInstallsNothing) {
  fake_pei::FakePei P;
  EFI_PEI_PPI_DESCRIPTOR Other[4];
  const EFI_PEI_PPI_DESCRIPTOR* Ours[4] = {&PcdPpiList[0], &PcdPpiList[1], &PcdInfoPpiList[0], &PcdInfoPpiList[1]};
  for (int I = 0; I < 4; ++I) {
    Other[I] = *Ours[I];
    Other[I].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    ASSERT_EQ(EFI_SUCCESS, P.Install(&Other[I]));
  }
  const UINT32 HobBytes = P.HobListBytes();
  P.Shadow();
  EXPECT_EQ(EFI_NOT_FOUND, PcdServiceEntry(nullptr, P.Services()));
  EXPECT_EQ(0u, P.ReInstallCalls());
  EXPECT_EQ(0u, P.InstallCalls());
  for (int I = 0; I < 4; ++I) EXPECT_EQ(&Other[I], P.FindDescriptor(*Ours[I]->Guid)) << I;
  EXPECT_EQ(HobBytes, P.HobListBytes());
}

// A database that cannot be built is not published, and nothing is copied
// from or written through a missing section or HOB.
TEST(Entry, FailedBuildPublishesNothing) {
  Small S;
  const BuildResult R = Build(S.D);
  struct Case {
    const char* Name;
    UINT32 FailingCreateHob;  // 0 = none
    bool HasRaw;
    EFI_STATUS Status;
    size_t DbHobs, TableHobs;
  };
  const Case Cases[] = {
      {"no RAW section", 0, false, EFI_NOT_FOUND, 0, 0},
      {"database HOB refused", 1, true, EFI_OUT_OF_RESOURCES, 0, 0},
      {"table HOB refused", 2, true, EFI_OUT_OF_RESOURCES, 1, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fake_pei::FakePei P;
    if (C.FailingCreateHob != 0) P.Fail(Service::CreateHob, C.FailingCreateHob);
    std::vector<fake_pei::Section> Sections = {{EFI_SECTION_PE32, {1, 2, 3}}};
    if (C.HasRaw) Sections.push_back({EFI_SECTION_RAW, R.Image});
    EFI_PEI_FILE_HANDLE F = P.AddFile(0, PCD_MODULE_FILE_GUID, Sections);
    EXPECT_EQ(C.Status, PcdServiceEntry(F, P.Services()));
    EXPECT_EQ(0u, P.InstallCalls());
    EXPECT_EQ(C.DbHobs, P.HobsNamed(PCD_DB_HOB_GUID).size());
    EXPECT_EQ(C.TableHobs, P.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID).size());
    EXPECT_TRUE(P.HobGuardIntact());
  }
}

// Both HOBs must fit the longest HOB the foundation makes (65528 bytes: HOB
// lengths are rounded up to a multiple of 8), the header must lie in the
// section and in the copied image, and the copy must lie in the section; a
// refused image creates no HOB.
TEST(Entry, ImagesWhoseHobsWouldNotFitAreRefusedBeforeAnyHob) {
  // The most tokens whose notification table (8 callback addresses a token)
  // fits one HOB of at most 65528 bytes: 2047 on IA-32, 1023 on X64.
  constexpr UINT16 kMostTokens = (65528 - 24) / NOTIFY_BYTES_PER_TOKEN;
  static_assert(kMostTokens == (sizeof(UINTN) == 4 ? 2047 : 1023));
  struct Case {
    const char* Name;
    UINT32 DbLength;      // 0 = as built
    UINT32 ZeroFillSize;  // added to the built zero tail
    UINT16 TokenCount;    // 0 = as built
    EFI_STATUS Status;
    INT32 SectionDelta = 0;   // bytes added to (or cut from) the image in the section
    size_t SectionBytes = 0;  // when not 0: the section holds the image's first bytes only
  };
  const Case Cases[] = {
      {"database HOB of exactly 65528 bytes", 0, 65528 - 24, 0, EFI_SUCCESS},
      {"database one byte more", 0, 65529 - 24, 0, EFI_BAD_BUFFER_SIZE},
      {"database HOB of 65535 bytes", 0, 65535 - 24, 0, EFI_BAD_BUFFER_SIZE},
      {"zero fill that wraps the sum", 0, 0xFFFFFFF0u, 0, EFI_BAD_BUFFER_SIZE},
      {"the most tokens whose notification table fits a HOB", 0, 0, kMostTokens, EFI_SUCCESS},
      {"one token more", 0, 0, UINT16(kMostTokens + 1), EFI_BAD_BUFFER_SIZE},
      {"header not inside DbLength", 73, 0, 0, EFI_BAD_BUFFER_SIZE},
      {"DbLength of just the header", 74, 0, 0, EFI_SUCCESS},
      {"DbLength one byte beyond the section", 0, 0, 0, EFI_BAD_BUFFER_SIZE, -1},
      {"section one byte longer than DbLength", 0, 0, 0, EFI_SUCCESS, 1},
      {"section shorter than a header", 74, 0, 0, EFI_BAD_BUFFER_SIZE, 0, 73},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Small S;
    BuildResult Plain = Build(S.D);
    if (C.DbLength != 0) S.D.Header.DbLength = C.DbLength;
    if (C.TokenCount != 0) S.D.Header.TokenCount = C.TokenCount;
    // ZeroFillSize is written as given; the exact-fit case subtracts the image.
    if (C.ZeroFillSize != 0)
      S.D.Header.ZeroFillSize = C.ZeroFillSize >= 0xFFFF0000u ? C.ZeroFillSize : C.ZeroFillSize - Plain.DbLength;
    BuildResult R = Build(S.D);
    if (C.DbLength == 0) {
      ASSERT_EQ(R.Header.DbLength, R.Image.size()) << "no delta records behind the database";
    }
    // The section as the volume holds it: the image, cut or padded.
    R.Image.resize(C.SectionBytes != 0 ? C.SectionBytes : R.Image.size() + C.SectionDelta, 0);
    fake_pei::FakePei P;
    EXPECT_EQ(C.Status, StartIn(P, R.Image));
    const bool Built = C.Status == EFI_SUCCESS;
    EXPECT_EQ(Built ? 1u : 0u, P.HobsNamed(PCD_DB_HOB_GUID).size());
    EXPECT_EQ(Built ? 1u : 0u, P.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID).size());
    EXPECT_EQ(Built ? 2u : 0u, P.Calls(Service::CreateHob));
    EXPECT_EQ(Built, P.FindPpi(PCD_SERVICE_PPI_GUID) != nullptr);
    EXPECT_TRUE(P.HobGuardIntact());
  }
}

}  // namespace
}  // namespace pcd_test
