// The rewrite of the symbol files: the prologue reader and the call-frame
// rows on small fixtures; on the built symbol files, that the encoder
// writes back what it reads, that every function's stack slots now name the
// addresses the linker's own file named where it was right, and that a
// damaged file is refused and left as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_pi/file_io.h"
#include "tools/pe_frame_base/call_frames.h"
#include "tools/pe_frame_base/dwarf_units.h"
#include "tools/pe_frame_base/locations.h"
#include "tools/pe_frame_base/pe_sections.h"
#include "tools/pe_frame_base/prologue.h"
#include "tools/pe_frame_base/rewrite.h"

namespace frame_base {
namespace {

constexpr const char* kModules[] = {"pcd_service_pei", "status_code_dispatch_pei", "qemu/qemu_foundation",
                                    "sample_platform/sample_demo_pei", "sample_platform/sample_console_pei"};

std::string ImagePath(const std::string& Module, const char* Suffix) {
  return std::string(PEI_IMAGE_DIR) + "/" + Module + Suffix;
}

// ---- Prologues ----

struct PrologueCase {
  const char* What;
  std::vector<uint8_t> Code;
  std::vector<CfaRow> Rows;       // addresses relative to the function
  std::optional<Prologue> Want;
};

FrameDescription Frame(const PrologueCase& C) {
  FrameDescription F{0x1000, 0x1000 + C.Code.size(), {}};
  for (CfaRow R : C.Rows) {
    R.Address += 0x1000;
    F.Rows.push_back(R);
  }
  return F;
}

TEST(Prologue, TheFrameTheRowsAndTheCodeShow) {
  const uint8_t Pad = 0x90;  // body bytes the reader must not need
  const PrologueCase Cases[] = {
      {"four pushes, then SUB ESP,12; the saves are recorded after it",
       {0x55, 0x53, 0x57, 0x56, 0x83, 0xEC, 0x0C, Pad, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}, {2, kEsp, 12, false}, {3, kEsp, 16, false},
        {4, kEsp, 20, false}, {7, kEsp, 32, true}},
       Prologue{32, 4}},
      {"one push, the saves recorded at once",
       {0x56, Pad, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, true}},
       Prologue{8, 1}},
      {"pushes and SUB ESP,imm32",
       {0x56, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}, {7, kEsp, 264, true}},
       Prologue{264, 1}},
      {"PUSH EAX reserving four bytes behind a saved register",
       {0x56, 0x50, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}, {2, kEsp, 12, true}},
       Prologue{12, 1}},
      {"the prologue after an early exit: its first push follows a row of CFA + 4",
       {0x85, 0xC0, 0x75, 0x01, 0xC3, 0x56, 0x57, Pad},
       {{0, kEsp, 4, false}, {6, kEsp, 8, false}, {7, kEsp, 12, true}},
       Prologue{12, 2}},
      {"no register saved: SUB ESP,8 at the entry",
       {0x83, 0xEC, 0x08, Pad},
       {{0, kEsp, 4, false}, {3, kEsp, 12, false}, {3 + 1, kEsp, 4, false}},
       Prologue{12, 0}},
      {"no register saved: PUSH EAX at the entry reserves four bytes",
       {0x50, Pad, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}},
       Prologue{8, 0}},
      {"no register saved: a pushed argument is no frame",
       {0x6A, 0x02, Pad, Pad},
       {{0, kEsp, 4, false}, {2, kEsp, 8, false}, {3, kEsp, 4, false}},
       Prologue{4, 0}},
      {"no register saved: PUSH ECX at the entry hands on an argument",
       {0x51, Pad, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}},
       Prologue{4, 0}},
      {"no row at all but the entry's",
       {Pad, 0xC3},
       {{0, kEsp, 4, false}},
       Prologue{4, 0}},
      {"a row the instruction before it does not explain",
       {0x56, 0x90, 0x57, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}, {3, kEsp, 16, true}},
       std::nullopt},
      {"a push whose row moves the CFA by 8",
       {0x56, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 12, true}},
       std::nullopt},
      {"a frame pointer: the CFA moves to EBP",
       {0x55, 0x89, 0xE5, Pad},
       {{0, kEsp, 4, false}, {1, kEsp, 8, false}, {3, 5, 8, true}},
       std::nullopt},
  };
  for (const PrologueCase& C : Cases) {
    const auto Got = ReadPrologue(Frame(C), C.Code);
    ASSERT_EQ(C.Want.has_value(), Got.has_value()) << C.What;
    if (Got) {
      EXPECT_EQ(C.Want->CfaOffset, Got->CfaOffset) << C.What;
      EXPECT_EQ(C.Want->SavedRegisters, Got->SavedRegisters) << C.What;
    }
  }
}

