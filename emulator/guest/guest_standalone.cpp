// A PEIM that links nothing but itself and reaches the foundation only
// through the services table it is entered with, so that this one source
// builds for IA-32 and for X64: it prints on COM1 and installs
// GUEST_STANDALONE_PPI (guest_io.h), whose calls show the calling convention
// of each width. Its constants hold addresses (the PPI's functions,
// the descriptor's GUID and PPI, the greetings), so its image carries one
// base relocation per address: HIGHLOW in the IA-32 image, DIR64 in the X64
// one (whose code reaches its constants relative to the instruction pointer,
// where IA-32 code holds their addresses, relocated too).
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

namespace {

UINT32 EFIAPI Sum6(UINT32 A, UINT32 B, UINT32 C, UINT32 D, UINT32 E, UINT32 F) { return A + B + C + D + E + F; }

UINT64 EFIAPI Widen(UINT64 A, UINT8 B) { return A + B; }

constexpr GUEST_STANDALONE_PPI kPpi = {Sum6, Widen};
constexpr EFI_PEI_PPI_DESCRIPTOR kList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &GUEST_STANDALONE_PPI_GUID, &kPpi};
// What the entry prints: the first line, then the one for how InstallPpi went.
constexpr const char* kGreetings[] = {"standalone guest started\n", "standalone guest installed its PPI\n",
                                      "standalone guest: InstallPpi failed\n"};

}  // namespace

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER Services) {
  const char* const* volatile Greetings = kGreetings;  // read through the table, whose addresses are relocated
  GuestPuts(Greetings[0]);
  const EFI_STATUS Status = (*Services)->InstallPpi(Services, &kList);
  GuestPuts(Greetings[EFI_ERROR(Status) ? 2 : 1]);
  return Status;
}
