#include "emulator/invalid_encoding.h"

namespace emu {
namespace {

constexpr uint8_t kLock = 0xF0;
constexpr size_t kMaxInstruction = 15;

constexpr bool IsPrefix(uint8_t P) {
  return P == kLock || P == 0xF2 || P == 0xF3 || P == 0x2E || P == 0x36 || P == 0x3E || P == 0x26 || P == 0x64 ||
         P == 0x65 || P == 0x66 || P == 0x67;
}

// A LOCK prefix is valid only on these read-modify-write instructions, and
// only with a memory destination (ModRM.mod != 3).
bool Lockable(bool TwoByte, uint8_t Op, uint8_t Reg) {
  if (TwoByte) {
    switch (Op) {
      case 0xAB: case 0xB3: case 0xBB:            // BTS, BTR, BTC
      case 0xB0: case 0xB1: case 0xC0: case 0xC1:  // CMPXCHG, XADD
        return true;
      case 0xBA: return Reg >= 5;                 // BTS/BTR/BTC imm8 (not BT)
      case 0xC7: return Reg == 1;                 // CMPXCHG8B
      default: return false;
    }
  }
  if (Op < 0x40 && (Op & 7) < 2) return (Op >> 3) != 7;  // ADD OR ADC SBB AND SUB XOR to r/m (not CMP)
  switch (Op) {
    case 0x80: case 0x81: case 0x82: case 0x83: return Reg != 7;  // group 1, not CMP
    case 0x86: case 0x87: return true;                           // XCHG
    case 0xF6: case 0xF7: return Reg == 2 || Reg == 3;           // NOT, NEG
    case 0xFE: case 0xFF: return Reg <= 1;                       // INC, DEC
    default: return false;
  }
}

}  // namespace

EncodingProblem InvalidEncoding(const uint8_t* B, size_t N, GuestWidth Width) {
  if (N > kMaxInstruction) N = kMaxInstruction;
  size_t I = 0;
  bool Locked = false;
  for (; I < N && IsPrefix(B[I]); ++I) Locked |= B[I] == kLock;
  if (Width == GuestWidth::X64 && I < N && (B[I] & 0xF0) == 0x40) ++I;  // REX, last before the opcode
  if (I >= N) return {};
  const bool TwoByte = B[I] == 0x0F;
  if (TwoByte && ++I >= N) return {};
  const uint8_t Op = B[I];
  const bool HasModRm = I + 1 < N;
  const uint8_t ModRm = HasModRm ? B[I + 1] : 0;
  const uint8_t Reg = (ModRm >> 3) & 7;
  const bool Register = (ModRm >> 6) == 3;
  if (!TwoByte && Op == 0xFF && HasModRm && Register && (Reg == 3 || Reg == 5))
    return {"far CALL or JMP with a register operand", true};
  if (Locked && !(HasModRm && !Register && Lockable(TwoByte, Op, Reg)))
    return {"LOCK prefix on an instruction that cannot be locked", true};
  if (TwoByte && Op == 0x23 && HasModRm && (Reg == 5 || Reg == 7))
    return {"MOV to DR7 (hardware breakpoints, which the emulator does not provide)", false};
  return {};
}

}  // namespace emu
