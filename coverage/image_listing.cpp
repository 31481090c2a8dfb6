/*
 * Builds the instruction listing of an image from its symbol file, with a function, file and line
 * for each instruction and the condition and target of each conditional branch. ListImage drives
 * it: llvm-objdump gives the instructions, their addresses go to addr2line in one run, and the
 * linker map, if named, gives the assembly routines. Combine then joins the three by address. The
 * parsers take plain text and run no tool themselves, so they can be called on text from
 * elsewhere.
 */
#include "coverage/image_listing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace coverage {
namespace {

// Family names the condition that a jump and its opposite share, and TakenWhen the value of it
// that makes this one jump. "jb" and "jae" are both "b", the first taken when it is true, the
// second when it is false.
struct ConditionName {
  const char* Mnemonic;
  const char* Family;
  bool TakenWhen;
};
// A mnemonic missing here is treated as no conditional branch, and its ways are then not measured.
constexpr ConditionName kConditions[] = {
    {"jo", "o", true},     {"jno", "o", false},   {"jb", "b", true},     {"jc", "b", true},
    {"jnae", "b", true},   {"jae", "b", false},   {"jnb", "b", false},   {"jnc", "b", false},
    {"je", "e", true},     {"jz", "e", true},     {"jne", "e", false},   {"jnz", "e", false},
    {"jbe", "be", true},   {"jna", "be", true},   {"ja", "be", false},   {"jnbe", "be", false},
    {"js", "s", true},     {"jns", "s", false},   {"jp", "p", true},     {"jpe", "p", true},
    {"jnp", "p", false},   {"jpo", "p", false},   {"jl", "l", true},     {"jnge", "l", true},
    {"jge", "l", false},   {"jnl", "l", false},   {"jle", "le", true},   {"jng", "le", true},
    {"jg", "le", false},   {"jnle", "le", false}, {"jcxz", "cxz", true}, {"jecxz", "cxz", true},
    {"jrcxz", "cxz", true}, {"loop", "loop", true}, {"loope", "loope", true}, {"loopne", "loopne", true},
};

std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && std::isspace(static_cast<unsigned char>(S[B]))) ++B;
  while (E > B && std::isspace(static_cast<unsigned char>(S[E - 1]))) --E;
  return S.substr(B, E - B);
}

// The whole string has to be hexadecimal, with or without "0x", which is how header words are told
// from addresses. Sixteen digits are the most that 64 bits hold, so the conversion cannot
// overflow; V is left alone on failure.
bool ParseHex(const std::string& S, uint64_t& V) {
  std::string T = S;
  if (T.rfind("0x", 0) == 0) T = T.substr(2);
  if (T.empty() || T.size() > 16) return false;
  for (char C : T)
    if (!std::isxdigit(static_cast<unsigned char>(C))) return false;
  V = std::strtoull(T.c_str(), nullptr, 16);
  return true;
}

std::string RunTool(const std::string& Command, const std::string& Input = "") {
  // The input (addresses for addr2line) goes through a file, the output
  // through a pipe.
  std::string Full = Command;
  std::string InputFile;
  // Without input no file is made and the command keeps this process's standard input.
  if (!Input.empty()) {
    char Name[] = "/tmp/pei-coverage-XXXXXX";
    // mkstemp writes the chosen name over the X's, which is why Name is a writable array.
    const int Fd = mkstemp(Name);
    if (Fd < 0) throw std::runtime_error("cannot make a temporary file");
    FILE* F = fdopen(Fd, "w");
    std::fwrite(Input.data(), 1, Input.size(), F);
    std::fclose(F);
    InputFile = Name;
    Full += " < " + InputFile;
  }
  FILE* P = popen(Full.c_str(), "r");
  if (!P) throw std::runtime_error("cannot run: " + Command);
  std::string Out;
  char B[65536];
  // The output is read to its end before pclose waits; a tool blocked on a full pipe would
  // otherwise never finish.
  for (size_t N; (N = std::fread(B, 1, sizeof B, P)) > 0;) Out.append(B, N);
  const int Status = pclose(P);
  // Removed before the status is looked at, so a failed tool leaves no temporary file behind.
  if (!InputFile.empty()) std::remove(InputFile.c_str());
  // This is the raw wait status: on Linux an exit code of 1 shows as 256.
  if (Status != 0) throw std::runtime_error("failed (status " + std::to_string(Status) + "): " + Command);
  return Out;
}

