// DWARF location expressions and the location lists of .debug_loc: decoded
// far enough to find the operations that address the stack (DW_OP_fbreg,
// DW_OP_breg4), to move the frame-base offsets, and to write the lists back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/pe_frame_base/dwarf_bytes.h"

namespace frame_base {

constexpr uint8_t DW_OP_breg4 = 0x74;  // ESP on IA-32
constexpr uint8_t DW_OP_breg5 = 0x75;  // EBP on IA-32
constexpr uint8_t DW_OP_constu = 0x10;
constexpr uint8_t DW_OP_consts = 0x11;
constexpr uint8_t DW_OP_and = 0x1A;
constexpr uint8_t DW_OP_minus = 0x1C;
constexpr uint8_t DW_OP_plus = 0x22;
constexpr uint8_t DW_OP_plus_uconst = 0x23;
constexpr uint8_t DW_OP_fbreg = 0x91;
constexpr uint8_t DW_OP_call_frame_cfa = 0x9C;

struct Operation {
  uint8_t Op;
  size_t Start, Length;  // bytes of the operation in its expression
  int64_t Operand;       // of DW_OP_fbreg, DW_OP_bregN and DW_OP_plus_uconst
};

// The operations of an expression; nothing when it holds one this cannot
// step over or whose meaning depends on the expression's layout (a branch,
// a call of another entry).
std::optional<std::vector<Operation>> DecodeExpression(std::span<const uint8_t> Expr, unsigned AddressSize);

// The expression with each operation Replace gives bytes for replaced by
// them: Replace(const Operation&) -> std::optional<Bytes>. Every operation
// that pushes one value may be replaced by bytes that push one value (Ops
// hold no branch, whose distance would change).
template <typename Replace>
Bytes Substitute(std::span<const uint8_t> Expr, const std::vector<Operation>& Ops, Replace&& R) {
  ByteWriter W;
  for (const Operation& O : Ops) {
    if (const std::optional<Bytes> New = R(O)) W.Append(*New);
    else W.Append(Expr.subspan(O.Start, O.Length));
  }
  return std::move(W.Out());
}

// The slot Offset bytes from the frame base: DW_OP_fbreg Offset.
Bytes FrameSlot(int64_t Offset);
// The slot ((frame base - Above) & -Alignment) + Offset: a slot addressed
// from ESP in a frame whose prologue rounds ESP down to Alignment, the
// frame base being the CFA.
Bytes RoundedFrameSlot(int64_t Above, uint32_t Alignment, int64_t Offset);

// The stack slot Offset bytes above the CFA: DW_OP_call_frame_cfa, then
// DW_OP_plus_uconst Offset unless it is 0. Offset must not be negative.
Bytes CfaSlot(int64_t Offset);
// The CFA offset of a slot an expression names on its own: [breg4 K] gives
// K (from ESP, for the caller to turn), [call_frame_cfa (plus_uconst D)]
// and, where the frame base is the CFA, [fbreg D] give D.
std::optional<int64_t> EspSlotOf(const std::vector<Operation>& Ops);
std::optional<int64_t> CfaSlotOf(const std::vector<Operation>& Ops, bool FrameBaseIsCfa);

struct LocationEntry {
  bool SelectsBase;       // a base-address selection entry: End is the new base
  uint64_t Begin, End;    // as written: relative to the base, except in a selection
  Bytes Expr;
};
struct LocationList {
  std::vector<LocationEntry> Entries;  // without the end-of-list entry
};

// The list at Offset of .debug_loc, and its bytes as they are written.
LocationList ReadLocationList(std::span<const uint8_t> DebugLoc, uint64_t Offset, unsigned AddressSize);
void WriteLocationList(ByteWriter& W, const LocationList& L, unsigned AddressSize);

// Walks the entries of a list that describe code, with their absolute
// ranges: Visit(Entry&, uint64_t Begin, uint64_t End). Base is the unit's
// base address.
template <typename Visit>
void ForEachRange(LocationList& L, uint64_t Base, Visit&& V) {
  for (LocationEntry& E : L.Entries) {
    if (E.SelectsBase) Base = E.End;
    else V(E, Base + E.Begin, Base + E.End);
  }
}

}  // namespace frame_base
