// [intel/vol3] SIDT stores the 6-byte IDTR pseudo-descriptor: Limit u16 at 0,
// Base u32 at 2.
#include "pei_support/platform.h"

#include "pei_support/freestanding_guard.h"

UINTN ReadIdtBase() {
  struct [[gnu::packed]] {
    UINT16 Limit;
    UINT32 Base;
  } Idtr;
  asm volatile("sidt %0" : "=m"(Idtr));
  return Idtr.Base;
}
