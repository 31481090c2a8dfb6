// Recognises encodings that raise #UD on the processor but that the CPU
// library cannot translate: it aborts the whole process (a TCG fatal error)
// instead of raising the exception. Two families were found by translating
// every opcode with every ModRM byte, with and without prefixes:
//   - FF /3 and FF /5 (far CALL and JMP) with a register operand;
//   - a LOCK prefix on an instruction that cannot be locked (CMP, CMPS, BT,
//     and BTS/BTR/BTC on a register, among others).
// The CPU stops before such an instruction is translated (cpu.cpp) and the
// report is the #UD the processor would raise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// Bytes: up to Size bytes from a possible instruction start. Returns what
// makes the instruction invalid, or null when it is not one of these.
const char* InvalidEncoding(const uint8_t* Bytes, size_t Size);

}  // namespace emu
