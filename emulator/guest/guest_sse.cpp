// Breaks the pre-memory rule: executes an SSE instruction. Its lines are
// read through a relocated table, so the image carries base relocations in
// either width.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

namespace {
constexpr const char* kLines[] = {"sse: before\n", "sse: after\n"};
}

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  const char* const* volatile Lines = kLines;
  GuestPuts(Lines[0]);
  asm volatile(".byte 0x0f, 0x57, 0xc0");  // xorps xmm0, xmm0
  GuestPuts(Lines[1]);
  return EFI_SUCCESS;
}
