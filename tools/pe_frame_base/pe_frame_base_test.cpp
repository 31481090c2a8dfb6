// The rewrite of the symbol files: the prologue reader and the call-frame
// rows on small fixtures; on the built symbol files, that the encoder
// writes back what it reads, that every function's stack slots now name the
// addresses the linker's own file named where it was right, and that a
// damaged file is refused and left as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "host_pi/file_io.h"
#include "tools/pe_frame_base/call_frames.h"
#include "tools/pe_frame_base/code_map.h"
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
  constexpr int kEcx = 1;
  const PrologueCase Cases[] = {
      {"four pushes, then SUB ESP,12; the saves are recorded after it",
       {0x55, 0x53, 0x57, 0x56, 0x83, 0xEC, 0x0C, Pad, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 0}, {2, kEsp, 12, 0}, {3, kEsp, 16, 0}, {4, kEsp, 20, 0}, {7, kEsp, 32, 4}},
       Prologue{32, 4}},
      {"one push, the saves recorded at once",
       {0x56, Pad, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}},
       Prologue{8, 1}},
      {"pushes and SUB ESP,imm32",
       {0x56, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 0}, {7, kEsp, 264, 1}},
       Prologue{264, 1}},
      {"PUSH EAX reserving four bytes behind a saved register",
       {0x56, 0x50, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 0}, {2, kEsp, 12, 1}},
       Prologue{12, 1}},
      {"the prologue after an early exit: its first push follows a row of CFA + 4",
       {0x85, 0xC0, 0x75, 0x01, 0xC3, 0x56, 0x57, Pad},
       {{0, kEsp, 4, 0}, {6, kEsp, 8, 0}, {7, kEsp, 12, 2}},
       Prologue{12, 2}},
      {"no register saved: SUB ESP,8 at the entry",
       {0x83, 0xEC, 0x08, Pad},
       {{0, kEsp, 4, 0}, {3, kEsp, 12, 0}, {3 + 1, kEsp, 4, 0}},
       Prologue{12, 0}},
      {"no register saved: PUSH EAX at the entry reserves four bytes",
       {0x50, Pad, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 0}},
       Prologue{8, 0}},
      {"no register saved: a pushed argument is no frame",
       {0x6A, 0x02, Pad, Pad},
       {{0, kEsp, 4, 0}, {2, kEsp, 8, 0}, {3, kEsp, 4, 0}},
       Prologue{4, 0}},
      {"no register saved: PUSH ECX at the entry hands on an argument",
       {0x51, Pad, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 0}},
       Prologue{4, 0}},
      {"no row at all but the entry's",
       {Pad, 0xC3},
       {{0, kEsp, 4, 0}},
       Prologue{4, 0}},
      {"a row the instruction before it does not explain",
       {0x56, 0x90, 0x57, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 0}, {3, kEsp, 16, 2}},
       std::nullopt},
      {"a push whose row moves the CFA by 8",
       {0x56, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 12, 1}},
       std::nullopt},
      {"a CFA on another register",
       {0x51, Pad},
       {{0, kEsp, 4, 0}, {1, kEcx, 8, 0}},
       std::nullopt},

      // Frames with a frame pointer: the CFA on EBP + 8 from MOV EBP,ESP on.
      {"a frame pointer and nothing else",
       {0x55, 0x89, 0xE5, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}},
       Prologue{8, 1, true}},
      {"a frame pointer (MOV EBP,ESP the other way), a saved register and SUB ESP,8",
       {0x55, 0x8B, 0xEC, 0x56, 0x83, 0xEC, 0x08, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}, {7, kEbp, 8, 2}},
       Prologue{20, 2, true}},
      {"ESP rounded down behind a frame pointer: three saved registers, AND ESP,-8, SUB ESP,248",
       {0x55, 0x89, 0xE5, 0x53, 0x57, 0x56, 0x83, 0xE4, 0xF8, 0x81, 0xEC, 0xF8, 0x00, 0x00, 0x00, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}, {15, kEbp, 8, 4}},
       Prologue{20, 4, true, 8, 248}},
      {"ESP rounded down to 16 with AND ESP,imm32, no register saved",
       {0x55, 0x89, 0xE5, 0x81, 0xE4, 0xF0, 0xFF, 0xFF, 0xFF, 0x83, 0xEC, 0x20, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}},
       Prologue{8, 1, true, 16, 32}},
      {"a rounding that is no power of two",
       {0x55, 0x89, 0xE5, 0x56, 0x83, 0xE4, 0xF4, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}, {7, kEbp, 8, 2}},
       std::nullopt},
      {"a saved register pushed after the rounding",
       {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xF8, 0x56, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}, {7, kEbp, 8, 2}},
       std::nullopt},
      {"the saves recorded where the prologue's instructions do not end",
       {0x55, 0x89, 0xE5, 0x56, 0x57, Pad, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}, {6, kEbp, 8, 3}},
       std::nullopt},
      {"EBP + 8 without MOV EBP,ESP",
       {0x55, 0x89, 0xC5, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 8, 1}},
       std::nullopt},
      {"the CFA on EBP at another offset",
       {0x55, 0x89, 0xE5, Pad},
       {{0, kEsp, 4, 0}, {1, kEsp, 8, 1}, {3, kEbp, 12, 1}},
       std::nullopt},
  };
  for (const PrologueCase& C : Cases) {
    const auto Got = ReadPrologue(Frame(C), C.Code);
    ASSERT_EQ(C.Want.has_value(), Got.has_value()) << C.What;
    if (Got) {
      EXPECT_EQ(C.Want->CfaOffset, Got->CfaOffset) << C.What;
      EXPECT_EQ(C.Want->SavedRegisters, Got->SavedRegisters) << C.What;
      EXPECT_EQ(C.Want->FramePointer, Got->FramePointer) << C.What;
      EXPECT_EQ(C.Want->Alignment, Got->Alignment) << C.What;
      EXPECT_EQ(C.Want->Allocated, Got->Allocated) << C.What;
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
      {0x1000, kEsp, 4, 0}, {0x1001, kEsp, 8, 0}, {0x1002, kEsp, 12, 1}, {0x1006, kEsp, 8, 0}};
  ASSERT_EQ(Want.size(), F[0].Rows.size());
  for (size_t I = 0; I < Want.size(); ++I) {
    EXPECT_EQ(Want[I].Address, F[0].Rows[I].Address) << I;
    EXPECT_EQ(Want[I].Offset, F[0].Rows[I].Offset) << I;
    EXPECT_EQ(Want[I].Saved, F[0].Rows[I].Saved) << I;
  }
  int64_t Offset = 0;
  EXPECT_TRUE(SteadyOver(F[0], 0x1002, 0x1006, &Offset));
  EXPECT_EQ(12, Offset);
  EXPECT_FALSE(SteadyOver(F[0], 0x1001, 0x1003, &Offset));
  // A section cut short inside the FDE is refused.
  EXPECT_THROW(ReadCallFrames(std::span<const uint8_t>(Section).first(Section.size() - 4), 4), DwarfError);
}

