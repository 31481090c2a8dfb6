// Recognises instructions that the CPU library cannot run: it ends the
// whole process instead (an abort in its code generator, or SIGSEGV). Found
// by running every opcode with every ModRM byte, with and without prefixes
// (cpu_test.cpp, EveryOpcodeAndModRmRunsOrFaultsCleanly):
//   - FF /3 and FF /5 (far CALL and JMP) with a register operand, and
//   - a LOCK prefix on an instruction that cannot be locked (CMP, CMPS, BT,
//     and BTS/BTR/BTC on a register, among others),
// which raise #UD on the processor; and
//   - MOV to DR7 (or DR5, its alias), which arms hardware breakpoints the
//     library does not emulate.
// The CPU stops before such an instruction is translated (cpu.cpp) and
// reports it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/guest_width.h"

namespace emu {

struct EncodingProblem {
  const char* What;  // "far CALL or JMP with a register operand"
  bool Undefined;    // the processor raises #UD for it
};

// Bytes: up to Size bytes from a possible instruction start, decoded for
// the width's mode (in long mode a REX prefix may precede the opcode). Null
// What when the instruction is not one of these.
EncodingProblem InvalidEncoding(const uint8_t* Bytes, size_t Size, GuestWidth Width = GuestWidth::Ia32);

}  // namespace emu
