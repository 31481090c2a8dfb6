// The one CPU-specific seam: where the IDT lies. The target reads IDTR with
// SIDT (platform_ia32.cpp, platform_x64.cpp); host tests link their own
// definition that points at a fake IDT whose preceding address-wide bytes
// hold the services pointer.
#pragma once

#include "pi/base.h"

// Base of the interrupt descriptor table, as IDTR holds it.
UINTN ReadIdtBase();
