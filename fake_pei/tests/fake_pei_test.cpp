// The foundation's own behaviour, as the module tests rely on it.
#include "fake_pei/pei_test.h"

#include <cstring>
#include <vector>

#include "pei_support/gateway.h"

using fake_pei::Section;
using fake_pei::Service;

namespace {
constexpr EFI_GUID kA = {0xA, 0, 0, {1}};
constexpr EFI_GUID kB = {0xB, 0, 0, {2}};
constexpr UINT32 kPpiTable = 0x1234;
// Only the second entry carries the terminate flag, so an install has to walk past the first
// descriptor to reach kB.
constexpr EFI_PEI_PPI_DESCRIPTOR kList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &kA, &kPpiTable},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kB, &kPpiTable},
};
// It names kA again but holds a null PPI at another address, so a lookup can tell the replacement
// from kList[0] while the GUID stays the same.
constexpr EFI_PEI_PPI_DESCRIPTOR kReplacement = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kA, nullptr};
}  // namespace

using FakePeiTest = PeiTest;

TEST_F(FakePeiTest, ServicesPointerSitsBelowTheIdtBase) {
  EXPECT_EQ(Pei.Services(), FetchPeiServices());
  // Services() is the address of a pointer to the table, so one dereference must give the table
  // itself.
  EXPECT_EQ(&Pei.Table(), *FetchPeiServices());
}

TEST_F(FakePeiTest, HobListStartsWithHandoffAndCreateHobAppendsBeforeEnd) {
  UINT8* First = static_cast<UINT8*>(GetHobList());
  EXPECT_EQ(EFI_HOB_TYPE_HANDOFF, First[0] | First[1] << 8);
  VOID* Hob = nullptr;
  // 30 is not a multiple of 8: rounding up would put the end HOB at offset 88 instead of 86.
  ASSERT_EQ(EFI_SUCCESS, Pei.Table().CreateHob(Pei.Services(), EFI_HOB_TYPE_GUID_EXTENSION, 30, &Hob));
  EXPECT_EQ(First + 56, Hob);
  UINT8* End = First + 56 + 30;  // lengths are kept as asked, not rounded
  EXPECT_EQ(0xFFFF, End[0] | End[1] << 8);
  // The hand-off HOB takes 56 bytes, the new one 30 and the end HOB 8, 94 in all.
  EXPECT_EQ(56u + 30 + 8, Pei.HobListBytes());
  EXPECT_TRUE(Pei.HobGuardIntact());
  // Counted from Hob, bytes 0 to 29 are the HOB and 30 to 37 the end HOB, so index 38 is the first
  // guard byte.
  static_cast<UINT8*>(Hob)[30 + 8] = 0;  // one byte past the end HOB
  EXPECT_FALSE(Pei.HobGuardIntact());
}

TEST_F(FakePeiTest, PpiDatabaseInstallsListsAndReinstallsByDescriptor) {
  ASSERT_EQ(EFI_SUCCESS, Pei.Install(kList));
  EXPECT_EQ(&kPpiTable, Pei.FindPpi(kB));
  EFI_PEI_PPI_DESCRIPTOR* Found = nullptr;
  VOID* Ppi = nullptr;
  ASSERT_EQ(EFI_SUCCESS, LocatePpi(&kA, &Found, &Ppi));
  EXPECT_EQ(&kList[0], Found);
  // The old entry is identified by its descriptor's address, which is why the Found pointer from
  // LocatePpi is passed on. The new descriptor takes its place, so the count for kA stays 1.
  EXPECT_EQ(EFI_SUCCESS, ReInstallPpi(Found, &kReplacement));
  EXPECT_EQ(&kReplacement, Pei.FindDescriptor(kA));
  EXPECT_EQ(1u, Pei.PpiCount(kA));
  // kList[0] left the database with the replacement above, so its address no longer matches an
  // entry, though its GUID still does.
  EXPECT_EQ(EFI_NOT_FOUND, ReInstallPpi(&kList[0], &kReplacement));
  // The list is properly terminated, so the missing PPI flag is what gets it refused.
  constexpr EFI_PEI_PPI_DESCRIPTOR kNoFlag = {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kB, nullptr};
  EXPECT_EQ(EFI_INVALID_PARAMETER, InstallPpi(&kNoFlag));
}

TEST_F(FakePeiTest, FaultInjectionFailsExactlyTheNthCalls) {
  // Calls 2 and 3 fail, and calls 1 and 4 succeed.
  Pei.Fail(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, 2);
  EXPECT_NE(nullptr, PoolAllocate(4));
  EXPECT_EQ(nullptr, PoolAllocate(4));
  EXPECT_EQ(nullptr, PoolAllocate(4));
  EXPECT_NE(nullptr, PoolAllocate(4));
  // Failed calls are counted as well as successful ones.
  EXPECT_EQ(4u, Pei.Calls(Service::AllocatePool));
  // The count starts at this call, so the very next CreateHob fails and the one after it works
  // again.
  Pei.Fail(Service::CreateHob, 1);
  EXPECT_EQ(nullptr, CreateExtensionHob(24));
  EXPECT_NE(nullptr, CreateExtensionHob(24));
}

