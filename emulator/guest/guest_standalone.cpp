// A PEIM that links nothing but itself and reaches the foundation only
// through the services table it is entered with, so that this one source
// builds for IA-32 and for X64: it prints on COM1 and installs
// GUEST_STANDALONE_PPI. Its constants hold addresses (the PPI's functions,
// the descriptor's GUID and PPI, the greetings), so its image carries one
// base relocation per address: HIGHLOW in the IA-32 image, DIR64 in the X64
// one (whose code reaches its constants relative to the instruction pointer,
// where IA-32 code holds their addresses, relocated too).
#include "emulator/guest/guest_io.h"
#include "pei_support/freestanding_guard.h"

namespace {

UINT32 EFIAPI Add(UINT32 A, UINT32 B) { return A + B; }

// Recursion N deep, each level with a frame of its own on the stack.
UINT32 EFIAPI Depth(UINT32 N) {
  volatile UINT8 Frame[64];
  Frame[0] = UINT8(N);
  if (N == 0) return 0;
  const UINT32 Inner = Depth(N - 1);
  return Inner + 1 + Frame[0] - UINT8(N);
}

constexpr GUEST_HELLO_PPI kPpi = {Add, Depth};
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
