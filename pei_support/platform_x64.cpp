// [intel/vol3] In 64-bit mode SIDT stores the 10-byte IDTR pseudo-descriptor:
// Limit u16 at 0, Base u64 at 2.
#include "pei_support/platform.h"

#include "pei_support/freestanding_guard.h"

UINTN ReadIdtBase() {
  struct [[gnu::packed]] {
    UINT16 Limit;
    UINT64 Base;
  } Idtr;
  static_assert(sizeof(Idtr) == 10);
  asm volatile("sidt %0" : "=m"(Idtr));
  return Idtr.Base;
}
