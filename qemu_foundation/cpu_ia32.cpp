// The CPU-specific pieces in 32-bit protected mode: port I/O, the IDT with a
// report for every exception, the stack pointer and the switch to a new
// stack. cpu_x64.cpp holds the same for 64-bit mode.
#include "qemu_foundation/foundation.h"
#include "qemu_foundation/exception_report.h"
#include "qemu_foundation/exception_stubs.h"

#include "pei_support/unaligned.h"

#include "pei_support/freestanding_guard.h"

extern "C" const UINT32 ExceptionStubs[32];

// One stub per exception vector: the vector and, where the CPU pushes none,
// a zero error code, then the common report.
asm(R"(
  .text
  .macro EXCEPTION_STUB n
exception_stub_\n:
  )" IF_CPU_PUSHES_ERROR_CODE R"(
  .else
  pushl $0
  .endif
  pushl $\n
  jmp exception_common
  .endm
  .irp n, )" EXCEPTION_VECTORS R"(
  EXCEPTION_STUB \n
  .endr
exception_common:
  pushl %esp
  calll _ExceptionReport
1:
  cli
  hlt
  jmp 1b
  .section .rdata,"dr"
  .p2align 2
  .globl _ExceptionStubs
_ExceptionStubs:
  .irp n, )" EXCEPTION_VECTORS R"(
  .long exception_stub_\n
  .endr
  .text
)");

// Frame: vector, error code, then what the CPU pushed (EIP, CS, EFLAGS).
extern "C" [[gnu::used]] void EFIAPI ExceptionReport(const UINT32* Frame) { ReportException(Frame); }

void SetUpIdt(FOUNDATION* F) {
  UINT8* Idt = reinterpret_cast<UINT8*>(UINTN(F->TempRamBase + kIdtOffset));
  // [intel/vol3] 6.11: a 32-bit interrupt gate, present, DPL 0, for each
  // exception; vectors above 31 stay not present (a #GP names them).
  for (UINT32 V = 0; V < 256; ++V) {
    UINT8* Gate = Idt + 8 * V;
    if (V >= 32) {
      WriteLe32(Gate, 0);
      WriteLe32(Gate + 4, 0);
      continue;
    }
    const UINT32 Handler = ExceptionStubs[V];
    WriteLe16(Gate, UINT16(Handler));
    WriteLe16(Gate + 2, BOOT_CODE_SELECTOR);
    WriteLe16(Gate + 4, 0x8E00);
    WriteLe16(Gate + 6, UINT16(Handler >> 16));
  }
  // The four bytes below the IDT base hold the services pointer's address.
  WriteLe32(Idt - 4, UINT32(UINTN(&F->ServicesPointer)));
  struct [[gnu::packed]] {
    UINT16 Limit;
    UINT32 Base;
  } Idtr = {UINT16(kIdtLimit), UINT32(UINTN(Idt))};
  asm volatile("lidt %0" : : "m"(Idtr));
}

FOUNDATION* Self() {
  struct [[gnu::packed]] {
    UINT16 Limit;
    UINT32 Base;
  } Idtr;
  asm volatile("sidt %0" : "=m"(Idtr));
  return reinterpret_cast<FOUNDATION*>(UINTN(ReadLe32(reinterpret_cast<const UINT8*>(UINTN(Idtr.Base - 4)))));
}

UINTN StackPointer() {
  UINTN Esp;
  asm volatile("movl %%esp, %0" : "=r"(Esp));
  return Esp;
}

[[gnu::naked]] void SwitchStack(void (*)(FOUNDATION*), FOUNDATION*, UINTN) {
  asm volatile(
      "movl 4(%esp), %eax\n"
      "movl 8(%esp), %ecx\n"
      "movl 12(%esp), %esp\n"
      "pushl %ecx\n"
      "calll *%eax\n"
      "1: cli\n"
      "hlt\n"
      "jmp 1b\n");
}
