// Waits (through its dependency expression) for GUEST_HELLO_PPI and uses it.
#include "emulator/guest/guest_io.h"
#include "pei_support/gateway.h"
#include "pei_support/freestanding_guard.h"

// Looks up the PPI, calls its Add with 40 and 2 and prints whether 42 came back; a failed lookup
// returns before the pointer is used.
extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  VOID* Ppi = nullptr;
  if (EFI_ERROR(LocatePpi(&GUEST_HELLO_PPI_GUID, nullptr, &Ppi))) {
    GuestPuts("needs: hello PPI missing\n");
    return EFI_NOT_FOUND;
  }
  const UINT32 Sum = static_cast<const GUEST_HELLO_PPI*>(Ppi)->Add(40, 2);
  GuestPuts(Sum == 42 ? "needs: 40 + 2 = 42\n" : "needs: wrong sum\n");
  return EFI_SUCCESS;
}
