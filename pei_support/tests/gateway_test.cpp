// The gateway operations and pool helpers on the fake foundation: each reaches
// the services through the IDT seam, passes its arguments to the right slot
// and hands the service's status back unchanged.
#include "pei_support/gateway.h"

#include <cstring>
#include <vector>

#include "fake_pei/pei_test.h"
#include "pei_support/pool.h"
#include "table_override.h"

using fake_pei::Section;
using fake_pei::Service;

// The file FindOwnFile looks for, as a module defines it.
const EFI_GUID OwnFileName = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

namespace {

// The initialiser leaves the remaining Data4 bytes zero; kA and kB only have to differ from each
// other and from the file names.
constexpr EFI_GUID kA = {0xA, 0xA, 0xA, {0xA, 1}};
constexpr EFI_GUID kB = {0xB, 0xB, 0xB, {0xB, 2}};
// Equal to OwnFileName except in the last byte, 0x01 against 0x00, so a file search that compared
// fewer than all 16 bytes would take the wrong file.
constexpr EFI_GUID kOther = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01}};
// The tests compare the addresses of these objects, not their values, to tell which PPI came back.
constexpr UINT32 kPpiA1 = 1, kPpiA2 = 2, kPpiB = 3;
// Only the last entry carries the terminate flag, so one InstallPpi call has to go on past kA and
// install kB as well.
constexpr EFI_PEI_PPI_DESCRIPTOR kFirstList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &kA, &kPpiA1},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kB, &kPpiB},
};
// Same name as the first entry of kFirstList but another PPI, so a result shows which of the two
// kA descriptors was used.
constexpr EFI_PEI_PPI_DESCRIPTOR kSecondA = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kA,
                                             &kPpiA2};
// Terminates a list but lacks the PPI flag, which is what makes InstallPpi answer
// EFI_INVALID_PARAMETER.
constexpr EFI_PEI_PPI_DESCRIPTOR kNotAPpi = {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kA, &kPpiA2};

using Gateway = PeiTest;

TEST_F(Gateway, FetchPeiServicesReadsThePointerBelowTheIdtBase) {
  EXPECT_EQ(Pei.Services(), FetchPeiServices());
  EXPECT_EQ(&Pei.Table(), *FetchPeiServices());
}

TEST_F(Gateway, PpiOperations) {
  ASSERT_EQ(EFI_SUCCESS, InstallPpi(kFirstList));
  ASSERT_EQ(EFI_SUCCESS, InstallPpi(&kSecondA));
  EXPECT_EQ(2u, Pei.PpiCount(kA));
  EXPECT_EQ(&kPpiB, Pei.FindPpi(kB));

  // Instance 0: the first installed of the name.
  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  VOID* Ppi = nullptr;
  ASSERT_EQ(EFI_SUCCESS, LocatePpi(&kA, &Descriptor, &Ppi));
  EXPECT_EQ(&kFirstList[0], Descriptor);
  EXPECT_EQ(&kPpiA1, Ppi);
  Ppi = nullptr;
  EXPECT_EQ(EFI_SUCCESS, LocatePpi(&kB, nullptr, &Ppi));
  EXPECT_EQ(&kPpiB, Ppi);

  // A second look-up finds the same descriptor and PPI.
  for (const EFI_GUID* Name : {&kA, &kB}) {
    EFI_PEI_PPI_DESCRIPTOR* Again = nullptr;
    VOID* PpiAgain = nullptr;
    ASSERT_EQ(EFI_SUCCESS, LocatePpi(Name, &Descriptor, &Ppi));
    ASSERT_EQ(EFI_SUCCESS, LocatePpi(Name, &Again, &PpiAgain));
    EXPECT_EQ(Descriptor, Again);
    EXPECT_EQ(Ppi, PpiAgain);
  }

  EXPECT_EQ(EFI_SUCCESS, ReInstallPpi(&kFirstList[0], &kSecondA));
  EXPECT_EQ(&kSecondA, Pei.FindDescriptor(kA, 0));

  // The foundation's refusals come back unchanged.
  EXPECT_EQ(EFI_NOT_FOUND, LocatePpi(&OwnFileName, &Descriptor, &Ppi));
  EXPECT_EQ(EFI_NOT_FOUND, ReInstallPpi(&kFirstList[0], &kSecondA));
  EXPECT_EQ(EFI_INVALID_PARAMETER, InstallPpi(&kNotAPpi));
}