// A variable that is set but empty counts as not set.
std::string Tool(const char* Variable, const char* Default) {
  const char* V = std::getenv(Variable);
  return V && *V ? V : Default;
}

// Inside single quotes the shell gives no character a meaning except the closing quote, so each
// quote in S closes the string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& S) {
  std::string Q = "'";
  for (char C : S) Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

}  // namespace

std::optional<BranchCondition> ConditionOf(const std::string& Mnemonic) {
  for (const auto& C : kConditions)
    if (Mnemonic == C.Mnemonic) return BranchCondition{C.Family, C.TakenWhen};
  return std::nullopt;
}

std::vector<Decoded> ParseDisassembly(const std::string& Text) {
  std::vector<Decoded> Out;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    // "  400155:      \tjs\t0x400174 <.text+0x54>", or with an address that
    // fills the column (X64's) "140000155:     \tjs\t...". Header lines
    // ("0000000140000130 <.text>:", "FILE:\tfile format") are no address.
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    uint64_t Address = 0;
    if (!ParseHex(Trim(Line.substr(0, Colon)), Address)) continue;
    std::string Rest = Trim(Line.substr(Colon + 1));
    if (Rest.empty()) continue;
    Decoded D;
    D.Address = Address;
    // A mnemonic standing alone, such as "ret", has no separator; it is then the whole of Rest and
    // the operands stay empty.
    const size_t Space = Rest.find_first_of(" \t");
    D.Mnemonic = Rest.substr(0, Space);
    if (Space != std::string::npos) D.Operands = Trim(Rest.substr(Space));
    Out.push_back(std::move(D));
  }
  return Out;
}

// Each address line is followed by pairs of lines, a function and its place, innermost inlined
// frame first. Current points into the map, whose entries do not move when others are added.
std::map<uint64_t, std::vector<SourceFrame>> ParseAddr2Line(const std::string& Text) {
  std::map<uint64_t, std::vector<SourceFrame>> Out;
  std::istringstream In(Text);
  std::string Line;
  std::vector<SourceFrame>* Current = nullptr;
  while (std::getline(In, Line)) {
    uint64_t Address = 0;
    if (Line.rfind("0x", 0) == 0 && ParseHex(Trim(Line), Address)) {
      Current = &Out[Address];
      continue;
    }
    if (!Current) continue;
    SourceFrame F;
    F.Function = Trim(Line);
    std::string Where;
    if (!std::getline(In, Where)) break;
    Where = Trim(Where);
    if (const size_t D = Where.find(" (discriminator"); D != std::string::npos) Where = Where.substr(0, D);
    // The last colon is the one in front of the line number; a path may hold others, as in
    // "C:/src/a.c:12".
    const size_t Colon = Where.rfind(':');
    // An unknown frame is skipped but its address keeps an entry, possibly with no frames. Combine
    // treats that like an address that was not found.
    if (F.Function == "??" || Colon == std::string::npos) continue;
    F.File = Where.substr(0, Colon);
    // "file:?" is code the compiler gave no line (line 0); "??:0" is no code.
    F.Line = uint32_t(std::strtoul(Where.c_str() + Colon + 1, nullptr, 10));
    if (F.File == "??") continue;
    Current->push_back(std::move(F));
  }
  return Out;
}

