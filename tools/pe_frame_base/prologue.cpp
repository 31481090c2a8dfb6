#include "tools/pe_frame_base/prologue.h"

#include "pei_support/unaligned.h"

namespace frame_base {
namespace {

enum class Step { None, Push, Allocate };

struct Instruction {
  Step Kind = Step::None;
  unsigned Length = 0;
  int64_t Moves = 0;     // bytes ESP moves down
  bool SavesRegister = false;  // a push of a register other than EAX, which reserves room
};

// A push of a 32-bit register (PUSH r32) or a subtraction of an immediate
// from ESP (SUB ESP, imm8 / imm32) at the start of Code, the only
// instructions a prologue moves ESP with.
Instruction Decode(std::span<const uint8_t> Code) {
  if (!Code.empty() && (Code[0] & 0xF8) == 0x50) return {Step::Push, 1, 4, Code[0] != 0x50};
  if (Code.size() >= 3 && Code[0] == 0x83 && Code[1] == 0xEC) return {Step::Allocate, 3, int8_t(Code[2])};
  if (Code.size() >= 6 && Code[0] == 0x81 && Code[1] == 0xEC) return {Step::Allocate, 6, int32_t(ReadLe32(&Code[2]))};
  return {};
}

// The instruction that ends exactly at End, moving ESP by Moves: tried as
// each prologue form would lie in front of End.
Instruction EndingAt(std::span<const uint8_t> Code, uint64_t End, int64_t Moves) {
  for (unsigned Length : {1u, 3u, 6u}) {
    if (End < Length) continue;
    const Instruction I = Decode(Code.subspan(End - Length));
    if (I.Kind != Step::None && I.Length == Length && I.Moves == Moves) return I;
  }
  return {};
}

}  // namespace

std::optional<Prologue> ReadPrologue(const FrameDescription& F, std::span<const uint8_t> Code) {
  if (F.Rows.empty() || F.Rows[0].Address != F.Begin || Code.size() != F.End - F.Begin) return std::nullopt;
  for (const CfaRow& Row : F.Rows)
    if (Row.Register != kEsp) return std::nullopt;
  if (F.Rows[0].Offset != 4) return std::nullopt;
  auto At = [&](uint64_t Address) { return Address - F.Begin; };

  size_t End = 0;
  while (End < F.Rows.size() && !F.Rows[End].SavesRegisters) ++End;
  if (End == F.Rows.size()) {
    // No register saved: an allocation at the entry, or no frame at all.
    if (F.Rows.size() >= 2) {
      const Instruction I = Decode(Code);
      const CfaRow& Next = F.Rows[1];
      const bool Reserves = I.Kind == Step::Allocate || (I.Kind == Step::Push && Code[0] == 0x50);
      if (Reserves && At(Next.Address) == I.Length && Next.Offset == 4 + I.Moves) return Prologue{Next.Offset, 0};
    }
    return Prologue{4, 0};
  }

  // Back from the row that saves the registers to the entry's CFA.
  unsigned Saved = 0;
  for (size_t Cur = End; F.Rows[Cur].Offset != 4; --Cur) {
    if (Cur == 0) return std::nullopt;
    const CfaRow& Before = F.Rows[Cur - 1];
    const CfaRow& After = F.Rows[Cur];
    const int64_t Moves = After.Offset - Before.Offset;
    Instruction I = Decode(Code.subspan(At(Before.Address)));
    if (I.Kind == Step::None || I.Length != After.Address - Before.Address || I.Moves != Moves) {
      // Only the prologue's first instruction may start after the row before
      // it (an early exit placed in front of the prologue).
      if (Before.Offset != 4) return std::nullopt;
      I = EndingAt(Code, At(After.Address), Moves);
      if (I.Kind == Step::None) return std::nullopt;
    }
    if (I.SavesRegister) ++Saved;
    if (Before.Offset == 4) break;
  }
  return Prologue{F.Rows[End].Offset, Saved};
}

}  // namespace frame_base
