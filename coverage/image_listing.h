// The code of a shipped image as its symbol file describes it: every
// instruction the disassembler finds in the image's sections with the
// function it belongs to (the outermost one: code inlined into a function
// counts as that function's) and the source line it comes from (the
// innermost one: the line of the inlined code itself). Bytes that have no
// line in the symbol file (constants kept in the code section, relocation
// blocks) are not code and are left out.
//
// The listing is made by llvm-objdump and addr2line; the parsers of their
// output are separate so that tests can feed them text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace coverage {

// A conditional branch's condition: Family names the flag test (e, b, be,
// l, le, s, o, p, cxz, loop, loope, loopne), and the branch is taken when
// that test gives TakenWhen.
struct BranchCondition {
  std::string Family;
  bool TakenWhen = true;
};
// The condition of a conditional branch mnemonic ("jne", "jae", "loop"), or
// nothing for any other instruction.
std::optional<BranchCondition> ConditionOf(const std::string& Mnemonic);

struct Instruction {
  uint64_t Address = 0;         // link-time address
  uint32_t Length = 0;
  std::string Mnemonic;
  std::optional<BranchCondition> Condition;
  uint64_t Target = 0;          // link-time address a conditional branch jumps to
  std::string Function;         // outermost function, readable name
  std::string File;             // innermost source location, relative to the source root
  uint32_t Line = 0;
};

// One disassembled instruction before symbols are added.
struct Decoded {
  uint64_t Address = 0;
  std::string Mnemonic;
  std::string Operands;
};
// The instructions of llvm-objdump -d --no-show-raw-insn output, in address
// order; lengths follow from the next address (the last one's is unknown: 0).
std::vector<Decoded> ParseDisassembly(const std::string& Text);

// Where an address lies, from addr2line -a -f -i: the frames innermost first.
struct SourceFrame {
  std::string Function;  // as the symbol file names it (possibly mangled)
  std::string File;
  uint32_t Line = 0;
};
std::map<uint64_t, std::vector<SourceFrame>> ParseAddr2Line(const std::string& Text);

// A readable, stable name for a function as the symbol file names it:
// "?Find@Db@@YA..." gives "Db::Find", "??$Walk@..." gives "Walk<>", a plain
// name stays as it is. Parameters are left out, so that a signature change
// keeps the name.
std::string ReadableFunctionName(const std::string& Name);

// Routines written in assembly carry no lines in the symbol file; the
// linker map names them and their local labels. A routine runs from its
// symbol to the next symbol of another object or the next constants.
struct AsmRoutine {
  std::string Name;    // as the source names it (no leading underscore)
  std::string Object;  // "find_db_hob_ia32.S.obj"
  uint64_t Start = 0, End = 0;
  std::vector<std::pair<uint64_t, std::string>> Labels;  // the routine and its local labels, by address
};
std::vector<AsmRoutine> AsmRoutinesFromMap(const std::string& MapText);

// Where an assembly routine's source and its labels' lines are:
// Source("find_db_hob_ia32.S") gives the file relative to the source root,
// LabelLine(file, label) the line that defines the label (0: not found).
struct AsmSources {
  std::function<std::string(const std::string& FileName)> Source;
  std::function<uint32_t(const std::string& File, const std::string& Label)> LabelLine;
};
// The same for files under Root.
AsmSources AsmSourcesUnder(const std::string& Root);

// The listing of an image: its symbol file disassembled and located.
// Machine is the image's PE machine (0x14C for IA-32, 0x8664 for X64), which
// picks the decoder's width. SourceRoot is cut from the front of file names.
// Throws std::runtime_error when a tool cannot be run.
// MapFile, when not empty, is the linker map of the symbol file's link: the
// assembly routines it names are listed too, each instruction at the line
// of the label in front of it (the label's text keys its branches).
std::vector<Instruction> ListImage(const std::string& SymbolFile, uint16_t Machine, const std::string& SourceRoot,
                                   const std::string& MapFile = "");

// The listing from already-parsed parts (what ListImage does after running
// the tools): instructions without a source line are dropped unless they
// lie in an assembly routine.
std::vector<Instruction> Combine(const std::vector<Decoded>& Code, const std::map<uint64_t, std::vector<SourceFrame>>& Where,
                                 const std::string& SourceRoot, const std::vector<AsmRoutine>& Asm = {},
                                 const AsmSources& Sources = {});

}  // namespace coverage
