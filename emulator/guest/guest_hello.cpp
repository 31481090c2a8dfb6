// A well-behaved PEIM: prints on COM1, serves GUEST_HELLO_PPI, keeps a
// counter in a HOB, and asks to be shadowed; started again from memory it
// re-installs its PPI so that callers reach the copy in memory.
#include "emulator/guest/guest_io.h"
#include "pei_support/gateway.h"
#include "pei_support/hob.h"
#include "pei_support/freestanding_guard.h"

namespace {

constexpr EFI_GUID kCounterHob = {0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x01}};

UINT32 EFIAPI Add(UINT32 A, UINT32 B) { return A + B; }

// Recursion N deep; the frame is read after the inner call, so every level
// keeps a frame of its own on the stack.
UINT32 EFIAPI Depth(UINT32 N) {
  volatile UINT8 Frame[64];
  Frame[0] = UINT8(N);
  if (N == 0) return 0;
  const UINT32 Inner = Depth(N - 1);
  return Inner + 1 + Frame[0] - UINT8(N);
}

constexpr GUEST_HELLO_PPI kPpi = {Add, Depth};
constexpr EFI_PEI_PPI_DESCRIPTOR kList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &GUEST_HELLO_PPI_GUID, &kPpi};

}  // namespace

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE File, PEI_SERVICES_POINTER) {
  if (RegisterForShadow(File) == EFI_ALREADY_STARTED) {
    EFI_PEI_PPI_DESCRIPTOR* Old = nullptr;
    VOID* Ppi = nullptr;
    if (!EFI_ERROR(LocatePpi(&GUEST_HELLO_PPI_GUID, &Old, &Ppi))) ReInstallPpi(Old, &kList);
    UINT8* Hob = static_cast<UINT8*>(FirstHobWithGuid(&kCounterHob));
    GuestPuts(Hob && Hob[24] == 1 ? "hello from memory, counter kept\n" : "hello from memory, counter lost\n");
    return EFI_SUCCESS;
  }
  UINT8* Counter = static_cast<UINT8*>(AddGuidHob(&kCounterHob, 4));
  if (Counter) Counter[0] = 1;
  UINT8* Pool = static_cast<UINT8*>(PoolAllocate(10));
  GuestPuts(Pool ? "hello from flash\n" : "hello: no pool\n");
  return InstallPpi(&kList);
}
