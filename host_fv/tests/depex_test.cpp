#include "host_fv/depex.h"

#include <gtest/gtest.h>

#include <set>

#include "host_fv/ppi_names.h"

namespace emu {
namespace {

const Guid kX = *ParseGuid("0A0A0A0A-0000-4000-8000-000000000001");
const Guid kY = *ParseGuid("0B0B0B0B-0000-4000-8000-000000000002");

TEST(Depex, ExpressionsEvaluateAgainstTheInstalledPpis) {
  const std::string X = GuidText(kX), Y = GuidText(kY);
  struct Case {
    std::string Expression;
    std::set<Guid> Installed;
    DepexResult Expected;
  };
  const Case Cases[] = {
      {X, {kX}, DepexResult::Satisfied},
      {X, {}, DepexResult::NotSatisfied},
      {X + " AND " + Y, {kX}, DepexResult::NotSatisfied},
      {X + " AND " + Y, {kX, kY}, DepexResult::Satisfied},
      {X + " OR " + Y, {kY}, DepexResult::Satisfied},
      {"NOT " + X, {}, DepexResult::Satisfied},
      {"NOT " + X, {kX}, DepexResult::NotSatisfied},
      {"TRUE", {}, DepexResult::Satisfied},
      {"FALSE OR TRUE", {}, DepexResult::Satisfied},
      // AND binds tighter than OR; parentheses override.
      {"TRUE OR " + X + " AND " + Y, {}, DepexResult::Satisfied},
      {"(TRUE OR " + X + ") AND " + Y, {}, DepexResult::NotSatisfied},
      {"EFI_PEI_PCD_PPI", {*KnownPpiGuid("EFI_PEI_PCD_PPI")}, DepexResult::Satisfied},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expression);
    const Bytes P = CompileDepex(C.Expression);
    EXPECT_EQ(P.back(), kDepexEnd);
    std::string Problem;
    EXPECT_EQ(EvaluateDepex(P.data(), P.size(), [&](const Guid& G) { return C.Installed.count(G) > 0; }, &Problem),
              C.Expected)
        << Problem;
  }
}

TEST(Depex, MalformedProgramsAreReported) {
  const Bytes Push = CompileDepex(GuidText(kX));
  struct Case {
    const char* Name;
    Bytes Program;
    const char* Message;
  };
  const Case Cases[] = {
      {"no END", Bytes{kDepexTrue}, "no END"},
      {"AND of one", Bytes{kDepexTrue, kDepexAnd, kDepexEnd}, "AND needs two"},
      {"NOT of nothing", Bytes{kDepexNot, kDepexEnd}, "NOT needs"},
      {"two values at END", Bytes{kDepexTrue, kDepexTrue, kDepexEnd}, "2 values"},
      {"PUSH cut short", Bytes(Push.begin(), Push.begin() + 9), "whole GUID"},
      {"BEFORE", Bytes{kDepexBefore}, "BEFORE/AFTER"},
      {"unknown opcode", Bytes{0x42}, "unknown opcode"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Problem;
    EXPECT_EQ(EvaluateDepex(C.Program.data(), C.Program.size(), [](const Guid&) { return true; }, &Problem),
              DepexResult::Malformed);
    EXPECT_NE(Problem.find(C.Message), std::string::npos) << Problem;
  }
  for (const char* Bad : {"", "AND", "NOT_A_PPI", "( TRUE", "TRUE TRUE"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(CompileDepex(Bad), DepexError);
  }
}

}  // namespace
}  // namespace emu