// ---- Call-frame rows ----

TEST(CallFrames, RowsFollowTheInstructions) {
  // CIE: version 4, code alignment 1, data alignment -4, return address in
  // column 8; CFA = ESP + 4, EIP at CFA - 4. FDE for [0x1000, 0x1020):
  // push (CFA + 8), remember, push (CFA + 12) with ESI saved, restore, nop.
  const Bytes Section = {
      0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x04, 0x00, 0x01, 0x7C, 0x08,
      0x0C, 0x04, 0x04, 0x88, 0x01,
      0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
      0x41, 0x0E, 0x08, 0x0A, 0x41, 0x0E, 0x0C, 0x86, 0x03, 0x44, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<FrameDescription> F = ReadCallFrames(Section, 4);
  ASSERT_EQ(1u, F.size());
  EXPECT_EQ(0x1000u, F[0].Begin);
  EXPECT_EQ(0x1020u, F[0].End);
  const std::vector<CfaRow> Want = {
      {0x1000, kEsp, 4, false}, {0x1001, kEsp, 8, false}, {0x1002, kEsp, 12, true}, {0x1006, kEsp, 8, false}};
  ASSERT_EQ(Want.size(), F[0].Rows.size());
  for (size_t I = 0; I < Want.size(); ++I) {
    EXPECT_EQ(Want[I].Address, F[0].Rows[I].Address) << I;
    EXPECT_EQ(Want[I].Offset, F[0].Rows[I].Offset) << I;
    EXPECT_EQ(Want[I].SavesRegisters, F[0].Rows[I].SavesRegisters) << I;
  }
  int64_t Offset = 0;
  EXPECT_TRUE(SteadyOver(F[0], 0x1002, 0x1006, &Offset));
  EXPECT_EQ(12, Offset);
  EXPECT_FALSE(SteadyOver(F[0], 0x1001, 0x1003, &Offset));
  // A section cut short inside the FDE is refused.
  EXPECT_THROW(ReadCallFrames(std::span<const uint8_t>(Section).first(Section.size() - 4), 4), DwarfError);
}

// ---- The built symbol files ----

struct Dwarf {
  SymbolFile File;
  SymbolFileDwarf View;
  explicit Dwarf(const std::string& Path)
      : File(emu::ReadFileBytes(Path, PE_IMAGE_SIZE_LIMIT, "a symbol file")), View(DwarfOf(File)) {}
};

TEST(SymbolFiles, WrittenBackAsRead) {
  for (const char* M : kModules) {
    const Dwarf D(ImagePath(M, ".debug"));
    const EncodedDebugInfo E = EncodeDebugInfo(ReadDebugInfo(D.View.Info, D.View.Abbrev));
    EXPECT_TRUE(std::equal(E.Info.begin(), E.Info.end(), D.View.Info.begin(), D.View.Info.end())) << M;
    EXPECT_TRUE(std::equal(E.Abbrev.begin(), E.Abbrev.end(), D.View.Abbrev.begin(), D.View.Abbrev.end())) << M;
    // A rewritten file has nothing left to rewrite.
    const RewrittenDwarf Again = RewriteFrameBases(D.View);
    EXPECT_EQ(0u, Again.Counts.Functions) << M;
    EXPECT_TRUE(std::equal(Again.Loc.begin(), Again.Loc.end(), D.View.Loc.begin(), D.View.Loc.end())) << M;
    // The file laid out again with the same contents is the same file.
    const Bytes Whole = emu::ReadFileBytes(ImagePath(M, ".debug"), PE_IMAGE_SIZE_LIMIT, "a symbol file");
    const std::map<std::string, Bytes> Same = {{".debug_info", Bytes(D.View.Info.begin(), D.View.Info.end())},
                                               {".debug_loc", Bytes(D.View.Loc.begin(), D.View.Loc.end())}};
    EXPECT_EQ(Whole, D.File.With(Same)) << M;
  }
}

// The address a location names at PC, as an offset from the CFA: for the
// slots the compiler gives on the stack, from ESP (whose distance to the CFA
// the rows give) or from the frame base; nothing for any other location.
std::optional<int64_t> SlotAt(std::span<const uint8_t> Expr, bool FrameBaseIsCfa, const FrameDescription& F,
                              uint64_t Pc) {
  const auto Ops = DecodeExpression(Expr, 4);
  const CfaRow* Row = RowAt(F, Pc);
  if (!Ops || !Row || Row->Register != kEsp) return std::nullopt;
  if (const auto Cfa = CfaSlotOf(*Ops, FrameBaseIsCfa)) return Cfa;
  if (const auto Esp = EspSlotOf(*Ops)) return *Esp - Row->Offset;
  if (!FrameBaseIsCfa && Ops->size() == 1 && (*Ops)[0].Op == DW_OP_fbreg) return (*Ops)[0].Operand - Row->Offset;
  return std::nullopt;
}

struct Located {
  const Die* Entry;
  uint64_t Base;  // its unit's base address
};

// The (address, expression) pairs of a location: the ranges of a list, or
// every address of the function for a single expression.
std::vector<std::pair<uint64_t, Bytes>> Described(const Attribute& A, std::span<const uint8_t> Loc, uint64_t Base,
                                                  uint64_t Low, uint64_t High) {
  std::vector<std::pair<uint64_t, Bytes>> Out;
  if (A.Form == DW_FORM_exprloc) {
    ByteReader R(A.Raw);
    const auto Expr = R.Block(R.Uleb());
    for (uint64_t Pc = Low; Pc < High; ++Pc) Out.emplace_back(Pc, Bytes(Expr.begin(), Expr.end()));
  } else if (A.Form == DW_FORM_sec_offset) {
    LocationList L = ReadLocationList(Loc, A.Value, 4);
    ForEachRange(L, Base, [&](LocationEntry& E, uint64_t B, uint64_t End) {
      for (uint64_t Pc = B; Pc < End; ++Pc) Out.emplace_back(Pc, E.Expr);
    });
  }
  return Out;
}

// The address after each function's prologue, as the line table marks it
// (llvm-dwarfdump's reading of it, apart from this code).
std::vector<uint64_t> PrologueEnds(const std::string& Path) {
  std::vector<uint64_t> Out;
  FILE* P = popen(("llvm-dwarfdump-14 --debug-line '" + Path + "' 2>/dev/null").c_str(), "r");
  if (!P) return Out;
  char Line[512];
  while (std::fgets(Line, sizeof Line, P)) {
    const std::string L(Line);
    if (L.rfind("0x", 0) == 0 && L.find(" prologue_end") != std::string::npos)
      Out.push_back(std::stoull(L.substr(2), nullptr, 16));
  }
  pclose(P);
  return Out;
}

// Each function's stack slots name, wherever the linker's file described
// them rightly, the same addresses: the slots it gave from ESP over its
// ranges at every address, and the slots from the frame base where ESP is
// where the function's own prologue leaves it (its line table's
// prologue_end). Parameters that had no location and have one now are the
// entry point's, in the stack calling convention's order.
TEST(SymbolFiles, EveryStackSlotStaysWhereTheCompilerPutIt) {
  for (const char* M : kModules) {
    const Dwarf Linked(ImagePath(M, ".debug.linked")), Now(ImagePath(M, ".debug"));
    const DebugInfo Before = ReadDebugInfo(Linked.View.Info, Linked.View.Abbrev);
    const DebugInfo After = ReadDebugInfo(Now.View.Info, Now.View.Abbrev);
    const std::vector<FrameDescription> Frames = ReadCallFrames(Linked.View.Frame, 4);
    std::map<uint64_t, const FrameDescription*> FrameAt;
    for (const FrameDescription& F : Frames) FrameAt[F.Begin] = &F;
    const std::vector<uint64_t> Ends = PrologueEnds(ImagePath(M, ".debug.linked"));
    ASSERT_FALSE(Ends.empty()) << M;

    // The entries of both files pair up in order: the rewrite changes
    // attributes, never the tree.
    std::vector<Located> Old, New;
    for (const Unit& U : Before.Units) {
      const Attribute* Low = U.Root.Find(DW_AT_low_pc);
      std::vector<Located> Here;
      ForEachDie(const_cast<Die&>(U.Root), [&](Die& D) { Here.push_back({&D, Low ? Low->Value : 0}); });
      Old.insert(Old.end(), Here.begin(), Here.end());
    }
    for (const Unit& U : After.Units) {
      const Attribute* Low = U.Root.Find(DW_AT_low_pc);
      ForEachDie(const_cast<Die&>(U.Root), [&](Die& D) { New.push_back({&D, Low ? Low->Value : 0}); });
    }
    ASSERT_EQ(Old.size(), New.size()) << M;

    unsigned Compared = 0;
    const Die* OldFunction = nullptr;
    const Die* NewFunction = nullptr;
    for (size_t I = 0; I < Old.size(); ++I) {
      const Die& A = *Old[I].Entry;
      const Die& B = *New[I].Entry;
      ASSERT_EQ(A.Tag, B.Tag) << M << " entry " << I;
      if (A.Tag == DW_TAG_subprogram && A.Find(DW_AT_frame_base)) {
        OldFunction = &A;
        NewFunction = &B;
      }
      if (!OldFunction || !OldFunction->Find(DW_AT_low_pc)) continue;
      const uint64_t Low = OldFunction->Find(DW_AT_low_pc)->Value;
      const uint64_t High = Low + OldFunction->Find(DW_AT_high_pc)->Value;
      const auto Found = FrameAt.find(Low);
      ASSERT_NE(Found, FrameAt.end()) << M << ": no call-frame information for the function at " << Low;
      const FrameDescription& F = *Found->second;
      const Attribute* NewBase = NewFunction->Find(DW_AT_frame_base);
      const bool Cfa = NewBase->Raw.size() == 2 && NewBase->Raw[1] == DW_OP_call_frame_cfa;
      EXPECT_TRUE(Cfa) << M << ": the function at 0x" << std::hex << Low << " keeps ESP as frame base";
      const Attribute* Was = A.Find(DW_AT_location);
      const Attribute* Is = B.Find(DW_AT_location);
      if (!Was) {
        if (Is) {
          EXPECT_EQ(DW_TAG_formal_parameter, B.Tag) << M << ": a location added to no parameter";
        }
        continue;
      }
      ASSERT_NE(nullptr, Is) << M << " entry " << I;
      uint64_t Steady = 0;
      for (uint64_t E : Ends)
        if (E >= Low && E < High) {
          Steady = E;
          break;
        }
      std::map<uint64_t, Bytes> Linker;
      for (auto& [Pc, Expr] : Described(*Was, Linked.View.Loc, Old[I].Base, Low, High)) Linker[Pc] = Expr;
      for (auto& [Pc, Expr] : Described(*Is, Now.View.Loc, New[I].Base, Low, High)) {
        const auto It = Linker.find(Pc);
        if (It == Linker.end()) continue;
        const auto OldOps = DecodeExpression(It->second, 4);
        const bool FromFrameBase = OldOps && OldOps->size() == 1 && (*OldOps)[0].Op == DW_OP_fbreg;
        if (FromFrameBase && Pc != Steady) continue;  // right only where ESP is as the prologue leaves it
        const auto Then = SlotAt(It->second, false, F, Pc);
        if (!Then) continue;
        const auto NowSlot = SlotAt(Expr, Cfa, F, Pc);
        ASSERT_TRUE(NowSlot.has_value()) << M << ": a slot at 0x" << std::hex << Pc << " is lost";
        EXPECT_EQ(*Then, *NowSlot) << M << ": slot at 0x" << std::hex << Pc;
        ++Compared;
      }
    }
    EXPECT_GT(Compared, 100u) << M << ": too few slots compared for the comparison to mean anything";
  }
}

TEST(SymbolFiles, TheEntryPointsParametersLieInTheirSlots) {
  // Both modules' entries take (FileHandle, PeiServices) by the stack
  // calling convention: CFA + 0 and CFA + 4, whether the code reads them or not.
  for (const char* M : {"pcd_service_pei", "status_code_dispatch_pei"}) {
    const Dwarf D(ImagePath(M, ".debug"));
    const DebugInfo Info = ReadDebugInfo(D.View.Info, D.View.Abbrev);
    std::vector<std::optional<int64_t>> Slots;
    for (const Unit& U : Info.Units)
      ForEachDie(const_cast<Die&>(U.Root), [&](Die& S) {
        const Attribute* Low = S.Find(DW_AT_low_pc);
        if (S.Tag != DW_TAG_subprogram || !Low || Low->Value != D.View.EntryPoint) return;
        for (const Die& P : S.Children) {
          if (P.Tag != DW_TAG_formal_parameter) continue;
          const Attribute* L = P.Find(DW_AT_location);
          std::optional<int64_t> Slot;
          if (L && L->Form == DW_FORM_exprloc) {
            ByteReader R(L->Raw);
            const auto Ops = DecodeExpression(R.Block(R.Uleb()), 4);
            if (Ops) Slot = CfaSlotOf(*Ops, true);
          }
          Slots.push_back(Slot);
        }
      });
    ASSERT_EQ(2u, Slots.size()) << M;
    EXPECT_EQ(0, Slots[0].value_or(-1)) << M;
    EXPECT_EQ(4, Slots[1].value_or(-1)) << M;
  }
}

}  // namespace
}  // namespace frame_base
