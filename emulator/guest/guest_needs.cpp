// Waits (through its dependency expression) for GUEST_HELLO_PPI and uses it.
// Its lines are read through a table of their addresses, which is relocated,
// so the image carries base relocations in either width.
#include "emulator/guest/guest_io.h"
#include "pei_support/gateway.h"
#include "pei_support/freestanding_guard.h"

namespace {
constexpr const char* kLines[] = {"needs: hello PPI missing\n", "needs: 40 + 2 = 42\n", "needs: wrong sum\n"};
}

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  const char* const* volatile Lines = kLines;
  VOID* Ppi = nullptr;
  if (EFI_ERROR(LocatePpi(&GUEST_HELLO_PPI_GUID, nullptr, &Ppi))) {
    GuestPuts(Lines[0]);
    return EFI_NOT_FOUND;
  }
  const UINT32 Sum = static_cast<const GUEST_HELLO_PPI*>(Ppi)->Add(40, 2);
  GuestPuts(Lines[Sum == 42 ? 1 : 2]);
  return EFI_SUCCESS;
}
