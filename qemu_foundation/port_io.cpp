// Port I/O, the halt and the verdict through the exit device: the same
// instructions in 32-bit and 64-bit mode.
#include "qemu_foundation/foundation.h"

#include "pei_support/freestanding_guard.h"

UINT8 PortIn8(UINT16 Port) {
  UINT8 V;
  asm volatile("inb %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}

void PortOut8(UINT16 Port, UINT8 Value) { asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

void PortOut16(UINT16 Port, UINT16 Value) { asm volatile("outw %0, %1" : : "a"(Value), "Nd"(Port)); }

void Halt() {
  for (;;) asm volatile("cli; hlt");
}

void Finish(VERDICT Verdict) {
  PortOut8(DEBUG_EXIT_PORT, UINT8(VERDICT_BASE + Verdict));
  // Without the exit device the machine simply stops here.
  Halt();
}
