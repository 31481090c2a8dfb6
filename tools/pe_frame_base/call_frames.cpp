/*
 * Decodes call-frame information in the 32-bit DWARF format into rows that say, from a code
 * address on, which register and offset give the CFA and how many registers are saved.
 * ReadCallFrames walks the section's entries; for each FDE it fetches the CIE named by its offset,
 * then runs the CIE's instructions and the FDE's own through one Machine, which fills the rows in
 * ascending address order. RowAt and SteadyOver query those rows and rely on that order. Malformed
 * input throws.
 */
#include "tools/pe_frame_base/call_frames.h"

#include <map>
#include <set>
#include <string>

#include "tools/pe_frame_base/dwarf_bytes.h"

namespace frame_base {
namespace {

constexpr uint32_t kCieId = 0xFFFFFFFF;

struct Cie {
  uint64_t CodeAlign = 1;
  int64_t DataAlign = 1;
  uint64_t ReturnColumn = 0;
  // A view that owns nothing: the bytes it shows must outlive the Cie.
  std::span<const uint8_t> Initial;
};

// The CFA rule and the registers with a rule of their own.
struct State {
  int Register = kNoRegister;
  int64_t Offset = 0;
  // Only membership is kept, not where a register was saved, since a row reports just a count.
  std::set<uint64_t> Saved;
};

Cie ReadCie(std::span<const uint8_t> Section, size_t At, unsigned AddressSize) {
  ByteReader R(Section, At);
  const uint32_t Length = R.U32();
  if (Length == 0xFFFFFFFF) throw UnsupportedDwarf("64-bit call-frame information");
  ByteReader Body(R.Block(Length));
  // At comes from an FDE, so it may land on something other than a CIE; the id tells.
  if (Body.U32() != kCieId) throw DwarfError("FDE points at no CIE, at " + std::to_string(At));
  const uint8_t Version = Body.U8();
  if (Version != 1 && Version != 3 && Version != 4) throw DwarfError("CIE version " + std::to_string(Version));
  const auto Augmentation = Body.CString();
  if (Augmentation.size() != 1) throw DwarfError("CIE augmentation");
  if (Version == 4) {
    if (Body.U8() != AddressSize) throw DwarfError("CIE address size");
    if (Body.U8() != 0) throw DwarfError("CIE segment selector");
  }
  Cie C;
  C.CodeAlign = Body.Uleb();
  C.DataAlign = Body.Sleb();
  // Version 1 stores the column as one plain byte, later versions as a ULEB128.
  C.ReturnColumn = Version == 1 ? Body.U8() : Body.Uleb();
  C.Initial = Body.Block(Body.Size() - Body.Offset());
  return C;
}

// Runs call-frame instructions from S, appending a row each time the
// location advances past code (Begin's row first).
class Machine {
 public:
  // Holds references to both C and F, so they must outlive the machine.
  Machine(const Cie& C, unsigned AddressSize, FrameDescription& F)
      : C_(C), AddressSize_(AddressSize), F_(F), Location_(F.Begin) {}

  // The CIE's instructions must run first, with Initial true, because Restore falls back on the
  // state they leave.
  void Run(std::span<const uint8_t> Instructions, bool Initial) {
    ByteReader R(Instructions);
    while (!R.AtEnd()) {
      const uint8_t Op = R.U8();
      // The top two bits select three compact forms with an operand in the low six: 0x43 advances
      // by 3 * CodeAlign. Zero there means the whole byte is the opcode.
      switch (Op & 0xC0) {
        case 0x40: Advance((Op & 0x3F) * C_.CodeAlign); continue;
        // The save offset is unused but must be read, or the next opcode would be taken from its
        // bytes.
        case 0x80: Save(Op & 0x3F); R.Uleb(); continue;
        case 0xC0: Restore(Op & 0x3F); continue;
        default: break;
      }
      switch (Op) {
        case 0x00: break;                                          // nop
        case 0x01: AdvanceTo(R.Fixed(AddressSize_)); break;       // set_loc
        case 0x02: Advance(R.U8() * C_.CodeAlign); break;
        case 0x03: Advance(R.U16() * C_.CodeAlign); break;
        case 0x04: Advance(R.U32() * C_.CodeAlign); break;
        case 0x05: Save(R.Uleb()); R.Uleb(); break;               // offset_extended
        case 0x06: Restore(R.Uleb()); break;                      // restore_extended
        case 0x07: case 0x08: S_.Saved.erase(R.Uleb()); break;    // undefined, same_value
        case 0x09: Save(R.Uleb()); R.Uleb(); break;               // register
        // The copy holds the CFA rule as well as the saved set, so restore_state brings back both.
        case 0x0A: Stack_.push_back(S_); break;                   // remember_state
        case 0x0B:                                                // restore_state
          if (Stack_.empty()) throw DwarfError("restore_state without remember_state");
          S_ = Stack_.back();
          Stack_.pop_back();
          break;
        case 0x0C: S_.Register = int(R.Uleb()); S_.Offset = int64_t(R.Uleb()); break;  // def_cfa
        case 0x0D: S_.Register = int(R.Uleb()); break;                                // def_cfa_register
        case 0x0E: S_.Offset = int64_t(R.Uleb()); break;                              // def_cfa_offset
        // No register describes this CFA. Offset keeps its former value and means nothing until a
        // register is set again.
        case 0x0F: S_.Register = kNoRegister; R.Block(R.Uleb()); break;               // def_cfa_expression
        case 0x10: case 0x16: Save(R.Uleb()); R.Block(R.Uleb()); break;               // (val_)expression
        case 0x11: case 0x14: case 0x15: Save(R.Uleb()); R.Sleb(); break;             // offset_extended_sf, val_offset(_sf)
        case 0x12:                                                                    // def_cfa_sf
          S_.Register = int(R.Uleb());
          // The signed forms are scaled, unlike 0x0C and 0x0E: -2 with a DataAlign of -4 gives 8.
          S_.Offset = R.Sleb() * C_.DataAlign;
          break;
        case 0x13: S_.Offset = R.Sleb() * C_.DataAlign; break;  // def_cfa_offset_sf
        case 0x2E: R.Uleb(); break;                             // GNU_args_size
        case 0x2F: Save(R.Uleb()); R.Uleb(); break;             // GNU_negative_offset_extended
        default: throw DwarfError("call-frame instruction " + std::to_string(Op));
      }
    }
    if (Initial) Initial_ = S_;
  }

