#include "tools/pe_frame_base/prologue.h"

#include "pei_support/unaligned.h"

namespace frame_base {
namespace {

enum class Step { None, Push, Allocate, Round };

struct Instruction {
  Step Kind = Step::None;
  unsigned Length = 0;
  int64_t Moves = 0;           // bytes ESP moves down (not known for a rounding)
  bool SavesRegister = false;  // a push of a register other than EAX, which reserves room
  uint32_t Alignment = 0;      // of a rounding: ESP becomes a multiple of it
};

// A rounding of ESP down to a power of two (AND ESP, imm), else nothing.
Instruction Round(unsigned Length, int64_t Mask) {
  const uint64_t Alignment = uint64_t(-Mask);
  if (Mask >= 0 || (Alignment & (Alignment - 1)) != 0) return {};
  return {Step::Round, Length, 0, false, uint32_t(Alignment)};
}

// A push of a 32-bit register (PUSH r32), a subtraction of an immediate
// from ESP (SUB ESP, imm8 / imm32) or a rounding of ESP (AND ESP, imm8 /
// imm32) at the start of Code, the only instructions a prologue moves ESP
// with once any frame pointer is set up.
Instruction Decode(std::span<const uint8_t> Code) {
  if (!Code.empty() && (Code[0] & 0xF8) == 0x50) return {Step::Push, 1, 4, Code[0] != 0x50};
  if (Code.size() >= 3 && Code[0] == 0x83 && Code[1] == 0xEC) return {Step::Allocate, 3, int8_t(Code[2])};
  if (Code.size() >= 6 && Code[0] == 0x81 && Code[1] == 0xEC) return {Step::Allocate, 6, int32_t(ReadLe32(&Code[2]))};
  if (Code.size() >= 3 && Code[0] == 0x83 && Code[1] == 0xE4) return Round(3, int8_t(Code[2]));
  if (Code.size() >= 6 && Code[0] == 0x81 && Code[1] == 0xE4) return Round(6, int32_t(ReadLe32(&Code[2])));
  return {};
}

// MOV EBP, ESP in either encoding.
bool SetsFramePointer(std::span<const uint8_t> Code) {
  return Code.size() >= 2 && ((Code[0] == 0x89 && Code[1] == 0xE5) || (Code[0] == 0x8B && Code[1] == 0xEC));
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

// PUSH EBP; MOV EBP,ESP; the saved registers' pushes; AND ESP,-2^n and
// allocations, ending where the row that records the saves starts (or, with
// no further register saved, at the first other instruction).
std::optional<Prologue> ReadFramePointerPrologue(const FrameDescription& F, std::span<const uint8_t> Code) {
  auto At = [&](const CfaRow& Row) { return Row.Address - F.Begin; };
  if (F.Rows.size() < 3 || Code.empty() || Code[0] != 0x55) return std::nullopt;
  const CfaRow& Pushed = F.Rows[1];
  const CfaRow& Framed = F.Rows[2];
  if (At(Pushed) != 1 || Pushed.Register != kEsp || Pushed.Offset != 8 || Pushed.Saved != 1) return std::nullopt;
  if (!SetsFramePointer(Code.subspan(1)) || At(Framed) != 3 || Framed.Register != kEbp || Framed.Offset != 8)
    return std::nullopt;
  const CfaRow* Saves = nullptr;
  if (F.Rows.size() > 3 && F.Rows[3].Register == kEbp && F.Rows[3].Offset == 8 && F.Rows[3].Saved > Framed.Saved)
    Saves = &F.Rows[3];
  const unsigned ToSave = Saves ? Saves->Saved - Framed.Saved : 0;
  const uint64_t End = Saves ? At(*Saves) : Code.size();

  int64_t Above = 8, Below = 0;
  unsigned Saved = 0;
  uint32_t Alignment = 1;
  uint64_t Pc = 3;
  while (Pc < End) {
    const Instruction I = Decode(Code.subspan(Pc));
    if (I.Kind == Step::None || (I.Kind == Step::Push && !Saves)) break;
    if (I.Kind == Step::Round) {
      if (Alignment != 1) return std::nullopt;
      Alignment = I.Alignment;
    } else if (I.Kind == Step::Push && Saved < ToSave) {
      if (Alignment != 1 || Above != 8 + 4 * int64_t(Saved)) return std::nullopt;  // saves behind the frame
      ++Saved;
      Above += 4;
    } else {
      (Alignment == 1 ? Above : Below) += I.Moves;
    }
    Pc += I.Length;
  }
  if (Saved != ToSave || (Saves && Pc != End)) return std::nullopt;
  return Prologue{Above, 1 + Saved, true, Alignment, Below};
}

}  // namespace

std::optional<Prologue> ReadPrologue(const FrameDescription& F, std::span<const uint8_t> Code) {
  if (F.Rows.empty() || F.Rows[0].Address != F.Begin || Code.size() != F.End - F.Begin) return std::nullopt;
  if (F.Rows[0].Register != kEsp || F.Rows[0].Offset != 4) return std::nullopt;
  for (const CfaRow& Row : F.Rows)
    if (Row.Register == kEbp) return ReadFramePointerPrologue(F, Code);
  for (const CfaRow& Row : F.Rows)
    if (Row.Register != kEsp) return std::nullopt;
  auto At = [&](uint64_t Address) { return Address - F.Begin; };

  size_t End = 0;
  while (End < F.Rows.size() && F.Rows[End].Saved == 0) ++End;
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
