// The report of a CPU exception, the same at both widths, for the stubs'
// C++ end in cpu_ia32.cpp and cpu_x64.cpp. Frame: the vector, the error
// code, then what the CPU pushed, each a UINTN (EIP, CS, EFLAGS on IA-32;
// RIP, CS, RFLAGS, RSP, SS on X64). The boot ends with verdict 4. Inlined
// into the one function each width's stubs call.
#pragma once

#include "qemu_foundation/foundation.h"

[[noreturn, gnu::always_inline]] inline void ReportException(const UINTN* Frame) {
  FOUNDATION* F = Self();
  Log(PI_X64_LAYOUT ? "CPU exception %u at RIP %X (in %s), error code %X"
                    : "CPU exception %u at EIP %X (in %s), error code %X",
      UINT32(Frame[0]), Frame[2], CodeOwner(F, Frame[2]), Frame[1]);
  if (Frame[0] == 14) {
    UINTN Cr2;
    asm volatile("mov %%cr2, %0" : "=r"(Cr2));
    Log("  page fault address %X", Cr2);
  }
  if (F->Running != kNobody) {
    const MODULE& M = F->Modules[F->Running];
    Log("boot stopped in %s (started from %s)", M.Name, M.InMemory ? "memory" : "flash");
  }
  Finish(VERDICT_FAULT);
}
