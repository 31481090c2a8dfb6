// An image the loaders must refuse: its code holds no address of its own,
// so the linker writes no base relocations, and nothing tells a loader that
// the image may be moved from its link address.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) { return EFI_SUCCESS; }
