// Never returns.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

// Prints once, then spins; the volatile asm keeps the loop alive.
extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  GuestPuts("runaway: looping\n");
  for (;;) asm volatile("");
}
