#include "tools/pe_frame_base/rewrite.h"

#include <map>
#include <optional>
#include <set>

#include "tools/pe_frame_base/call_frames.h"
#include "tools/pe_frame_base/dwarf_units.h"
#include "tools/pe_frame_base/locations.h"
#include "tools/pe_frame_base/prologue.h"

namespace frame_base {
namespace {

// Attributes whose DW_FORM_sec_offset names a location list.
constexpr uint16_t kListAttributes[] = {DW_AT_location, 0x19, 0x2A, 0x38, DW_AT_frame_base, 0x46, 0x48, 0x4A, 0x4D};

bool NamesList(const Attribute& A) {
  if (A.Form != DW_FORM_sec_offset) return false;
  for (uint16_t N : kListAttributes)
    if (A.Name == N) return true;
  return false;
}

// An exprloc's expression (its bytes behind the length) and the setting of one.
std::span<const uint8_t> ExpressionOf(const Attribute& A) {
  ByteReader R(A.Raw);
  const uint64_t Length = R.Uleb();
  return R.Block(Length);
}
void SetExpression(Attribute& A, std::span<const uint8_t> Expr) {
  ByteWriter W;
  W.Uleb(Expr.size());
  W.Append(Expr);
  A.Form = DW_FORM_exprloc;
  A.Raw = std::move(W.Out());
  A.Value = 0;
}

class Rewriter {
 public:
  explicit Rewriter(const SymbolFileDwarf& In) : In_(In), Info_(ReadDebugInfo(In.Info, In.Abbrev)) {
    for (const Unit& U : Info_.Units) {
      if (U.AddressSize != 4) throw UnsupportedDwarf("units of " + std::to_string(U.AddressSize) + "-byte addresses");
    }
    Frames_ = ReadCallFrames(In.Frame, 4);
    for (const FrameDescription& F : Frames_) FrameAt_.emplace(F.Begin, &F);
    for (Unit& U : Info_.Units)
      ForEachDie(U.Root, [&](Die& D) {
        if (D.Offset != 0) ByOffset_[D.Offset] = &D;
        for (const Attribute& A : D.Attributes)
          if (NamesList(A)) {
            if (!Lists_.count(A.Value)) Lists_.emplace(A.Value, ReadLocationList(In.Loc, A.Value, 4));
            ++Uses_[A.Value];
          }
      });
  }

  RewrittenDwarf Run() {
    for (Unit& U : Info_.Units) {
      const Attribute* Low = U.Root.Find(DW_AT_low_pc);
      const uint64_t Base = Low ? Low->Value : 0;
      ForEachDie(U.Root, [&](Die& D) {
        if (D.Tag == DW_TAG_subprogram) Function(D, Base);
      });
    }
    RewrittenDwarf Out;
    Out.Counts = Counts_;
    // The lists still named, in their order, and the attributes moved to them.
    ByteWriter Loc;
    std::map<uint64_t, uint64_t> ListAt;
    for (const auto& [Offset, L] : Lists_) {
      if (Uses_[Offset] == 0) continue;
      ListAt[Offset] = Loc.Size();
      WriteLocationList(Loc, L, 4);
    }
    for (Unit& U : Info_.Units)
      ForEachDie(U.Root, [&](Die& D) {
        for (Attribute& A : D.Attributes)
          if (NamesList(A)) {
            A.Value = ListAt.at(A.Value);
            A.Raw.clear();
            ByteWriter W;
            W.U32(uint32_t(A.Value));
            A.Raw = std::move(W.Out());
          }
      });
    Out.Loc = std::move(Loc.Out());
    EncodedDebugInfo E = EncodeDebugInfo(Info_);
    Out.Info = std::move(E.Info);
    Out.Abbrev = std::move(E.Abbrev);
    return Out;
  }

 private:
  // The entry an attribute of D is found at, following the abstract origin
  // or the declaration a concrete entry stands for.
  const Attribute* Inherited(const Die& D, uint16_t Name, unsigned Depth = 0) const {
    if (const Attribute* A = D.Find(Name)) return A;
    if (Depth > 8) return nullptr;
    for (uint16_t Link : {DW_AT_abstract_origin, DW_AT_specification}) {
      const Attribute* L = D.Find(Link);
      if (L && ByOffset_.count(L->Value)) return Inherited(*ByOffset_.at(L->Value), Name, Depth + 1);
    }
    return nullptr;
  }

