// Reads an address where nothing is mapped. The address is reached through
// a pointer in a constant table, so the image carries a base relocation as
// every image the loader places must.
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

namespace {
struct UNMAPPED_TARGET {
  UINTN Address;
};
constexpr UNMAPPED_TARGET kTarget = {0x40000000};
const UNMAPPED_TARGET* const volatile kTargets[] = {&kTarget};
}  // namespace

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  const UINT32 Value = *reinterpret_cast<volatile const UINT32*>(kTargets[0]->Address);
  return Value;
}
