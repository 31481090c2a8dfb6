// The primitives under test never reach the PEI services; this seam only
// satisfies the link of the gateway objects in pei_support.
#include "pei_support/platform.h"

UINTN ReadIdtBase() { return 0; }