std::string ReadableFunctionName(const std::string& Name) {
  if (Name.empty() || Name[0] != '?') return Name;
  // "?Name@Scope@@..." (scopes innermost first, up to "@@"); "??$Name@..."
  // a template; other "??" forms (operators, constructors) stay mangled.
  if (Name.rfind("??$", 0) == 0) {
    const size_t End = Name.find('@', 3);
    return Name.substr(3, End == std::string::npos ? std::string::npos : End - 3) + "<>";
  }
  if (Name.rfind("??", 0) == 0) return Name;
  const size_t End = Name.find("@@");
  if (End == std::string::npos) return Name;
  // Anonymous namespaces ("?A0x1234ABCD") are named by a hash that need not
  // survive a rebuild elsewhere: left out.
  std::vector<std::string> Parts;
  // The leading '?' and everything from "@@" on are cut off, and the parts are joined in reverse:
  // "?Run@Cpu@emu@@QEAAXXZ" gives "emu::Cpu::Run".
  std::istringstream In(Name.substr(1, End - 1));
  for (std::string P; std::getline(In, P, '@');)
    if (P.rfind("?A0x", 0) != 0) Parts.push_back(P);
  std::string R;
  for (auto P = Parts.rbegin(); P != Parts.rend(); ++P) R += (R.empty() ? "" : "::") + *P;
  return R;
}

// Collects the symbols and constant blocks of section 1, sorts the symbols by address and cuts the
// code into routines at them. A routine reaches up to the next symbol that is not one of its own
// ".L" labels, or to the first constants after its start if those come sooner.
std::vector<AsmRoutine> AsmRoutinesFromMap(const std::string& MapText) {
  // " 0001:000004f0       _DispatchReportIa32        0000000000400610     dispatch_report_ia32.S.obj"
  // " 0001:000005c4 00000044H .rdata                  CODE"
  struct Symbol {
    uint64_t Address;
    std::string Name, Object;
  };
  std::vector<Symbol> Symbols;
  std::vector<std::pair<uint32_t, uint32_t>> Constants;  // section offset, length
  uint64_t SectionBase = 0;
  bool HaveBase = false;
  std::istringstream In(MapText);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream F(Line);
    std::string Where, A, B, C;
    F >> Where >> A >> B >> C;
    // Thirteen characters are the four-digit section, a colon and an eight-digit offset.
    if (Where.size() != 13 || Where.compare(0, 5, "0001:") != 0) continue;
    const uint32_t Offset = uint32_t(std::strtoul(Where.c_str() + 5, nullptr, 16));
    uint64_t Address = 0;
    // Nine characters ending in H are a block's length, so this line describes a block and not a
    // symbol. The conversion stops at the H.
    if (A.size() == 9 && A.back() == 'H') {
      if (B.rfind(".rdata", 0) == 0 || B.rfind(".data", 0) == 0)
        Constants.push_back({Offset, uint32_t(std::strtoul(A.c_str(), nullptr, 16))});
    } else if (!C.empty() && ParseHex(B, Address)) {
      Symbols.push_back({Address, A, C});
      // Constants are listed by offset alone, so the section's address comes from the first
      // symbol: 0x400610 less 0x4f0 is 0x400120, which puts the block at offset 0x5c4 at 0x4006e4.
      if (!HaveBase) SectionBase = Address - Offset, HaveBase = true;
    }
  }
  std::sort(Symbols.begin(), Symbols.end(), [](const Symbol& X, const Symbol& Y) { return X.Address < Y.Address; });
  const auto IsAsm = [](const std::string& Object) {
    return Object.size() > 6 && Object.compare(Object.size() - 6, 6, ".S.obj") == 0;
  };
  std::vector<AsmRoutine> Out;
  for (size_t K = 0; K < Symbols.size(); ++K) {
    const Symbol& S = Symbols[K];
    if (!IsAsm(S.Object) || S.Name.rfind(".L", 0) == 0) continue;
    AsmRoutine R;
    // The map's leading underscore goes, as the name is later compared with the labels in the
    // source.
    R.Name = S.Name[0] == '_' ? S.Name.substr(1) : S.Name;
    // An object taken from a library is written "library:object"; the part after the colon is
    // kept.
    R.Object = S.Object.substr(S.Object.find(':') == std::string::npos ? 0 : S.Object.find(':') + 1);
    R.Start = S.Address;
    // Stays this way for a last routine with no constants behind it, which then covers the rest of
    // the code.
    R.End = UINT64_MAX;
    for (size_t J = K + 1; J < Symbols.size(); ++J) {
      const Symbol& T = Symbols[J];
      if (T.Object == S.Object && T.Name.rfind(".L", 0) == 0) {
        R.Labels.push_back({T.Address, T.Name});
        continue;
      }
      R.End = T.Address;
      break;
    }
    for (const auto& [Offset, Length] : Constants)
      if (HaveBase && SectionBase + Offset > R.Start) R.End = std::min<uint64_t>(R.End, SectionBase + Offset);
    // The routine's own name becomes the first label, so instructions ahead of the first ".L"
    // label have one too. The labels are in address order, which Combine relies on.
    R.Labels.insert(R.Labels.begin(), {R.Start, R.Name});
    Out.push_back(std::move(R));
  }
  return Out;
}