// ---- Code without call-frame information, by the linker map ----

TEST(CodeMap, TheRoutinesNoFdeDescribesAreNamedOncePerRun) {
  // A map as lld-link writes it: the C++ code in .text, two routines in
  // assembly in sections of their own, constants merged into .text as .rdata.
  const char* Map =
      " image\n\n Start         Length     Name                   Class\n"
      " 0001:00000000 00000100H .text                   CODE\n"
      " 0001:00000100 00000020H .text$RoutineA          CODE\n"
      " 0001:00000120 00000010H .text$RoutineB          CODE\n"
      " 0001:00000130 00000040H .rdata                  CODE\n"
      " 0003:00000000 00000603H .debug_abbrev           DATA\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0001:00000000       _Entry                     0000000000400120     image.lto.obj\n"
      " 0001:00000100       _RoutineA                  0000000000400220     a.S.obj\n"
      " 0001:00000120       _RoutineB                  0000000000400240     lib:b.S.obj\n\n"
      " entry point at         0001:00000000\n\n Static symbols\n\n"
      " 0001:00000040       ?Helper@@YAXXZ             0000000000400160     image.lto.obj\n"
      " 0001:00000108       .Lloop                     0000000000400228     a.S.obj\n"
      " 0001:00000110       _RoutineAEnd               0000000000400230     a.S.obj\n"
      " 0001:00000134       ?Table@@3QBHB              0000000000400254     image.lto.obj\n";
  const std::vector<CodeSymbol> Code = ReadCodeSymbols(Map);
  std::vector<std::string> Names;
  for (const CodeSymbol& S : Code) Names.push_back(S.Name);
  const std::vector<std::string> WantNames = {"_Entry", "?Helper@@YAXXZ", "_RoutineA", "_RoutineAEnd", "_RoutineB"};
  EXPECT_EQ(WantNames, Names);  // by address; no local label, no constant
  ASSERT_EQ(5u, Code.size());
  EXPECT_EQ(0x400230u, Code[3].Address);

  // The C++ code has FDEs, the routines none: one run per contribution.
  const std::vector<FrameDescription> Frames = {{0x400120, 0x400150, {}}, {0x400160, 0x400220, {}}};
  const std::vector<UndescribedCode> Runs = WithoutCallFrames(Code, Frames);
  ASSERT_EQ(2u, Runs.size());
  EXPECT_EQ("_RoutineA", Runs[0].First.Name);
  EXPECT_EQ("_RoutineAEnd", Runs[0].Last.Name);
  EXPECT_EQ(2u, Runs[0].Symbols);
  EXPECT_EQ("_RoutineB", Runs[1].First.Name);
  EXPECT_EQ(1u, Runs[1].Symbols);
  // An FDE for the first routine leaves the symbol behind it a run of its own.
  const std::vector<FrameDescription> More = {{0x400120, 0x400150, {}}, {0x400160, 0x400228, {}}};
  const std::vector<UndescribedCode> Fewer = WithoutCallFrames(Code, More);
  ASSERT_EQ(2u, Fewer.size());
  EXPECT_EQ("_RoutineAEnd", Fewer[0].First.Name);
  EXPECT_EQ(1u, Fewer[0].Symbols);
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

// ---- Frames with a frame pointer ----

// The registers a frame's slots are addressed from.
struct Machine {
  uint32_t Cfa, Esp, Ebp, FrameBase;
};

// The address an expression computes on M, for the operations that address
// the stack (registers, the frame base and the CFA, constants, +, -, &);
// nothing for any other location (a register, a value).
std::optional<uint32_t> AddressOn(std::span<const uint8_t> Expr, const Machine& M) {
  const auto Ops = DecodeExpression(Expr, 4);
  if (!Ops || Ops->empty()) return std::nullopt;
  std::vector<uint32_t> Stack;
  for (const Operation& O : *Ops) {
    ByteReader R(Expr.subspan(O.Start + 1, O.Length - 1));
    const bool Binary = O.Op == DW_OP_and || O.Op == DW_OP_minus || O.Op == DW_OP_plus;
    if ((Binary && Stack.size() < 2) || (O.Op == DW_OP_plus_uconst && Stack.empty())) return std::nullopt;
    switch (O.Op) {
      case DW_OP_fbreg: Stack.push_back(M.FrameBase + uint32_t(O.Operand)); break;
      case DW_OP_breg4: Stack.push_back(M.Esp + uint32_t(O.Operand)); break;
      case DW_OP_breg5: Stack.push_back(M.Ebp + uint32_t(O.Operand)); break;
      case DW_OP_call_frame_cfa: Stack.push_back(M.Cfa); break;
      case DW_OP_plus_uconst: Stack.back() += uint32_t(O.Operand); break;
      case DW_OP_constu: Stack.push_back(uint32_t(R.Uleb())); break;
      case DW_OP_consts: Stack.push_back(uint32_t(R.Sleb())); break;
      case 0x08: Stack.push_back(R.U8()); break;              // const1u
      case 0x09: Stack.push_back(uint32_t(int8_t(R.U8()))); break;  // const1s
      default:
        if (!Binary) return std::nullopt;
        const uint32_t B = Stack.back();
        Stack.pop_back();
        Stack.back() = O.Op == DW_OP_and ? Stack.back() & B : O.Op == DW_OP_minus ? Stack.back() - B : Stack.back() + B;
    }
  }
  if (Stack.size() != 1) return std::nullopt;
  return Stack.back();
}

// ESP and EBP once the code from Begin to End has run on the CPU, entered as
// by a call with its CFA at Cfa (the image's code mapped where it lies):
// where a function's prologue leaves them. Nothing when the code does not
// get there.
std::optional<Machine> RunTo(const SymbolFileDwarf& V, uint64_t Begin, uint64_t End, uint32_t Cfa) {
  uc_engine* Uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &Uc) != UC_ERR_OK) return std::nullopt;
  const std::unique_ptr<uc_engine, uc_err (*)(uc_engine*)> Close(Uc, uc_close);
  const uint64_t Page = V.CodeAddress & ~uint64_t(0xFFF);
  const uint64_t Pages = ((V.CodeAddress + V.Code.size() + 0xFFF) & ~uint64_t(0xFFF)) - Page;
  const uint64_t Stack = Cfa & ~uint64_t(0xFFFF);
  uint32_t Esp = Cfa - 4, Ebp = 0x0BADF00D;
  if (uc_mem_map(Uc, Page, Pages, UC_PROT_ALL) != UC_ERR_OK ||
      uc_mem_write(Uc, V.CodeAddress, V.Code.data(), V.Code.size()) != UC_ERR_OK ||
      uc_mem_map(Uc, Stack - 0x10000, 0x20000, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK ||
      uc_reg_write(Uc, UC_X86_REG_ESP, &Esp) != UC_ERR_OK || uc_reg_write(Uc, UC_X86_REG_EBP, &Ebp) != UC_ERR_OK)
    return std::nullopt;
  uint32_t Eip = 0;
  if (uc_emu_start(Uc, Begin, End, 0, 64) != UC_ERR_OK || uc_reg_read(Uc, UC_X86_REG_EIP, &Eip) != UC_ERR_OK ||
      Eip != End || uc_reg_read(Uc, UC_X86_REG_ESP, &Esp) != UC_ERR_OK || uc_reg_read(Uc, UC_X86_REG_EBP, &Ebp) != UC_ERR_OK)
    return std::nullopt;
  return Machine{Cfa, Esp, Ebp, 0};
}

