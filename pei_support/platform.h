// The one CPU-specific seam: where the IDT lies. The target reads IDTR with
// SIDT; host tests link their own definition that points at a fake IDT whose
// four preceding bytes hold the services pointer.
#pragma once

#include "pi/base.h"

// Base of the interrupt descriptor table, as IDTR holds it.
UINTN ReadIdtBase();
