// Breaks the pre-memory rule: executes an SSE instruction.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  GuestPuts("sse: before\n");
  asm volatile(".byte 0x0f, 0x57, 0xc0");  // xorps xmm0, xmm0
  GuestPuts("sse: after\n");
  return EFI_SUCCESS;
}