TEST_F(FakePeiTest, FilesVolumesAndSections) {
  // Naming volume 1 also creates volume 0, which stays empty; that gives the name search below a
  // volume without the file.
  EFI_PEI_FILE_HANDLE F = Pei.AddFile(1, kA, {Section{EFI_SECTION_RAW, {1, 2, 3}}}, 3);
  EFI_PEI_FV_HANDLE V0 = nullptr, V1 = nullptr, V2 = nullptr;
  ASSERT_EQ(EFI_SUCCESS, FfsFindNextVolume(0, &V0));
  ASSERT_EQ(EFI_SUCCESS, FfsFindNextVolume(1, &V1));
  EXPECT_EQ(EFI_NOT_FOUND, FfsFindNextVolume(2, &V2));
  EFI_PEI_FILE_HANDLE Found = nullptr;
  EXPECT_EQ(EFI_NOT_FOUND, Pei.Table().FfsFindFileByName(&kA, V0, &Found));
  ASSERT_EQ(EFI_SUCCESS, Pei.Table().FfsFindFileByName(&kA, V1, &Found));
  EXPECT_EQ(F, Found);
  VOID* Data = nullptr;
  ASSERT_EQ(EFI_SUCCESS, FindRawSection(F, &Data));
  EXPECT_EQ(3u, UINTN(Data) % 8);
  EXPECT_EQ(0, std::memcmp(Data, "\1\2\3", 3));
}

// Section data is preceded by its common header, as in a volume: the 24-bit
// size counts the header, and the extended form carries the size after it.
TEST_F(FakePeiTest, SectionDataFollowsItsCommonHeader) {
  struct Case {
    const char* Name;
    bool Extended;
    UINT32 Misalign;
    std::vector<UINT8> Header;  // the bytes just below the data
  };
  // With three data bytes the size is 4 + 3 = 7 in the short form and 8 + 3 = 11 in the extended
  // one, where 0xFFFFFF fills the 24-bit field.
  const Case Cases[] = {
      {"4-byte form", false, 0, {7, 0, 0, EFI_SECTION_RAW}},
      {"4-byte form, misaligned", false, 5, {7, 0, 0, EFI_SECTION_RAW}},
      {"extended form", true, 1, {0xFF, 0xFF, 0xFF, EFI_SECTION_RAW, 11, 0, 0, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each pass adds another file under the same name to volume 0, so the data is reached through
    // the returned handle, not by a name search.
    EFI_PEI_FILE_HANDLE F = Pei.AddFile(0, kB, {Section{EFI_SECTION_RAW, {1, 2, 3}, C.Extended}}, C.Misalign);
    const UINT8* Data = Pei.SectionData(F);
    EXPECT_EQ(C.Misalign, UINTN(Data) % 8);
    EXPECT_EQ(C.Header, std::vector<UINT8>(Data - C.Header.size(), Data));
  }
}

TEST_F(FakePeiTest, ShadowingAnswersAlreadyStartedAfterMemory) {
  EFI_PEI_FILE_HANDLE F = Pei.AddFile(0, kA, {});
  EXPECT_EQ(EFI_SUCCESS, RegisterForShadow(F));
  EXPECT_TRUE(Pei.ShadowRequested(F));
  Pei.Shadow();
  EXPECT_EQ(EFI_ALREADY_STARTED, RegisterForShadow(F));
}

TEST_F(FakePeiTest, VariablePpiAnswersSizeFirstThenData) {
  Pei.InstallVariablePpi();
  Pei.SetVariable(u"Setup", kB, {9, 8, 7});
  auto* Ppi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Pei.FindPpi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID));
  ASSERT_NE(nullptr, Ppi);
  UINTN Size = 0;
  // A null buffer with Size 0 asks for the length. The call stores 3 in Size, which then serves as
  // the buffer capacity for the next call.
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Ppi->GetVariable(Ppi, u"Setup", &kB, nullptr, &Size, nullptr));
  EXPECT_EQ(3u, Size);
  UINT8 Buffer[3] = {};
  EXPECT_EQ(EFI_SUCCESS, Ppi->GetVariable(Ppi, u"Setup", &kB, nullptr, &Size, Buffer));
  EXPECT_EQ(7, Buffer[2]);
  // The name exists only under kB: a variable is found by name and vendor together.
  EXPECT_EQ(EFI_NOT_FOUND, Ppi->GetVariable(Ppi, u"Setup", &kA, nullptr, &Size, Buffer));
  Pei.FailSecondGetVariable(EFI_DEVICE_ERROR);
  // Buffer still holds 7 from the successful read. Clearing it lets the last check show that the
  // failing call copied nothing.
  Buffer[2] = 0;
  EXPECT_EQ(EFI_DEVICE_ERROR, Ppi->GetVariable(Ppi, u"Setup", &kB, nullptr, &Size, Buffer));
  EXPECT_EQ(0, Buffer[2]);
}

TEST_F(FakePeiTest, PoolGuardsDetectOverruns) {
  UINT8* P = static_cast<UINT8*>(PoolAllocate(5));
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(0xDD, P[4]);  // not zeroed: callers that need zeros clear
  EXPECT_TRUE(Pei.PoolGuardsIntact());
  // Index 4 is the last of the five bytes asked for, so index 5 is the first guard byte.
  P[5] = 0;
  EXPECT_FALSE(Pei.PoolGuardsIntact());
}

// A request beyond the pool is refused whole, also one above 32 bits (X64)
// whose low half would fit.
TEST_F(FakePeiTest, PoolRefusesWhatItCannotHold) {
  VOID* Buffer = nullptr;
  std::vector<UINTN> Sizes = {UINTN(64u << 20)};
  if (sizeof(UINTN) == 8) Sizes.push_back(UINTN(UINT64(1) << 32 | 16));
  for (UINTN Size : Sizes) {
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, Pei.Table().AllocatePool(Pei.Services(), Size, &Buffer)) << Size;
    EXPECT_EQ(nullptr, Buffer);
  }
}