TEST_F(Gateway, VolumesFilesAndSections) {
  Pei.AddFile(0, kOther, {{EFI_SECTION_RAW, {1, 2, 3}}});
  // The raw section comes second, at index 1, so FindRawSection has to pass over the PE32 section
  // to reach it.
  EFI_PEI_FILE_HANDLE Own = Pei.AddFile(1, OwnFileName, {{EFI_SECTION_PE32, {9, 9}}, {EFI_SECTION_RAW, {4, 5, 6}}});
  EFI_PEI_FILE_HANDLE NoRaw = Pei.AddFile(1, kOther, {{EFI_SECTION_PE32, {9}}});

  EFI_PEI_FV_HANDLE Volume0 = nullptr, Volume1 = nullptr, Volume2 = nullptr;
  ASSERT_EQ(EFI_SUCCESS, FfsFindNextVolume(0, &Volume0));
  ASSERT_EQ(EFI_SUCCESS, FfsFindNextVolume(1, &Volume1));
  EXPECT_NE(Volume0, Volume1);
  EXPECT_EQ(EFI_NOT_FOUND, FfsFindNextVolume(2, &Volume2));

  EFI_PEI_FILE_HANDLE File = nullptr;
  // Volume 0 holds only the file whose name misses by the last byte.
  EXPECT_EQ(EFI_NOT_FOUND, FindOwnFile(Volume0, &File));
  ASSERT_EQ(EFI_SUCCESS, FindOwnFile(Volume1, &File));
  EXPECT_EQ(Own, File);

  VOID* Data = nullptr;
  ASSERT_EQ(EFI_SUCCESS, FindRawSection(Own, &Data));
  EXPECT_EQ(Pei.SectionData(Own, 1), Data);
  EXPECT_EQ(EFI_NOT_FOUND, FindRawSection(NoRaw, &Data));
}

TEST_F(Gateway, RegisterForShadowAnswersAsTheFoundationDoes) {
  EFI_PEI_FILE_HANDLE File = Pei.AddFile(0, OwnFileName, {});
  EXPECT_EQ(EFI_SUCCESS, RegisterForShadow(File));
  EXPECT_TRUE(Pei.ShadowRequested(File));
  // The answer depends on the order: before this step a registration is accepted with EFI_SUCCESS,
  // after it the same file gets EFI_ALREADY_STARTED.
  Pei.Shadow();
  EXPECT_EQ(EFI_ALREADY_STARTED, RegisterForShadow(File));
  Pei.SetRegisterForShadowStatus(EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, RegisterForShadow(File));
}

// Each slot that PI passes PeiServices gets the value found below the IDT
// base, and its status comes back unchanged.
PEI_SERVICES_POINTER gPassed;
// Differs from the EFI codes expected elsewhere in these tests, so a gateway that translated the
// status or returned a fixed one would not match.
constexpr EFI_STATUS kMarked = 0x8000ABCD;
// The comma operator stores the pointer first and then yields kMarked as the return value. The
// recorders ignore their other arguments.
EFI_STATUS EFIAPI RecordInstall(PEI_SERVICES_POINTER P, const EFI_PEI_PPI_DESCRIPTOR*) { return gPassed = P, kMarked; }
EFI_STATUS EFIAPI RecordReInstall(PEI_SERVICES_POINTER P, const EFI_PEI_PPI_DESCRIPTOR*, const EFI_PEI_PPI_DESCRIPTOR*) {
  return gPassed = P, kMarked;
}
EFI_STATUS EFIAPI RecordLocate(PEI_SERVICES_POINTER P, const EFI_GUID*, UINTN, EFI_PEI_PPI_DESCRIPTOR**, VOID**) {
  return gPassed = P, kMarked;
}
EFI_STATUS EFIAPI RecordNextVolume(PEI_SERVICES_POINTER P, UINTN, EFI_PEI_FV_HANDLE*) { return gPassed = P, kMarked; }
EFI_STATUS EFIAPI RecordSection(PEI_SERVICES_POINTER P, EFI_SECTION_TYPE, EFI_PEI_FILE_HANDLE, VOID**) {
  return gPassed = P, kMarked;
}
EFI_STATUS EFIAPI RecordPool(PEI_SERVICES_POINTER P, UINTN, VOID**) { return gPassed = P, kMarked; }
// Outputs at namespace scope, because the lambdas in the case table capture nothing and so cannot
// reach locals of the test.
EFI_PEI_FV_HANDLE gVolume;
VOID* gOut;

