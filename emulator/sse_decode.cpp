#include "emulator/sse_decode.h"

namespace emu {

bool UsesSse(const uint8_t* B, size_t N, GuestWidth Width) {
  const bool Long = Width == GuestWidth::X64;
  size_t I = 0;
  bool Mandatory = false;  // 66, F2 or F3: the XMM form of an MMX opcode
  for (; I < N; ++I) {
    const uint8_t P = B[I];
    if (P == 0x66 || P == 0xF2 || P == 0xF3) {
      Mandatory = true;
    } else if (!(P == 0x2E || P == 0x36 || P == 0x3E || P == 0x26 || P == 0x64 || P == 0x65 || P == 0x67 ||
                 P == 0xF0)) {
      break;
    }
  }
  // In long mode a REX prefix (40-4F) comes last, right before the opcode.
  if (Long && I < N && (B[I] & 0xF0) == 0x40) ++I;
  if (I >= N) return false;
  // VEX prefixes are only VEX in 32-bit mode when the next byte's top bits
  // are 11 (else LES and LDS); in long mode they always are.
  if ((B[I] == 0xC4 || B[I] == 0xC5) && I + 1 < N && (Long || (B[I + 1] & 0xC0) == 0xC0)) return true;
  if (B[I] != 0x0F || I + 1 >= N) return false;
  const uint8_t Op = B[I + 1];
  if ((Op >= 0x10 && Op <= 0x17) || (Op >= 0x28 && Op <= 0x2F) || (Op >= 0x50 && Op <= 0x5F) || Op == 0xC2 ||
      Op == 0xC6)
    return true;
  if (((Op >= 0x60 && Op <= 0x7F) || Op >= 0xD0 || Op == 0x38 || Op == 0x3A || Op == 0xC4 || Op == 0xC5) && Mandatory)
    return true;
  if (Op == 0xAE && I + 2 < N) {
    const uint8_t Reg = (B[I + 2] >> 3) & 7;
    const bool Memory = (B[I + 2] >> 6) != 3;
    return Memory && (Reg == 2 || Reg == 3);  // LDMXCSR, STMXCSR
  }
  return false;
}

}  // namespace emu
