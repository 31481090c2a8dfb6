// The CPU-specific pieces in 64-bit mode: port I/O, the IDT of 16-byte gates
// with a report for every exception, the stack pointer and the switch to a
// new stack. cpu_ia32.cpp holds the same for 32-bit protected mode.
#include "qemu_foundation/foundation.h"
#include "qemu_foundation/exception_report.h"
#include "qemu_foundation/exception_stubs.h"

#include "pei_support/unaligned.h"

#include "pei_support/freestanding_guard.h"

extern "C" const UINT64 ExceptionStubs[32];

// One stub per exception vector: the vector and, where the CPU pushes none,
// a zero error code, then the common report, called in the Microsoft x64
// convention with the frame's address in RCX on an aligned stack with its
// shadow area. [intel/vol3] 6.14: in 64-bit mode the CPU always pushes SS,
// RSP, RFLAGS, CS and RIP, and the error code on the same vectors.
asm(R"(
  .text
  .macro EXCEPTION_STUB n
exception_stub_\n:
  )" IF_CPU_PUSHES_ERROR_CODE R"(
  .else
  pushq $0
  .endif
  pushq $\n
  jmp exception_common
  .endm
  .irp n, )" EXCEPTION_VECTORS R"(
  EXCEPTION_STUB \n
  .endr
exception_common:
  movq %rsp, %rcx
  andq $-16, %rsp
  subq $32, %rsp
  callq ExceptionReport
1:
  cli
  hlt
  jmp 1b
  .section .rdata,"dr"
  .p2align 3
  .globl ExceptionStubs
ExceptionStubs:
  .irp n, )" EXCEPTION_VECTORS R"(
  .quad exception_stub_\n
  .endr
  .text
)");

namespace {

struct [[gnu::packed]] IDTR {
  UINT16 Limit;
  UINT64 Base;
};
static_assert(sizeof(IDTR) == 10);

}  // namespace

// Frame: vector, error code, then what the CPU pushed (RIP, CS, RFLAGS, RSP, SS).
extern "C" [[gnu::used]] void ExceptionReport(const UINT64* Frame) { ReportException(Frame); }

void SetUpIdt(FOUNDATION* F) {
  UINT8* Idt = reinterpret_cast<UINT8*>(F->TempRamBase + kIdtOffset);
  // [intel/vol3] 6.14.1: a 64-bit interrupt gate, present, DPL 0, no IST,
  // for each exception; vectors above 31 stay not present (a #GP names them).
  for (UINT32 V = 0; V < 256; ++V) {
    UINT8* Gate = Idt + kIdtGateSize * V;
    if (V >= 32) {
      WriteLe64(Gate, 0);
      WriteLe64(Gate + 8, 0);
      continue;
    }
    const UINT64 Handler = ExceptionStubs[V];
    WriteLe16(Gate, UINT16(Handler));
    WriteLe16(Gate + 2, BOOT_CODE64_SELECTOR);
    WriteLe16(Gate + 4, 0x8E00);
    WriteLe16(Gate + 6, UINT16(Handler >> 16));
    WriteLe32(Gate + 8, UINT32(Handler >> 32));
    WriteLe32(Gate + 12, 0);
  }
  // The eight bytes below the IDT base hold the services pointer's address.
  WriteLeUintn(Idt - 8, UINTN(&F->ServicesPointer));
  const IDTR Idtr = {UINT16(kIdtLimit), UINT64(UINTN(Idt))};
  asm volatile("lidt %0" : : "m"(Idtr));
}

FOUNDATION* Self() {
  IDTR Idtr;
  asm volatile("sidt %0" : "=m"(Idtr));
  return reinterpret_cast<FOUNDATION*>(ReadLeUintn(reinterpret_cast<const UINT8*>(UINTN(Idtr.Base - 8))));
}

UINTN StackPointer() {
  UINTN Rsp;
  asm volatile("movq %%rsp, %0" : "=r"(Rsp));
  return Rsp;
}

// Continue in RCX, F in RDX, Top in R8; Continue gets F in RCX on the new
// stack, aligned, with its shadow area.
[[gnu::naked]] void SwitchStack(void (*)(FOUNDATION*), FOUNDATION*, UINTN) {
  asm volatile(
      "movq %rcx, %rax\n"
      "movq %rdx, %rcx\n"
      "movq %r8, %rsp\n"
      "andq $-16, %rsp\n"
      "subq $32, %rsp\n"
      "callq *%rax\n"
      "1: cli\n"
      "hlt\n"
      "jmp 1b\n");
}
