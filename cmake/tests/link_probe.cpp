// The image the link step's test looks at: an entry that calls a C++ helper
// and two assembly routines, all from one library (bitcode and objects in
// one archive), the one routine with call-frame information in its source,
// the other without.
#include "pi/pei_services.h"
#include "pei_support/freestanding_guard.h"

extern "C" UINT32 ProbeWithFrames(UINT32 Value);
extern "C" UINT32 ProbeWithoutFrames(UINT32 Value);
UINT32 ProbeHelper(UINT32 Value);

extern "C" EFI_STATUS EFIAPI ProbeEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  return ProbeWithFrames(1) + ProbeWithoutFrames(2) + ProbeHelper(3) == 12 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