AsmSources AsmSourcesUnder(const std::string& Root) {
  AsmSources S;
  S.Source = [Root](const std::string& FileName) -> std::string {
    std::error_code Ec;
    for (auto It = std::filesystem::recursive_directory_iterator(Root, Ec); !Ec && It != std::filesystem::end(It);
         It.increment(Ec)) {
      // Directories named "build" are not entered, so a file of the same name in there is never
      // the one returned. Elsewhere the first match is taken.
      if (It->is_directory() && It->path().filename() == "build") {
        It.disable_recursion_pending();
        continue;
      }
      if (It->path().filename() == FileName) return std::filesystem::relative(It->path(), Root).string();
    }
    return FileName;
  };
  S.LabelLine = [Root](const std::string& File, const std::string& Label) -> uint32_t {
    std::ifstream In(std::filesystem::path(Root) / File);
    uint32_t N = 0;
    for (std::string L; std::getline(In, L);) {
      ++N;
      const std::string T = Trim(L);
      // The label has to be alone on its line once blanks are trimmed, either plain or wrapped in
      // C_SYMBOL(...).
      if (T == Label + ":" || T == "C_SYMBOL(" + Label + "):") return N;
    }
    return 0;
  };
  return S;
}

// Code must be in address order, since a length is the distance to the next instruction: 0x400155
// followed by 0x400157 gives 2. The last instruction has no successor and is left out, which also
// keeps Decode from reading past the end.
std::vector<Instruction> Combine(const std::vector<Decoded>& Code, const std::map<uint64_t, std::vector<SourceFrame>>& Where,
                                 const std::string& SourceRoot, const std::vector<AsmRoutine>& Asm,
                                 const AsmSources& Sources) {
  std::vector<Instruction> Out;
  std::string Root = SourceRoot;
  // With the slash, a root of "/src/pei" does not match files under "/src/pei2".
  if (!Root.empty() && Root.back() != '/') Root += '/';
  // Looking up a source can walk the whole tree, so it is done once per object.
  std::map<std::string, std::string> AsmFiles;  // object -> source file
  // The instruction itself: its length from the next one, its condition and target.
  const auto Decode = [&Code](size_t K) {
    const Decoded& D = Code[K];
    Instruction I;
    I.Address = D.Address;
    I.Length = uint32_t(Code[K + 1].Address - D.Address);
    I.Mnemonic = D.Mnemonic;
    I.Condition = ConditionOf(D.Mnemonic);
    if (I.Condition) {
      const std::string First = D.Operands.substr(0, D.Operands.find_first_of(" \t"));
      // The operand is cut at its first blank, leaving "0x400174" of "0x400174 <.text+0x54>".
      // Without a plain address there is no target to compare edges with, so the instruction is
      // not kept as a branch.
      if (!ParseHex(First, I.Target)) I.Condition.reset();
    }
    return I;
  };
  for (size_t K = 0; K + 1 < Code.size(); ++K) {
    const Decoded& D = Code[K];
    const auto W = Where.find(D.Address);
    if (W == Where.end() || W->second.empty()) {
      // An assembly routine's instruction: its function, its file, the
      // line of the label in front of it.
      const AsmRoutine* R = nullptr;
      for (const AsmRoutine& A : Asm)
        if (D.Address >= A.Start && D.Address < A.End) R = &A;
      // Neither a source line nor an assembly routine: the instruction is left out, and Measure
      // counts it as unlisted if it ran.
      if (!R) continue;
      Instruction I = Decode(K);
      I.Function = R->Name;
      auto F = AsmFiles.find(R->Object);
      if (F == AsmFiles.end()) {
        // "dispatch_report_ia32.S.obj" becomes "dispatch_report_ia32.S", the name searched for in
        // the source tree.
        const std::string Base = R->Object.substr(0, R->Object.size() - 4);  // less ".obj"
        F = AsmFiles.emplace(R->Object, Sources.Source ? Sources.Source(Base) : Base).first;
      }
      I.File = F->second;
      std::string Label = R->Name;
      // The last label at or before the address wins.
      for (const auto& [At, Name] : R->Labels)
        if (At <= D.Address) Label = Name;
      I.Line = Sources.LabelLine ? Sources.LabelLine(I.File, Label) : 0;
      Out.push_back(std::move(I));
      continue;
    }
    Instruction I = Decode(K);
    // The outermost frame names the function and the innermost gives file and line. Instructions
    // of an inlined helper thus count for the function they were inlined into, while their line
    // points into the helper.
    I.Function = ReadableFunctionName(W->second.back().Function);
    I.File = W->second.front().File;
    if (!Root.empty() && I.File.rfind(Root, 0) == 0) I.File = I.File.substr(Root.size());
    I.Line = W->second.front().Line;
    Out.push_back(std::move(I));
  }
  return Out;
}

