// Breaks the flash rule: stores into a constant of its own image, reached
// through a relocated address (so the image carries base relocations in
// either width).
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

namespace {
const UINT32 kMarker = 0x11111111;
const UINT32* const kMarkers[] = {&kMarker};
}

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  const UINT32* const* volatile Markers = kMarkers;
  *const_cast<volatile UINT32*>(Markers[0]) = 0x22222222;
  GuestPuts("write_self: flash was written\n");
  return EFI_SUCCESS;
}
