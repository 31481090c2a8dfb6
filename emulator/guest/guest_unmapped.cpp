// Reads an address where nothing is mapped.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  const UINT32 Value = *reinterpret_cast<volatile const UINT32*>(UINTN(0x40000000));
  return Value;
}