std::vector<Instruction> ListImage(const std::string& SymbolFile, uint16_t Machine, const std::string& SourceRoot,
                                   const std::string& MapFile) {
  // 0x8664 is the PE machine number of x64; any other value is disassembled as 32-bit x86.
  const char* Triple = Machine == 0x8664 ? "x86_64-pc-windows" : "i386-pc-windows";
  const std::string Objdump = Tool("PEI_COVERAGE_OBJDUMP", "llvm-objdump");
  const std::string Addr2Line = Tool("PEI_COVERAGE_ADDR2LINE", "addr2line");
  const std::vector<Decoded> Code = ParseDisassembly(
      RunTool(Objdump + " -d --no-show-raw-insn --triple=" + Triple + " " + Quoted(SymbolFile)));
  std::string Addresses;
  char B[32];
  for (const Decoded& D : Code) {
    std::snprintf(B, sizeof B, "0x%llx\n", (unsigned long long)D.Address);
    Addresses += B;
  }
  const auto Where = ParseAddr2Line(RunTool(Addr2Line + " -a -f -i -e " + Quoted(SymbolFile), Addresses));
  std::vector<AsmRoutine> Asm;
  // Without a map there are no routines, and assembly code that has no line information drops out
  // of the listing.
  if (!MapFile.empty()) {
    std::ifstream In(MapFile);
    if (!In) throw std::runtime_error("cannot read the linker map " + MapFile);
    std::stringstream Text;
    Text << In.rdbuf();
    Asm = AsmRoutinesFromMap(Text.str());
  }
  return Combine(Code, Where, SourceRoot, Asm, AsmSourcesUnder(SourceRoot));
}

}  // namespace coverage
