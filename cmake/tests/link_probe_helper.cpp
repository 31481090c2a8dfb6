// The probe library's C++ member: bitcode in the archive when the build
// optimises at link time.
#include "pi/pei_services.h"

UINT32 ProbeHelper(UINT32 Value) { return Value * 3; }
