/*
 * Feeds raw instruction bytes to UsesSse and compares its answer with a table; nothing is executed
 * and rows share no state. The second table asks about the same bytes at both widths, because a
 * prefix in one mode can be a whole instruction in the other.
 */
#include "emulator/sse_decode.h"

#include <gtest/gtest.h>

#include <vector>

namespace emu {
namespace {

TEST(SseDecode, XmmInstructionsAreRecognisedAndOthersAreNot) {
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    // True for LDMXCSR too, though it names no XMM register. LFENCE shares its opcode 0F AE, so
    // the ModRM reg field decides: 0x10 gives 2, 0xE8 gives 5.
    bool Sse;
  } Cases[] = {
      {"xorps xmm0, xmm0", {0x0F, 0x57, 0xC0}, true},
      {"movaps xmm0, [eax]", {0x0F, 0x28, 0x00}, true},
      {"movdqa xmm1, [eax] (66 prefix)", {0x66, 0x0F, 0x6F, 0x08}, true},
      {"movq mm0, mm1 (MMX, no XMM)", {0x0F, 0x6F, 0xC1}, false},
      {"ldmxcsr [eax]", {0x0F, 0xAE, 0x10}, true},
      {"lfence", {0x0F, 0xAE, 0xE8}, false},
      {"vex vpxor", {0xC5, 0xF9, 0xEF, 0xC0}, true},
      {"les eax, [eax] (C4 with memory operand)", {0xC4, 0x00}, false},
      {"mov eax, [eax]", {0x8B, 0x00}, false},
      {"cmovz eax, ebx", {0x0F, 0x44, 0xC3}, false},
      {"rdtsc", {0x0F, 0x31}, false},
      {"movzx eax, byte [eax] with fs prefix", {0x64, 0x0F, 0xB6, 0x00}, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // With no width passed, C4 00 must read as LES: the top two bits of 00 are clear, a memory
    // operand. In C5 F9 both are set, which makes it VEX.
    EXPECT_EQ(UsesSse(C.Bytes.data(), C.Bytes.size()), C.Sse);
  }
}

// In long mode a REX prefix may stand between the legacy prefixes and the
// opcode, and C4/C5 start VEX whatever follows (LES and LDS do not exist).
TEST(SseDecode, LongModeDecodesRexAndVex) {
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool InLongMode, InProtectedMode;
  } Cases[] = {
      {"movaps xmm8, [rax] (REX.R)", {0x44, 0x0F, 0x28, 0x00}, true, false},
      {"movdqa xmm1, [rax] (66, REX.W)", {0x66, 0x48, 0x0F, 0x6F, 0x08}, true, false},
      {"movq rax, xmm0 (66 REX.W 0F 7E)", {0x66, 0x48, 0x0F, 0x7E, 0xC0}, true, false},
      {"vex with a memory operand byte", {0xC4, 0x00, 0x7D, 0x6F, 0x00}, true, false},
      {"mov rax, [rax] (REX.W, no XMM)", {0x48, 0x8B, 0x00}, false, false},
      {"cmovz r8, rbx (REX, two-byte map, no XMM)", {0x4C, 0x0F, 0x44, 0xC3}, false, false},
      {"xorps xmm0, xmm0", {0x0F, 0x57, 0xC0}, true, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(UsesSse(C.Bytes.data(), C.Bytes.size(), GuestWidth::X64), C.InLongMode);
    // Here 0x44 is INC ESP, complete in one byte, so the 0F 28 behind it belongs to the next
    // instruction and must not count.
    EXPECT_EQ(UsesSse(C.Bytes.data(), C.Bytes.size(), GuestWidth::Ia32), C.InProtectedMode);
  }
}

}  // namespace
}  // namespace emu