TEST_F(Gateway, PassesPeiServicesAndReturnsTheStatusUnchanged) {
  TableOverride Override(Pei);
  Override.Table.InstallPpi = RecordInstall;
  Override.Table.ReInstallPpi = RecordReInstall;
  Override.Table.LocatePpi = RecordLocate;
  Override.Table.FfsFindNextVolume = RecordNextVolume;
  Override.Table.FfsFindSectionData = RecordSection;
  Override.Table.AllocatePool = RecordPool;
  struct Case {
    const char* Name;
    EFI_STATUS (*Call)();
  };
  const Case Cases[] = {
      {"InstallPpi", [] { return InstallPpi(kFirstList); }},
      {"ReInstallPpi", [] { return ReInstallPpi(&kFirstList[0], &kSecondA); }},
      {"LocatePpi", [] { return LocatePpi(&kA, nullptr, &gOut); }},
      {"FfsFindNextVolume", [] { return FfsFindNextVolume(0, &gVolume); }},
      {"FindRawSection", [] { return FindRawSection(nullptr, &gOut); }},
      {"AllocatePool", [] { return AllocatePool(8, &gOut); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    gPassed = nullptr;
    EXPECT_EQ(kMarked, C.Call());
    EXPECT_EQ(Pei.Services(), gPassed);
  }
}

// ---- Pool ----

using Pool = PeiTest;

TEST_F(Pool, AllocatePoolAndPoolAllocate) {
  VOID* Buffer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, AllocatePool(40, &Buffer));
  EXPECT_NE(nullptr, Buffer);
  EXPECT_NE(nullptr, PoolAllocate(24));
  // 40 + 24 bytes: the fake counts the sizes asked for, and the failed calls below must leave the
  // sum at 64.
  EXPECT_EQ(64u, Pei.PoolBytes());

  // Makes the next call fail, although two have already succeeded. AllocatePool hands the status
  // on, while PoolAllocate can only show a failure as null.
  Pei.Fail(Service::AllocatePool, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, AllocatePool(40, &Buffer));
  Pei.Fail(Service::AllocatePool, 1);
  EXPECT_EQ(nullptr, PoolAllocate(24));
  EXPECT_EQ(64u, Pei.PoolBytes());
}

TEST_F(Pool, ZeroedAndCopiedBuffersOfEverySize) {
  // 4100 bytes, so the longest copy, 4099 bytes from offset 1, ends exactly at the end of the
  // vector.
  std::vector<UINT8> Source(1 + 4099);  // copied from offset 1: an unaligned source
  for (size_t I = 0; I < Source.size(); ++I) Source[I] = UINT8(0x11 + I);
  const std::vector<UINT8> SourceBefore = Source;
  UINT32 Bytes = 0;
  // Size 0 must still give a non-null buffer. Sizes 3, 5 and 4099 are no multiple of 4 and leave a
  // tail behind any whole words.
  for (UINT32 Size : {0u, 1u, 3u, 4u, 5u, 64u, 4099u}) {
    SCOPED_TRACE(Size);
    // Fresh pool bytes are never zero in the fake, so the zeros are written.
    const UINT8* Zeroed = static_cast<const UINT8*>(PoolAllocateZeroed(Size));
    ASSERT_NE(nullptr, Zeroed);
    EXPECT_EQ(std::vector<UINT8>(Size, 0), std::vector<UINT8>(Zeroed, Zeroed + Size));
    const UINT8* Copy = static_cast<const UINT8*>(PoolAllocateCopy(Size, Source.data() + 1));
    ASSERT_NE(nullptr, Copy);
    EXPECT_EQ(std::vector<UINT8>(Source.begin() + 1, Source.begin() + 1 + Size), std::vector<UINT8>(Copy, Copy + Size));
    // One zeroed and one copied buffer per size, counted without rounding: after size 5 the sum is
    // 2 * (0 + 1 + 3 + 4 + 5) = 26.
    Bytes += 2 * Size;
    EXPECT_EQ(Bytes, Pei.PoolBytes());
    EXPECT_TRUE(Pei.PoolGuardsIntact());
  }
  EXPECT_EQ(SourceBefore, Source);
}

TEST_F(Pool, FailedAllocationGivesNullAndTouchesNothing) {
  // Two failures in a row, one for each helper below; the call count of 2 then shows that neither
  // asks a second time.
  Pei.Fail(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, 2);
  EXPECT_EQ(nullptr, PoolAllocateZeroed(16));
  EXPECT_EQ(nullptr, PoolAllocateCopy(16, nullptr));  // the source is never read
  EXPECT_EQ(2u, Pei.Calls(Service::AllocatePool));
  EXPECT_EQ(0u, Pei.PoolBytes());
}

// A foundation that reports failure yet hands out an address.
UINT8 gHandedOut[32];
EFI_STATUS EFIAPI AllocatePoolFailingWithAddress(PEI_SERVICES_POINTER, UINTN, VOID** Buffer) {
  *Buffer = gHandedOut;
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(Pool, ErrorStatusWithAnAddressGivesNullAndWritesNothing) {
  TableOverride Override(Pei);
  Override.Table.AllocatePool = AllocatePoolFailingWithAddress;
  // 0x5A is neither zero nor a byte of Source, so clearing or copying into the 32-byte buffer
  // would show. The requests of 16 bytes would fit inside it.
  std::memset(gHandedOut, 0x5A, sizeof gHandedOut);
  const UINT8 Source[16] = {1, 2, 3};
  EXPECT_EQ(nullptr, PoolAllocate(16));
  EXPECT_EQ(nullptr, PoolAllocateZeroed(16));
  EXPECT_EQ(nullptr, PoolAllocateCopy(16, Source));
  for (UINT8 B : gHandedOut) ASSERT_EQ(0x5A, B);
}

}  // namespace
