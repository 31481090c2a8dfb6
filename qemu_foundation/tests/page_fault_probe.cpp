// An X64 PEIM that reads the first byte above 4 GiB, which the boot block's
// page tables do not map: the foundation's exception report must name the
// page fault, its address and this module.
#include "qemu_foundation/tests/probe_io.h"

#include "pei_support/freestanding_guard.h"

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER Services) {
  GuestPuts("page fault probe: reading 0x100000000\n");
  const UINT8 Byte = *reinterpret_cast<volatile const UINT8*>(UINTN(0x100000000ull));
  GuestPuts(Byte ? "page fault probe: read a byte\n" : "page fault probe: read a zero\n");
  return (*Services)->InstallPpi(Services, &kProbeDone);
}
