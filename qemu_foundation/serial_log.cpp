// The foundation's log on COM1, a 16550 at 0x3F8 set to 115200 8N1. Lines use
// the words of the emulator's log where the event is the same.
#include "qemu_foundation/foundation.h"

#include "pi/log_names.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT8 kLsrTransmitEmpty = 0x20;

void PutText(const CHAR8* S) {
  while (*S) SerialPut(*S++);
}

// At least Digits digits, more when V needs them.
void PutHex(UINTN V, UINT32 Digits) {
  PutText("0x");
  BOOLEAN Started = FALSE;
  for (INT32 Shift = 8 * sizeof(UINTN) - 4; Shift >= 0; Shift -= 4) {
    const UINT32 D = UINT32(V >> Shift) & 0xF;
    if (!Started && D == 0 && UINT32(Shift) >= 4 * Digits) continue;
    Started = TRUE;
    SerialPut("0123456789ABCDEF"[D]);
  }
}

void PutDecimal(UINT32 V) {
  CHAR8 B[11];
  UINT32 N = 0;
  do {
    B[N++] = CHAR8('0' + V % 10);
    V /= 10;
  } while (V);
  while (N) SerialPut(B[--N]);
}

void PutGuid(const EFI_GUID* G) {
  auto Digits = [](UINT32 V, UINT32 Count) {
    for (INT32 Shift = INT32(4 * (Count - 1)); Shift >= 0; Shift -= 4) SerialPut("0123456789ABCDEF"[(V >> Shift) & 0xF]);
  };
  Digits(G->Data1, 8);
  SerialPut('-');
  Digits(G->Data2, 4);
  SerialPut('-');
  Digits(G->Data3, 4);
  SerialPut('-');
  for (UINT32 I = 0; I < 8; ++I) {
    if (I == 2) SerialPut('-');
    Digits(G->Data4[I], 2);
  }
}

}  // namespace

void SerialInit() {
  PortOut8(kCom1 + 1, 0x00);  // no interrupts
  PortOut8(kCom1 + 3, 0x80);  // divisor latch
  PortOut8(kCom1 + 0, 0x01);  // 115200 baud
  PortOut8(kCom1 + 1, 0x00);
  PortOut8(kCom1 + 3, 0x03);  // 8 bits, no parity, 1 stop bit
  PortOut8(kCom1 + 2, 0xC7);  // FIFOs on and cleared
  PortOut8(kCom1 + 4, 0x03);  // DTR, RTS
}

void SerialPut(char C) {
  // A bounded wait: a UART that never drains must not hang the boot.
  for (UINT32 Tries = 0; Tries < 100000 && !(PortIn8(kCom1 + 5) & kLsrTransmitEmpty); ++Tries) {
  }
  PortOut8(kCom1, UINT8(C));
}

namespace {

void Emit(const CHAR8* Format, __builtin_va_list Args) {
  for (const CHAR8* P = Format; *P; ++P) {
    if (*P != '%' || !P[1]) {
      SerialPut(*P);
      continue;
    }
    switch (*++P) {
      case 's': PutText(__builtin_va_arg(Args, const CHAR8*)); break;
      case 'X': PutHex(__builtin_va_arg(Args, UINTN), 8); break;
      case 'x': PutHex(__builtin_va_arg(Args, UINT32), 1); break;
      case 'u': PutDecimal(__builtin_va_arg(Args, UINT32)); break;
      case 'g': PutGuid(__builtin_va_arg(Args, const EFI_GUID*)); break;
      case 'S': {
        const EFI_STATUS S = __builtin_va_arg(Args, EFI_STATUS);
        if (const CHAR8* Name = StatusName(S)) PutText(Name);
        else PutHex(S, 8);
        break;
      }
      default: SerialPut(*P); break;
    }
  }
}

}  // namespace

void Log(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  Emit(Format, Args);
  __builtin_va_end(Args);
  SerialPut('\n');
}

void LogPart(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  Emit(Format, Args);
  __builtin_va_end(Args);
}

const CHAR8* StatusName(EFI_STATUS S) { return EfiStatusName(S); }
