// The report's parts on small fixtures: the disassembler's and addr2line's
// output read back, branch ways from edges, and the one-way list's check.
#include <gtest/gtest.h>

#include "coverage/branch_coverage.h"
#include "coverage/image_listing.h"
#include "coverage/one_way_list.h"

namespace coverage {
namespace {

TEST(Listing, DisassemblyAndAddr2LineReadBack) {
  const auto D = ParseDisassembly(
      "\nfile.debug:\tfile format coff-i386\n\nDisassembly of section .text:\n\n00400120 <.text>:\n"
      "  400120:      \tpushl\t%esi\n"
      "  400155:      \tjs\t0x400174 <.text+0x54>\n"
      "  400157:      \trep\t\tmovsb\t(%esi), %es:(%edi)\n"
      "  40076d:      \t<unknown>\n");
  ASSERT_EQ(4u, D.size());
  EXPECT_EQ(0x400155u, D[1].Address);
  EXPECT_EQ("js", D[1].Mnemonic);
  EXPECT_EQ("0x400174 <.text+0x54>", D[1].Operands);
  EXPECT_EQ("rep", D[2].Mnemonic);

  const auto W = ParseAddr2Line(
      "0x00400155\nTable\n/src/pei_support/gateway.cpp:9\nStatusCodeDispatchEntry\n/src/entry.cpp:30 (discriminator 2)\n"
      "0x00400157\nPcdServiceEntry\n/src/entry.cpp:?\n"
      "0x004006f4\n??\n??:0\n");
  ASSERT_EQ(2u, W.at(0x400155).size());
  EXPECT_EQ("/src/pei_support/gateway.cpp", W.at(0x400155)[0].File);
  EXPECT_EQ(30u, W.at(0x400155)[1].Line);
  ASSERT_EQ(1u, W.at(0x400157).size());  // code without a line is still code
  EXPECT_EQ(0u, W.at(0x400157)[0].Line);
  EXPECT_TRUE(W.at(0x4006f4).empty());   // constants in the code section

  // Innermost line, outermost function, root cut; no line: not code.
  const auto L = Combine(D, W, "/src");
  ASSERT_EQ(2u, L.size());
  EXPECT_EQ("pei_support/gateway.cpp", L[0].File);
  EXPECT_EQ(9u, L[0].Line);
  EXPECT_EQ("StatusCodeDispatchEntry", L[0].Function);
  EXPECT_EQ(2u, L[0].Length);
  ASSERT_TRUE(L[0].Condition);
  EXPECT_EQ("s", L[0].Condition->Family);
  EXPECT_EQ(0x400174u, L[0].Target);
}

// An X64 image's addresses fill the column: its lines start with the
// address itself, and the header lines around them are no instructions.
TEST(Listing, X64DisassemblyReadsAddressesThatFillTheColumn) {
  const auto D = ParseDisassembly(
      "\nfile.debug:\tfile format coff-x86-64\n\nDisassembly of section .text:\n\n0000000140000130 <.text>:\n"
      "140000130:     \tpushq\t%r14\n"
      "14000013a:     \tjne\t0x1400001f2 <.text+0xc2>\n"
      "  4001f0:      \tretq\n");
  ASSERT_EQ(3u, D.size());
  EXPECT_EQ(0x140000130u, D[0].Address);
  EXPECT_EQ("pushq", D[0].Mnemonic);
  EXPECT_EQ(0x14000013Au, D[1].Address);
  EXPECT_EQ("jne", D[1].Mnemonic);
  EXPECT_EQ("0x1400001f2 <.text+0xc2>", D[1].Operands);
  EXPECT_EQ(0x4001F0u, D[2].Address);
}

TEST(Listing, AssemblyRoutinesFromTheLinkerMap) {
  const std::string Map =
      " 0001:00000000 000004e0H .text                   CODE\n"
      " 0001:000005c4 00000044H .rdata                  CODE\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n"
      " 0001:00000000       _Entry                     0000000000400120     m.debug.lto.obj\n"
      " 0001:000004f0       _WalkIa32                  0000000000400610     lib:walk_ia32.S.obj\n"
      " Static symbols\n"
      " 0001:00000502       .Lstep                     0000000000400622     lib:walk_ia32.S.obj\n"
      " 0001:00000517       .Ldone                     0000000000400637     lib:walk_ia32.S.obj\n";
  const auto R = AsmRoutinesFromMap(Map);
  ASSERT_EQ(1u, R.size());
  EXPECT_EQ("WalkIa32", R[0].Name);
  EXPECT_EQ("walk_ia32.S.obj", R[0].Object);
  EXPECT_EQ(0x400610u, R[0].Start);
  EXPECT_EQ(0x4006E4u, R[0].End);  // the constants behind it
  ASSERT_EQ(3u, R[0].Labels.size());

  // Its instructions take the line of the label in front of them; bytes
  // without a line outside it are still no code.
  const std::vector<Decoded> Code = {{0x400610, "testl", "%edx, %edx"}, {0x400612, "je", "0x400637 <x>"},
                                     {0x400622, "addl", "%ecx, %edx"}, {0x400624, "jne", "0x400622 <x>"},
                                     {0x400626, "retl", ""}, {0x4006E4, "addb", "%al, (%eax)"},
                                     {0x4006E6, "addb", "%al, (%eax)"}};
  AsmSources Sources;
  Sources.Source = [](const std::string& F) { return "m/" + F; };
  Sources.LabelLine = [](const std::string&, const std::string& Label) { return Label == ".Lstep" ? 30u : 20u; };
  const auto L = Combine(Code, {}, "/src", R, Sources);
  ASSERT_EQ(5u, L.size());
  EXPECT_EQ("m/walk_ia32.S", L[1].File);
  EXPECT_EQ("WalkIa32", L[1].Function);
  EXPECT_EQ(20u, L[1].Line);
  ASSERT_TRUE(L[3].Condition);
  EXPECT_EQ(30u, L[3].Line);
  EXPECT_EQ(0x400622u, L[3].Target);
}

TEST(Listing, FunctionNamesAndConditions) {
  const std::pair<const char*, const char*> Names[] = {
      {"StatusCodeDispatchEntry", "StatusCodeDispatchEntry"},
      {"?InstallPpi@@YAIPBUEFI_PEI_PPI_DESCRIPTOR@@@Z", "InstallPpi"},
      {"?ReinstallServices@?A0xE1D8752C@@YAIXZ", "ReinstallServices"},
      {"?Find@Db@Pcd@@YAIXZ", "Pcd::Db::Find"},
      {"??$FindGuidHobIa32@$2UGUID_WORDS@@3I0OHABEFIM@@@YAPAEPBXPAI@Z", "FindGuidHobIa32<>"},
  };
  for (const auto& [Mangled, Readable] : Names) EXPECT_EQ(Readable, ReadableFunctionName(Mangled)) << Mangled;

  struct Case {
    const char* Mnemonic;
    const char* Family;
    bool TakenWhen;
  };
  for (const Case& C : {Case{"je", "e", true}, Case{"jne", "e", false}, Case{"ja", "be", false},
                        Case{"jae", "b", false}, Case{"jg", "le", false}, Case{"jecxz", "cxz", true},
                        Case{"jrcxz", "cxz", true}, Case{"loop", "loop", true}}) {
    const auto B = ConditionOf(C.Mnemonic);
    ASSERT_TRUE(B) << C.Mnemonic;
    EXPECT_EQ(C.Family, B->Family) << C.Mnemonic;
    EXPECT_EQ(C.TakenWhen, B->TakenWhen) << C.Mnemonic;
  }
  for (const char* M : {"jmp", "call", "cmove", "sete", "ret"}) EXPECT_FALSE(ConditionOf(M)) << M;
}

// A function "F" of three branches at link address 0x400000 + RVA:
//   0x400010 je 0x400020 (line 5)   0x400012 jne 0x400020 (line 6)   0x400014 jb 0x400016 (line 7)
std::vector<Instruction> Fixture() {
  auto I = [](uint64_t A, const char* M, uint64_t Target, uint32_t Line) {
    Instruction R;
    R.Address = A;
    R.Length = 2;
    R.Mnemonic = M;
    R.Condition = ConditionOf(M);
    R.Target = Target;
    R.Function = "F";
    R.File = "m/f.cpp";
    R.Line = Line;
    return R;
  };
  return {I(0x400010, "je", 0x400020, 5), I(0x400012, "jne", 0x400020, 6), I(0x400014, "jb", 0x400016, 7),
          I(0x400020, "ret", 0, 8)};
}

TEST(Measure, WaysFromEdges) {
  const std::set<uint64_t> Edges = {PackEdge(kEntered, 0x10), PackEdge(0x10, 0x12), PackEdge(0x10, 0x20),
                                    PackEdge(0x12, 0x20), PackEdge(0x20, 0x21), PackEdge(0x30, 0x31)};
  const ImageCoverage C = Measure(Fixture(), 0x400000, Edges);
  ASSERT_EQ(3u, C.Branches.size());
  EXPECT_TRUE(C.Branches[0].Both());
  EXPECT_TRUE(C.Branches[1].Ways.Taken);
  EXPECT_FALSE(C.Branches[1].Ways.FellThrough);
  EXPECT_TRUE(C.Branches[1].SeenFalse());  // jne taken: the equal test was false
  EXPECT_FALSE(C.Branches[1].SeenTrue());
  // A branch to the next instruction goes both ways once it runs; this one never ran.
  EXPECT_TRUE(C.Branches[2].Never());
  EXPECT_EQ(3u, C.Total.Executed);  // 0x10, 0x12, 0x20
  EXPECT_EQ(4u, C.Total.Instructions);
  EXPECT_EQ(1u, C.Total.BothWays);
  EXPECT_EQ(1u, C.Total.OneWay);
  EXPECT_EQ(1u, C.Total.Never);
  // 0x21 lies inside the ret at 0x20 (out of step); 0x31 in no listed instruction.
  EXPECT_EQ(std::vector<uint64_t>{0x400021}, C.UnknownStarts);
  EXPECT_EQ(1u, C.Unlisted);
}

std::string LineText(const std::string&, uint32_t Line) {
  switch (Line) {
    case 5: return "  if (A == B)   return 1;";
    case 6: return "if (A == B) return 1;";  // the same text as line 5
    case 0: return "";                        // no line
    default: return "while (N < Limit)";
  }
}

TEST(OneWay, ParsesEntriesAndRefusesMalformedOnes) {
  std::vector<OneWayEntry> E;
  std::string Error;
  ASSERT_TRUE(ParseOneWayList("# comment\n\nbranch m/f.cpp never-e#2 F<>  \n  line:  if (A == B)\treturn 1;\n"
                              "  why: B is never A here\nbranch m/g.cpp always-b G\n  line: x\n  why: y\n",
                              E, Error))
      << Error;
  ASSERT_EQ(2u, E.size());
  EXPECT_EQ("m/f.cpp", E[0].File);
  EXPECT_EQ("F<>", E[0].Function);
  EXPECT_EQ("if (A == B) return 1;", E[0].Line);
  EXPECT_EQ("e", E[0].Family);
  EXPECT_TRUE(E[0].NeverTrue);
  EXPECT_EQ(2u, E[0].Ordinal);
  EXPECT_EQ("B is never A here", E[0].Why);
  EXPECT_FALSE(E[1].NeverTrue);
  EXPECT_EQ(6u, E[1].At);

  for (const char* Bad : {"branch m/f.cpp sometimes-e F\n line: x\n why: y\n", "branch m/f.cpp never-e\n",
                          "branch m/f.cpp never-e F\n why: y\n", "branch m/f.cpp never-e#0 F\n line: x\n why: y\n",
                          "branch m/f.cpp never-e F\n line: x\n why: y\n width: arm\n", "line: x\n", "stray\n"}) {
    std::vector<OneWayEntry> R;
    EXPECT_FALSE(ParseOneWayList(Bad, R, Error)) << Bad;
  }
}

TEST(OneWay, EntriesExplainOrGoStale) {
  // je at line 5 only fell through (equal never true); jne at line 6 (same
  // text) only taken (equal never true); jb at line 7 never ran.
  const std::set<uint64_t> Edges = {PackEdge(0x10, 0x12), PackEdge(0x12, 0x20)};
  const ImageCoverage C = Measure(Fixture(), 0x400000, Edges);
  auto Check = [&](const std::string& List) {
    std::vector<OneWayEntry> E;
    std::string Error;
    EXPECT_TRUE(ParseOneWayList(List, E, Error)) << Error;
    std::vector<bool> Used(E.size());
    CheckResult R = CheckOneWay(C.Branches, E, LineText, Used);
    for (size_t K = 0; K < Used.size(); ++K)
      if (!Used[K]) R.Stale.push_back({E[K], "no such branch"});
    return R;
  };
  const std::string Both = "  line: if (A == B) return 1;\n  why: A and B differ by construction\n";

  // Nothing listed: both one-way branches and the unreached one, with the
  // entries that would list them (the same key twice: numbered).
  CheckResult R = Check("");
  ASSERT_EQ(3u, R.Unexplained.size());
  EXPECT_EQ("branch m/f.cpp never-e#1 F\n  line: if (A == B) return 1;\n  why: ", R.Unexplained[0].second);
  EXPECT_EQ("branch m/f.cpp never-e#2 F\n  line: if (A == B) return 1;\n  why: ", R.Unexplained[1].second);

  // Whichever way the compiler wrote them, "equal never holds" fits both.
  R = Check("branch m/f.cpp never-e#1 F\n" + Both + "branch m/f.cpp never-e#2 F\n" + Both);
  EXPECT_EQ(2u, R.Explained.size());
  EXPECT_TRUE(R.Stale.empty());
  ASSERT_EQ(1u, R.Unexplained.size());
  EXPECT_EQ(0x400014u, R.Unexplained[0].first.At.Address);

  struct StaleCase {
    const char* Name;
    std::string List;
    const char* Why;
  };
  for (const StaleCase& S : {
           StaleCase{"the impossible way was seen", "branch m/f.cpp always-e#1 F\n" + Both, "impossible"},
           StaleCase{"never reached", "branch m/f.cpp never-b F\n  line: while (N < Limit)\n  why: x\n", "never reached"},
           StaleCase{"line text changed", "branch m/f.cpp never-e#1 F\n  line: if (A != B) return 1;\n  why: x\n",
                     "no such branch"},
           StaleCase{"other function", "branch m/f.cpp never-e#1 G\n" + Both, "no such branch"},
           StaleCase{"number past the branches", "branch m/f.cpp never-e#3 F\n" + Both, "no such branch"},
       }) {
    R = Check(S.List);
    ASSERT_EQ(1u, R.Stale.size()) << S.Name;
    EXPECT_NE(std::string::npos, R.Stale[0].second.find(S.Why)) << S.Name << ": " << R.Stale[0].second;
  }

  // A branch without a line is listed by "(no line)".
  std::vector<Instruction> NoLine = Fixture();
  NoLine[0].Line = 0;
  const ImageCoverage Lineless = Measure(NoLine, 0x400000, {PackEdge(0x10, 0x12)});
  {
    std::vector<OneWayEntry> E;
    std::string Error;
    ASSERT_TRUE(ParseOneWayList("branch m/f.cpp never-e F\n  line: (no line)\n  why: x\n", E, Error)) << Error;
    std::vector<bool> Used(1);
    EXPECT_EQ(1u, CheckOneWay(Lineless.Branches, E, LineText, Used).Explained.size());
  }

  // An entry that names a width holds for that width's images only: the
  // other's branch of the same key stays unexplained, and the entry unused.
  for (const char* Width : {"ia32", "x64"}) {
    SCOPED_TRACE(Width);
    std::vector<OneWayEntry> E;
    std::string Error;
    ASSERT_TRUE(ParseOneWayList("branch m/f.cpp never-e#1 F\n" + Both + "  width: x64\n", E, Error)) << Error;
    EXPECT_EQ("x64", E[0].Width);
    std::vector<bool> Used(1);
    const CheckResult W = CheckOneWay(C.Branches, E, LineText, Used, Width);
    const bool Holds = std::string(Width) == "x64";
    EXPECT_EQ(Holds ? 1u : 0u, W.Explained.size());
    EXPECT_EQ(Holds ? 2u : 3u, W.Unexplained.size());
    EXPECT_EQ(Holds, bool(Used[0]));
  }
  EXPECT_EQ("x64", WidthOfMachine(0x8664));
  EXPECT_EQ("ia32", WidthOfMachine(0x14C));

  // A listed branch that tests now take both ways must leave the list.
  const ImageCoverage Full = Measure(Fixture(), 0x400000, {PackEdge(0x10, 0x12), PackEdge(0x10, 0x20)});
  std::vector<OneWayEntry> E;
  std::string Error;
  ASSERT_TRUE(ParseOneWayList("branch m/f.cpp never-e#1 F\n" + Both, E, Error));
  std::vector<bool> Used(1);
  R = CheckOneWay(Full.Branches, E, LineText, Used);
  ASSERT_EQ(1u, R.Stale.size());
  EXPECT_NE(std::string::npos, R.Stale[0].second.find("both ways"));
}

}  // namespace
}  // namespace coverage