  // Bytes a value of the type at Offset takes; nothing for a type that is not
  // plainly sized.
  std::optional<uint64_t> SizeOfType(uint64_t Offset, unsigned Depth = 0) const {
    if (Depth > 16 || !ByOffset_.count(Offset)) return std::nullopt;
    const Die& T = *ByOffset_.at(Offset);
    switch (T.Tag) {
      case DW_TAG_pointer_type: case DW_TAG_reference_type: case DW_TAG_rvalue_reference_type: return 4;
      case DW_TAG_typedef: case DW_TAG_const_type: case DW_TAG_volatile_type: case DW_TAG_restrict_type: {
        const Attribute* Next = T.Find(DW_AT_type);
        return Next ? SizeOfType(Next->Value, Depth + 1) : std::nullopt;
      }
      case DW_TAG_base_type: case DW_TAG_enumeration_type: case DW_TAG_structure_type: case DW_TAG_union_type:
      case DW_TAG_class_type: {
        const Attribute* Size = T.Find(DW_AT_byte_size);
        return Size ? std::optional<uint64_t>(Size->Value) : std::nullopt;
      }
      default: return std::nullopt;
    }
  }
  // A type returned in registers: no hidden result pointer among the arguments.
  bool ReturnedInRegisters(uint64_t Offset, unsigned Depth = 0) const {
    if (Depth > 16 || !ByOffset_.count(Offset)) return false;
    const Die& T = *ByOffset_.at(Offset);
    switch (T.Tag) {
      case DW_TAG_pointer_type: case DW_TAG_base_type: case DW_TAG_enumeration_type: return true;
      case DW_TAG_typedef: case DW_TAG_const_type: case DW_TAG_volatile_type: {
        const Attribute* Next = T.Find(DW_AT_type);
        return Next && ReturnedInRegisters(Next->Value, Depth + 1);
      }
      default: return false;
    }
  }

  // The location attributes of S and of the entries inside it (lexical
  // blocks, inlined calls), which all take S's frame base.
  std::vector<Attribute*> LocationsIn(Die& S) {
    std::vector<Attribute*> Out;
    std::vector<Die*> Work{&S};
    while (!Work.empty()) {
      Die* D = Work.back();
      Work.pop_back();
      if (Attribute* A = D->Find(DW_AT_location)) Out.push_back(A);
      for (Die& C : D->Children)
        if (C.Tag != DW_TAG_subprogram) Work.push_back(&C);
    }
    return Out;
  }

