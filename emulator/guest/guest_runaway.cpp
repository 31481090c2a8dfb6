// Never returns. Its line is read through a relocated table, so the image
// carries base relocations in either width.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

namespace {
constexpr const char* kLines[] = {"runaway: looping\n"};
}

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  const char* const* volatile Lines = kLines;
  GuestPuts(Lines[0]);
  for (;;) asm volatile("");
}