  void Finish() { Emit(); }

 private:
  void Save(uint64_t Reg) { S_.Saved.insert(Reg); }
  void Restore(uint64_t Reg) {
    if (Initial_.Saved.count(Reg)) S_.Saved.insert(Reg);
    else S_.Saved.erase(Reg);
  }
  void Advance(uint64_t Delta) { AdvanceTo(Location_ + Delta); }
  void AdvanceTo(uint64_t To) {
    if (To < Location_) throw DwarfError("call-frame location moves back");
    // Without an advance the row is still open, and later instructions may change it.
    if (To == Location_) return;
    Emit();
    Location_ = To;
  }
  void Emit() {
    unsigned Saved = 0;
    // The return address is not counted: with return column 8, saved {5, 8} gives 1.
    for (uint64_t Reg : S_.Saved) Saved += Reg != C_.ReturnColumn;
    CfaRow Row{Location_, S_.Register, S_.Offset, Saved};
    if (!F_.Rows.empty() && F_.Rows.back().Address == Location_) F_.Rows.back() = Row;
    else F_.Rows.push_back(Row);
  }

  const Cie& C_;
  unsigned AddressSize_;
  FrameDescription& F_;
  State S_, Initial_;
  std::vector<State> Stack_;
  uint64_t Location_;
};

}  // namespace

std::vector<FrameDescription> ReadCallFrames(std::span<const uint8_t> Section, unsigned AddressSize) {
  std::vector<FrameDescription> Out;
  // Keyed by section offset, so FDEs sharing a CIE parse it once.
  std::map<size_t, Cie> Cies;
  ByteReader R(Section);
  while (!R.AtEnd()) {
    const uint32_t Length = R.U32();
    if (Length == 0xFFFFFFFF) throw UnsupportedDwarf("64-bit call-frame information");
    ByteReader Body(R.Block(Length));
    const uint32_t Id = Body.U32();
    // A CIE is parsed only when an FDE refers to it.
    if (Id == kCieId) continue;
    if (!Cies.count(Id)) Cies.emplace(Id, ReadCie(Section, Id, AddressSize));
    const Cie& C = Cies.at(Id);
    FrameDescription F;
    F.Begin = Body.Fixed(AddressSize);
    // The second field is a length, not an end address.
    F.End = F.Begin + Body.Fixed(AddressSize);
    Machine M(C, AddressSize, F);
    M.Run(C.Initial, true);
    M.Run(Body.Block(Body.Size() - Body.Offset()), false);
    // The last row has no advance after it to emit it. Rows starting at or past End are then
    // dropped, though one row stays.
    M.Finish();
    while (F.Rows.size() > 1 && F.Rows.back().Address >= F.End) F.Rows.pop_back();
    Out.push_back(std::move(F));
  }
  return Out;
}

const CfaRow* RowAt(const FrameDescription& F, uint64_t Address) {
  if (Address < F.Begin || Address >= F.End) return nullptr;
  const CfaRow* Found = nullptr;
  for (const CfaRow& Row : F.Rows) {
    // Rows ascend, so the last one starting at or before Address covers it.
    if (Row.Address > Address) break;
    Found = &Row;
  }
  return Found;
}

// Tells whether the CFA is Register plus one constant throughout [Begin, End), and writes *Offset
// only on success. With offset 4 from 0x10 and 8 from 0x11, [0x11, 0x20) is steady and [0x10,
// 0x20) is not. Changes in the saved count don't matter.
bool SteadyOver(const FrameDescription& F, uint64_t Begin, uint64_t End, int64_t* Offset, int Register) {
  if (Begin >= End || Begin < F.Begin || End > F.End) return false;
  const CfaRow* First = RowAt(F, Begin);
  if (First == nullptr || First->Register != Register) return false;
  for (const CfaRow& Row : F.Rows)
    if (Row.Address > Begin && Row.Address < End && (Row.Register != Register || Row.Offset != First->Offset))
      return false;
  *Offset = First->Offset;
  return true;
}

}  // namespace frame_base