  // Whether every DW_OP_fbreg in S can move by -Cfa: each expression read,
  // every list S's alone, no slot on the return address or the saved
  // registers, none below the frame.
  bool FrameOffsetsMove(const std::vector<Attribute*>& Locations, const Prologue& P) {
    const int64_t Saved = 4 + 4 * int64_t(P.SavedRegisters);
    auto Plausible = [&](std::span<const uint8_t> Expr, bool Shared) {
      const auto Ops = DecodeExpression(Expr, 4);
      if (!Ops) return false;
      for (const Operation& O : *Ops) {
        if (O.Op != DW_OP_fbreg) continue;
        const int64_t Slot = O.Operand - P.CfaOffset;
        if (Shared || (Slot < 0 && Slot >= -Saved) || Slot < -P.CfaOffset) return false;
      }
      return true;
    };
    for (const Attribute* A : Locations) {
      if (A->Form == DW_FORM_exprloc) {
        if (!Plausible(ExpressionOf(*A), false)) return false;
      } else if (NamesList(*A)) {
        for (const LocationEntry& E : Lists_.at(A->Value).Entries)
          if (!E.SelectsBase && !Plausible(E.Expr, Uses_.at(A->Value) > 1)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  void MoveFrameOffsetsIn(const std::vector<Attribute*>& Locations, int64_t Delta) {
    for (Attribute* A : Locations) {
      if (A->Form == DW_FORM_exprloc) {
        const auto Expr = ExpressionOf(*A);
        const Bytes Moved = MoveFrameOffsets(Expr, *DecodeExpression(Expr, 4), Delta);
        SetExpression(*A, Moved);
      } else {
        for (LocationEntry& E : Lists_.at(A->Value).Entries)
          if (!E.SelectsBase) E.Expr = MoveFrameOffsets(E.Expr, *DecodeExpression(E.Expr, 4), Delta);
      }
    }
  }

  // A parameter whose list places it only in its incoming slot, over ranges
  // where ESP stands still: the slot's CFA offset.
  std::optional<int64_t> IncomingSlot(const Attribute& A, const FrameDescription& F, uint64_t Base) {
    if (!NamesList(A) || Uses_.at(A.Value) != 1) return std::nullopt;
    LocationList& L = Lists_.at(A.Value);
    std::optional<int64_t> Slot;
    bool Agree = !L.Entries.empty();
    ForEachRange(L, Base, [&](LocationEntry& E, uint64_t Begin, uint64_t End) {
      const auto Ops = DecodeExpression(E.Expr, 4);
      const auto Esp = Ops ? EspSlotOf(*Ops) : std::nullopt;
      int64_t Cfa = 0;
      if (!Esp || !SteadyOver(F, Begin, End, &Cfa)) {
        Agree = false;
        return;
      }
      const int64_t Here = *Esp - Cfa;
      if (Slot && *Slot != Here) Agree = false;
      Slot = Here;
    });
    if (!Agree || !Slot || *Slot < 0) return std::nullopt;
    return Slot;
  }

  // Parameters without a location, laid out by the stack calling convention
  // when S is the entry point or its located parameters show that layout.
  void LayOutParameters(Die& S, bool FrameBaseIsCfa, bool IsEntry) {
    std::vector<Die*> Params;
    for (Die& C : S.Children)
      if (C.Tag == DW_TAG_formal_parameter) Params.push_back(&C);
    if (Params.empty()) return;
    const Attribute* Result = Inherited(S, DW_AT_type);
    if (Result && !ReturnedInRegisters(Result->Value)) return;
    int64_t Next = 0;
    bool Shown = false;
    std::vector<int64_t> Layout;
    for (Die* P : Params) {
      if (Inherited(*P, DW_AT_artificial)) return;
      const Attribute* Type = Inherited(*P, DW_AT_type);
      const auto Size = Type ? SizeOfType(Type->Value) : std::nullopt;
      if (!Size || *Size == 0) return;
      Layout.push_back(Next);
      if (const Attribute* A = P->Find(DW_AT_location)) {
        if (A->Form != DW_FORM_exprloc) return;
        const auto Ops = DecodeExpression(ExpressionOf(*A), 4);
        const auto Slot = Ops ? CfaSlotOf(*Ops, FrameBaseIsCfa) : std::nullopt;
        if (!Slot || *Slot != Next) return;
        Shown = true;
      }
      Next += int64_t((*Size + 3) & ~uint64_t(3));
    }
    if (!Shown && !IsEntry) return;
    for (size_t I = 0; I < Params.size(); ++I) {
      Die& P = *Params[I];
      if (P.Find(DW_AT_location) || P.Find(DW_AT_const_value)) continue;
      Attribute A{DW_AT_location, DW_FORM_exprloc, {}, 0};
      SetExpression(A, CfaSlot(Layout[I]));
      P.Attributes.insert(P.Attributes.begin(), std::move(A));
      ++Counts_.Parameters;
    }
  }

  void Function(Die& S, uint64_t Base) {
    Attribute* FrameBase = S.Find(DW_AT_frame_base);
    const Attribute* Low = S.Find(DW_AT_low_pc);
    const Attribute* High = S.Find(DW_AT_high_pc);
    if (!FrameBase || FrameBase->Form != DW_FORM_exprloc || !Low || !High || Low->Form != DW_FORM_addr) return;
    const auto Expr = ExpressionOf(*FrameBase);
    if (Expr.size() != 1 || Expr[0] != 0x50 + kEsp) return;
    ++Counts_.Functions;
    const uint64_t Begin = Low->Value, End = High->Form == DW_FORM_addr ? High->Value : Begin + High->Value;
    const auto Found = FrameAt_.find(Begin);
    if (Found == FrameAt_.end() || Found->second->End != End) return;
    const FrameDescription& F = *Found->second;
    if (Begin < In_.CodeAddress || End - In_.CodeAddress > In_.Code.size()) return;
    const auto Code = In_.Code.subspan(Begin - In_.CodeAddress, End - Begin);

    bool FrameBaseIsCfa = false;
    const auto P = ReadPrologue(F, Code);
    const std::vector<Attribute*> Locations = LocationsIn(S);
    if (P && FrameOffsetsMove(Locations, *P)) {
      MoveFrameOffsetsIn(Locations, -P->CfaOffset);
      const uint8_t Cfa[] = {DW_OP_call_frame_cfa};
      SetExpression(*FrameBase, Cfa);
      FrameBaseIsCfa = true;
      ++Counts_.Moved;
    }
    for (Die& C : S.Children) {
      Attribute* A = C.Tag == DW_TAG_formal_parameter ? C.Find(DW_AT_location) : nullptr;
      if (!A) continue;
      if (const auto Slot = IncomingSlot(*A, F, Base)) {
        --Uses_[A->Value];
        SetExpression(*A, CfaSlot(*Slot));
        ++Counts_.Parameters;
      }
    }
    LayOutParameters(S, FrameBaseIsCfa, Begin == In_.EntryPoint);
  }

  const SymbolFileDwarf& In_;
  DebugInfo Info_;
  std::vector<FrameDescription> Frames_;
  std::map<uint64_t, const FrameDescription*> FrameAt_;
  std::map<uint64_t, Die*> ByOffset_;
  std::map<uint64_t, LocationList> Lists_;
  std::map<uint64_t, unsigned> Uses_;
  RewriteCounts Counts_;
};

}  // namespace

RewrittenDwarf RewriteFrameBases(const SymbolFileDwarf& In) { return Rewriter(In).Run(); }

}  // namespace frame_base
