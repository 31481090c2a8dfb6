#include "tools/pe_frame_base/rewrite.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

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
    Out.Left = std::move(Left_);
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

  // Where a location holds: the whole function (a single expression), or a
  // range of a list whose rows put the CFA steadily on ESP (at EspOffset
  // above it) or on EBP, or neither.
  struct Span {
    enum Kind { Function, OnEsp, OnEbp, Mixed } Kind = Function;
    int64_t EspOffset = 0;
  };
  static Span SpanOf(const FrameDescription& F, uint64_t Begin, uint64_t End) {
    int64_t Offset = 0;
    if (SteadyOver(F, Begin, End, &Offset, kEsp)) return {Span::OnEsp, Offset};
    if (SteadyOver(F, Begin, End, &Offset, kEbp)) return {Span::OnEbp};
    return {Span::Mixed};
  }

  // What replaces a stack-addressing operation of a function with prologue
  // P once its frame base is the CFA rather than FrameBase (ESP or EBP as
  // P leaves them): nothing for an operation that stays (one that names no
  // slot through them; in a frame on ESP its ESP-relative ranges, which
  // IncomingSlot reads), Why when the slot cannot lie where P says. Slots
  // from ESP in a frame with a frame pointer are from ESP as the prologue
  // leaves it, except over a range inside the prologue, where the rows give
  // ESP.
  struct Replacement {
    std::optional<Bytes> Expr;
    const char* Why = nullptr;
  };
  static Replacement Replace(const Operation& O, const Prologue& P, int FrameBase, const Span& Where) {
    const int64_t SavedArea = 4 + 4 * int64_t(P.SavedRegisters);  // the return address and the saved registers
    auto Saved = [&](int64_t Slot) { return Slot < 0 && Slot >= -SavedArea; };
    auto FromEsp = [&](int64_t Offset) -> Replacement {
      if (Offset < 0) return {{}, "a stack slot below ESP"};
      if (P.Alignment == 1) {
        if (Saved(Offset - P.CfaOffset)) return {{}, "a stack slot on the return address or a saved register"};
        return {FrameSlot(Offset - P.CfaOffset)};
      }
      if (Offset >= P.Allocated) return {{}, "a stack slot from ESP outside the locals its prologue aligns"};
      return {RoundedFrameSlot(P.CfaOffset, P.Alignment, Offset - P.Allocated)};
    };
    if (O.Op == DW_OP_fbreg && FrameBase == kEsp) return FromEsp(O.Operand);
    if (O.Op == DW_OP_fbreg) {  // from EBP, 8 bytes below the CFA
      if (Saved(O.Operand - 8)) return {{}, "a stack slot on the return address or a saved register"};
      return {FrameSlot(O.Operand - 8)};
    }
    if (O.Op != DW_OP_breg4 || !P.FramePointer || Where.Kind == Span::Mixed) return {};
    if (Where.Kind == Span::OnEsp) {
      if (O.Operand < 0) return {{}, "a stack slot below ESP"};
      return {FrameSlot(O.Operand - Where.EspOffset)};
    }
    return FromEsp(O.Operand);
  }

  // The expression with its slots from the CFA; nothing, with Why, when one
  // cannot move (or moves in a list another entry shares).
  static std::optional<Bytes> Rebased(std::span<const uint8_t> Expr, bool Shared, const Prologue& P, int FrameBase,
                                      const Span& Where, const char** Why) {
    const auto Ops = DecodeExpression(Expr, 4);
    if (!Ops) {
      *Why = "a location expression this does not read";
      return std::nullopt;
    }
    bool Moves = false;
    for (const Operation& O : *Ops) {
      const Replacement R = Replace(O, P, FrameBase, Where);
      if (R.Why) {
        *Why = R.Why;
        return std::nullopt;
      }
      Moves |= R.Expr.has_value();
    }
    if (Moves && Shared) {
      *Why = "a location list it shares with another entry";
      return std::nullopt;
    }
    return Substitute(Expr, *Ops, [&](const Operation& O) { return Replace(O, P, FrameBase, Where).Expr; });
  }

  // Every location of S with its slots from the CFA, or, leaving them all as
  // they are, why not. Base is the unit's base address.
  const char* MoveLocations(const std::vector<Attribute*>& Locations, const FrameDescription& F, uint64_t Base,
                            const Prologue& P, int FrameBase) {
    const char* Why = nullptr;
    std::vector<std::pair<Attribute*, Bytes>> Expressions;
    std::vector<std::pair<LocationEntry*, Bytes>> Entries;
    for (Attribute* A : Locations) {
      if (A->Form == DW_FORM_exprloc) {
        auto New = Rebased(ExpressionOf(*A), false, P, FrameBase, Span{}, &Why);
        if (!New) return Why;
        Expressions.emplace_back(A, std::move(*New));
      } else if (NamesList(*A)) {
        const bool Shared = Uses_.at(A->Value) > 1;
        ForEachRange(Lists_.at(A->Value), Base, [&](LocationEntry& E, uint64_t Begin, uint64_t End) {
          if (Why) return;
          auto New = Rebased(E.Expr, Shared, P, FrameBase, SpanOf(F, Begin, End), &Why);
          if (New) Entries.emplace_back(&E, std::move(*New));
        });
        if (Why) return Why;
      } else {
        return "a location of a form this does not read";
      }
    }
    for (auto& [A, Expr] : Expressions) SetExpression(*A, Expr);
    for (auto& [E, Expr] : Entries) E->Expr = std::move(Expr);
    return nullptr;
  }

  // The name a function goes by in a report.
  std::string NameOf(const Die& S) const {
    const Attribute* N = Inherited(S, DW_AT_name);
    if (N && N->Form == DW_FORM_strp && N->Value < In_.Str.size()) {
      const auto Rest = In_.Str.subspan(size_t(N->Value));
      return std::string(Rest.begin(), std::find(Rest.begin(), Rest.end(), uint8_t(0)));
    }
    if (N && N->Form == DW_FORM_string && !N->Raw.empty()) return std::string(N->Raw.begin(), N->Raw.end() - 1);
    return "a function";
  }

  void Leave(const Die& S, uint64_t Address, int FrameBase, const char* Why) {
    Left_.push_back({NameOf(S), Address, FrameBase == kEsp ? "ESP" : FrameBase == kEbp ? "EBP" : "its own", Why});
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
    if (!FrameBase || !Low || !High || Low->Form != DW_FORM_addr) return;
    const uint64_t Begin = Low->Value, End = High->Form == DW_FORM_addr ? High->Value : Begin + High->Value;
    int Register = kNoRegister;
    if (FrameBase->Form == DW_FORM_exprloc) {
      const auto Expr = ExpressionOf(*FrameBase);
      if (Expr.size() == 1 && Expr[0] == DW_OP_call_frame_cfa) return;  // rewritten already
      if (Expr.size() == 1 && (Expr[0] == 0x50 + kEsp || Expr[0] == 0x50 + kEbp)) Register = Expr[0] - 0x50;
    }
    ++Counts_.Functions;
    if (Register == kNoRegister) return Leave(S, Begin, Register, "a frame base other than ESP or EBP");
    const auto Found = FrameAt_.find(Begin);
    if (Found == FrameAt_.end() || Found->second->End != End)
      return Leave(S, Begin, Register, "no call-frame information for its code");
    const FrameDescription& F = *Found->second;
    if (Begin < In_.CodeAddress || End - In_.CodeAddress > In_.Code.size())
      return Leave(S, Begin, Register, "code outside the code section");
    const auto Code = In_.Code.subspan(Begin - In_.CodeAddress, End - Begin);

    bool FrameBaseIsCfa = false;
    const auto P = ReadPrologue(F, Code);
    if (!P) {
      Leave(S, Begin, Register, "a prologue this does not read");
    } else if (Register == kEbp && !P->FramePointer) {
      Leave(S, Begin, Register, "EBP as frame base, but no frame pointer set up");
    } else if (const char* Why = MoveLocations(LocationsIn(S), F, Base, *P, Register)) {
      Leave(S, Begin, Register, Why);
    } else {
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
  std::vector<LeftFunction> Left_;
};

}  // namespace

RewrittenDwarf RewriteFrameBases(const SymbolFileDwarf& In) { return Rewriter(In).Run(); }

}  // namespace frame_base
