#include "tools/pe_frame_base/locations.h"

namespace frame_base {
namespace {

// Operand bytes of the fixed-size operations; -1 for those decoded apart.
int FixedOperand(uint8_t Op, unsigned AddressSize) {
  switch (Op) {
    case 0x03: return int(AddressSize);           // addr
    case 0x08: case 0x09: case 0x15:              // const1u, const1s, pick
    case 0x94: case 0x95: return 1;               // deref_size, xderef_size
    case 0x0A: case 0x0B: return 2;               // const2u, const2s
    case 0x0C: case 0x0D: return 4;               // const4u, const4s
    case 0x0E: case 0x0F: return 8;               // const8u, const8s
    default: break;
  }
  // No operand: deref, dup .. xderef, abs .. shra, xor, comparisons,
  // lit0-31, reg0-31, nop, push_object_address, form_tls_address,
  // call_frame_cfa, stack_value, GNU_push_tls_address.
  if (Op == 0x06 || (Op >= 0x12 && Op <= 0x22) || (Op >= 0x24 && Op <= 0x27) || (Op >= 0x29 && Op <= 0x2E) ||
      (Op >= 0x30 && Op <= 0x6F) || Op == 0x96 || Op == 0x97 || Op == 0x9B || Op == 0x9C || Op == 0x9F ||
      Op == 0xE0)
    return 0;
  return -1;
}

}  // namespace

std::optional<std::vector<Operation>> DecodeExpression(std::span<const uint8_t> Expr, unsigned AddressSize) {
  std::vector<Operation> Ops;
  ByteReader R(Expr);
  try {
    while (!R.AtEnd()) {
      Operation O{R.U8(), R.Offset() - 1, 0, 0};
      const int Fixed = FixedOperand(O.Op, AddressSize);
      if (Fixed >= 0) {
        R.Block(uint64_t(Fixed));
      } else if (O.Op >= 0x70 && O.Op <= 0x8F) {  // breg0-31
        O.Operand = R.Sleb();
      } else {
        switch (O.Op) {
          case 0x10: R.Uleb(); break;                               // constu
          case 0x11: R.Sleb(); break;                               // consts
          case DW_OP_plus_uconst: O.Operand = int64_t(R.Uleb()); break;
          case 0x90: R.Uleb(); break;                               // regx
          case DW_OP_fbreg: O.Operand = R.Sleb(); break;
          case 0x92: R.Uleb(); R.Sleb(); break;                     // bregx
          case 0x93: R.Uleb(); break;                               // piece
          case 0x9D: R.Uleb(); R.Uleb(); break;                     // bit_piece
          case 0x9E: R.Block(R.Uleb()); break;                      // implicit_value
          case 0xA3: case 0xF3: R.Block(R.Uleb()); break;           // (GNU_)entry_value
          default: return std::nullopt;                             // branches, calls, the rest
        }
      }
      O.Length = R.Offset() - O.Start;
      Ops.push_back(O);
    }
  } catch (const DwarfError&) {
    return std::nullopt;
  }
  return Ops;
}

Bytes FrameSlot(int64_t Offset) {
  ByteWriter W;
  W.U8(DW_OP_fbreg);
  W.Sleb(Offset);
  return std::move(W.Out());
}

Bytes RoundedFrameSlot(int64_t Above, uint32_t Alignment, int64_t Offset) {
  ByteWriter W;
  W.U8(DW_OP_fbreg);
  W.Sleb(-Above);
  W.U8(DW_OP_consts);
  W.Sleb(-int64_t(Alignment));
  W.U8(DW_OP_and);
  if (Offset > 0) {
    W.U8(DW_OP_plus_uconst);
    W.Uleb(uint64_t(Offset));
  } else if (Offset < 0) {
    W.U8(DW_OP_constu);
    W.Uleb(uint64_t(-Offset));
    W.U8(DW_OP_minus);
  }
  return std::move(W.Out());
}

Bytes CfaSlot(int64_t Offset) {
  ByteWriter W;
  W.U8(DW_OP_call_frame_cfa);
  if (Offset != 0) {
    W.U8(DW_OP_plus_uconst);
    W.Uleb(uint64_t(Offset));
  }
  return std::move(W.Out());
}

std::optional<int64_t> EspSlotOf(const std::vector<Operation>& Ops) {
  if (Ops.size() == 1 && Ops[0].Op == DW_OP_breg4) return Ops[0].Operand;
  return std::nullopt;
}

std::optional<int64_t> CfaSlotOf(const std::vector<Operation>& Ops, bool FrameBaseIsCfa) {
  if (Ops.size() == 1 && Ops[0].Op == DW_OP_call_frame_cfa) return 0;
  if (Ops.size() == 2 && Ops[0].Op == DW_OP_call_frame_cfa && Ops[1].Op == DW_OP_plus_uconst) return Ops[1].Operand;
  if (FrameBaseIsCfa && Ops.size() == 1 && Ops[0].Op == DW_OP_fbreg) return Ops[0].Operand;
  return std::nullopt;
}

LocationList ReadLocationList(std::span<const uint8_t> DebugLoc, uint64_t Offset, unsigned AddressSize) {
  const uint64_t Selector = AddressSize == 8 ? ~0ull : 0xFFFFFFFFull;
  LocationList L;
  ByteReader R(DebugLoc, size_t(Offset));
  for (;;) {
    const uint64_t Begin = R.Fixed(AddressSize), End = R.Fixed(AddressSize);
    if (Begin == 0 && End == 0) return L;
    if (Begin == Selector) {
      L.Entries.push_back({true, Begin, End, {}});
      continue;
    }
    const auto Expr = R.Block(R.U16());
    L.Entries.push_back({false, Begin, End, Bytes(Expr.begin(), Expr.end())});
  }
}

void WriteLocationList(ByteWriter& W, const LocationList& L, unsigned AddressSize) {
  for (const LocationEntry& E : L.Entries) {
    W.Fixed(E.Begin, AddressSize);
    W.Fixed(E.End, AddressSize);
    if (E.SelectsBase) continue;
    if (E.Expr.size() > 0xFFFF) throw DwarfError("location expression too long");
    W.U16(uint16_t(E.Expr.size()));
    W.Append(E.Expr);
  }
  W.Fixed(0, AddressSize);
  W.Fixed(0, AddressSize);
}

}  // namespace frame_base
