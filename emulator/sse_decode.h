// Recognises instructions that touch XMM state, which raise #UD while
// CR4.OSFXSR is clear. The emulator's CPU model does not enforce that bit
// itself, so every instruction is checked once on its first execution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/guest_width.h"

namespace emu {

// Bytes: the instruction as fetched (Size bytes), decoded for the width's
// mode (in long mode a REX prefix may precede the opcode, and C4/C5 always
// start VEX). Covers the SSE to SSE4 opcode maps, the XMM forms of the MMX
// opcodes, LDMXCSR/STMXCSR and VEX.
bool UsesSse(const uint8_t* Bytes, size_t Size, GuestWidth Width = GuestWidth::Ia32);

}  // namespace emu