// CFAs of every residue modulo 32, so that each rounding of ESP a prologue
// may do is met both ways.
std::vector<uint32_t> SomeCfas() {
  std::vector<uint32_t> Out;
  for (uint32_t C = 0x00120000; C < 0x00120020; C += 4) Out.push_back(C);
  return Out;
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

// Whether some function's CFA lies on EBP.
bool FramesOnEbp(const std::vector<FrameDescription>& Frames) {
  for (const FrameDescription& F : Frames)
    for (const CfaRow& Row : F.Rows)
      if (Row.Register == kEbp) return true;
  return false;
}

// Each function's stack slots name, wherever the linker's file described
// them rightly, the same addresses: the slots it gave from ESP over its
// ranges at every address, and the slots from the frame base where ESP is
// where the function's own prologue leaves it (its line table's
// prologue_end, or the row recording the saved registers of a prologue
// placed after it). Parameters that had no location and have one now are the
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

    unsigned Compared = 0, ComparedOnEbp = 0;
    const Die* OldFunction = nullptr;
    const Die* NewFunction = nullptr;
    std::vector<Machine> AfterPrologue;  // of a function with a frame pointer, for each of SomeCfas
    for (size_t I = 0; I < Old.size(); ++I) {
      const Die& A = *Old[I].Entry;
      const Die& B = *New[I].Entry;
      ASSERT_EQ(A.Tag, B.Tag) << M << " entry " << I;
      const bool Starts = A.Tag == DW_TAG_subprogram && A.Find(DW_AT_frame_base);
      if (Starts) {
        OldFunction = &A;
        NewFunction = &B;
      }
      if (!OldFunction || !OldFunction->Find(DW_AT_low_pc)) continue;
      const uint64_t Low = OldFunction->Find(DW_AT_low_pc)->Value;
      const uint64_t High = Low + OldFunction->Find(DW_AT_high_pc)->Value;
      const auto Found = FrameAt.find(Low);
      ASSERT_NE(Found, FrameAt.end()) << M << ": no call-frame information for the function at " << Low;
      const FrameDescription& F = *Found->second;
      const Attribute* OldBase = OldFunction->Find(DW_AT_frame_base);
      const bool OldBaseIsEbp = OldBase->Raw.size() == 2 && OldBase->Raw[1] == 0x50 + kEbp;
      const Attribute* NewBase = NewFunction->Find(DW_AT_frame_base);
      const bool Cfa = NewBase->Raw.size() == 2 && NewBase->Raw[1] == DW_OP_call_frame_cfa;
      uint64_t Steady = 0;
      for (uint64_t E : Ends)
        if (E >= Low && E < High) {
          Steady = E;
          break;
        }
      // A prologue placed behind an early exit runs after the line table's
      // mark: in a frame on ESP, its end is the row that records the saved
      // registers.
      for (const CfaRow& R : F.Rows)
        if (R.Saved > 0) {
          if (!OldBaseIsEbp && R.Register == kEsp && R.Address > Steady) Steady = R.Address;
          break;
        }
      if (Starts) {
        EXPECT_TRUE(Cfa) << M << ": the function at 0x" << std::hex << Low << " keeps its own frame base";
        // A frame on EBP: the registers where its prologue leaves them, run
        // on the CPU; EBP 8 bytes below the CFA, as its rows say.
        AfterPrologue.clear();
        const CfaRow* Row = Steady ? RowAt(F, Steady) : nullptr;
        if (Row && Row->Register == kEbp)
          for (uint32_t C : SomeCfas())
            if (const auto Run = RunTo(Linked.View, Low, Steady, C)) {
              EXPECT_EQ(C - Row->Offset, Run->Ebp) << M << ": EBP after the prologue at 0x" << std::hex << Low;
              AfterPrologue.push_back(*Run);
            }
      }
      const Attribute* Was = A.Find(DW_AT_location);
      const Attribute* Is = B.Find(DW_AT_location);
      if (!Was) {
        if (Is) {
          EXPECT_EQ(DW_TAG_formal_parameter, B.Tag) << M << ": a location added to no parameter";
        }
        continue;
      }
      ASSERT_NE(nullptr, Is) << M << " entry " << I;
      std::map<uint64_t, Bytes> Linker;
      for (auto& [Pc, Expr] : Described(*Was, Linked.View.Loc, Old[I].Base, Low, High)) Linker[Pc] = Expr;
      for (auto& [Pc, Expr] : Described(*Is, Now.View.Loc, New[I].Base, Low, High)) {
        const auto It = Linker.find(Pc);
        if (It == Linker.end()) continue;
        const CfaRow* Row = RowAt(F, Pc);
        const bool Whole = Was->Form == DW_FORM_exprloc;
        if (OldBaseIsEbp && Whole && Pc != Steady) continue;  // right where the prologue leaves ESP and EBP
        if (Row && Row->Register == kEbp) {
          // From the prologue's end on, for every CFA: a single expression
          // there, the ranges of a list at every address.
          if (Pc < Steady) continue;
          for (Machine On : AfterPrologue) {
            On.FrameBase = OldBaseIsEbp ? On.Ebp : On.Esp;
            const auto Then = AddressOn(It->second, On);
            if (!Then) continue;
            On.FrameBase = Cfa ? On.Cfa : OldBaseIsEbp ? On.Ebp : On.Esp;
            const auto NowAt = AddressOn(Expr, On);
            ASSERT_TRUE(NowAt.has_value()) << M << ": a slot at 0x" << std::hex << Pc << " is lost";
            EXPECT_EQ(*Then, *NowAt) << M << ": slot at 0x" << std::hex << Pc << " with the CFA at 0x" << On.Cfa;
            ++ComparedOnEbp;
          }
          continue;
        }
        const auto OldOps = DecodeExpression(It->second, 4);
        const bool FromFrameBase = OldOps && OldOps->size() == 1 && (*OldOps)[0].Op == DW_OP_fbreg;
        if (FromFrameBase && (Pc != Steady || OldBaseIsEbp)) continue;  // right only where ESP is as the prologue leaves it
        const auto Then = SlotAt(It->second, false, F, Pc);
        if (!Then) continue;
        const auto NowSlot = SlotAt(Expr, Cfa, F, Pc);
        ASSERT_TRUE(NowSlot.has_value()) << M << ": a slot at 0x" << std::hex << Pc << " is lost";
        EXPECT_EQ(*Then, *NowSlot) << M << ": slot at 0x" << std::hex << Pc;
        ++Compared;
      }
    }
    EXPECT_GT(Compared, 100u) << M << ": too few slots compared for the comparison to mean anything";
    if (FramesOnEbp(Frames)) {
      EXPECT_GT(ComparedOnEbp, 0u) << M << ": no slot of a frame on EBP compared";
    }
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
