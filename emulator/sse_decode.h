// Recognises instructions that touch XMM state, which raise #UD while
// CR4.OSFXSR is clear. The emulator's CPU model does not enforce that bit
// itself, so every instruction is checked once on its first execution.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// Bytes: the instruction as fetched (Size bytes). Covers the SSE to SSE4
// opcode maps, the XMM forms of the MMX opcodes, LDMXCSR/STMXCSR and VEX.
bool UsesSse(const uint8_t* Bytes, size_t Size);

}  // namespace emu
