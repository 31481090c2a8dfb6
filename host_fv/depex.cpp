#include "host_fv/depex.h"

#include <cctype>
#include <vector>

#include "host_fv/ppi_names.h"

namespace emu {
namespace {

struct Lexer {
  std::vector<std::string> Tokens;
  size_t At = 0;
  const std::string* Peek() const { return At < Tokens.size() ? &Tokens[At] : nullptr; }
};

std::vector<std::string> Split(const std::string& S) {
  std::vector<std::string> T;
  std::string Cur;
  for (char C : S) {
    if (C == '(' || C == ')' || std::isspace(uint8_t(C))) {
      if (!Cur.empty()) T.push_back(Cur), Cur.clear();
      if (C == '(' || C == ')') T.push_back(std::string(1, C));
    } else {
      Cur += C;
    }
  }
  if (!Cur.empty()) T.push_back(Cur);
  return T;
}

void Or(Lexer& L, Bytes& Out);

void Factor(Lexer& L, Bytes& Out) {
  const std::string* T = L.Peek();
  if (!T) throw DepexError("dependency expression ends where an operand is expected");
  const std::string Word = *T;
  ++L.At;
  if (Word == "NOT") {
    Factor(L, Out);
    Out.push_back(kDepexNot);
  } else if (Word == "(") {
    Or(L, Out);
    if (!L.Peek() || *L.Peek() != ")") throw DepexError("dependency expression: missing ')'");
    ++L.At;
  } else if (Word == "TRUE") {
    Out.push_back(kDepexTrue);
  } else if (Word == "FALSE") {
    Out.push_back(kDepexFalse);
  } else {
    std::optional<Guid> G = ParseGuid(Word);
    if (!G) G = KnownPpiGuid(Word);
    if (!G) throw DepexError("dependency expression: '" + Word + "' is neither a GUID nor a known PPI name");
    Out.push_back(kDepexPush);
    Out.insert(Out.end(), G->begin(), G->end());
  }
}

void And(Lexer& L, Bytes& Out) {
  Factor(L, Out);
  while (L.Peek() && *L.Peek() == "AND") {
    ++L.At;
    Factor(L, Out);
    Out.push_back(kDepexAnd);
  }
}

void Or(Lexer& L, Bytes& Out) {
  And(L, Out);
  while (L.Peek() && *L.Peek() == "OR") {
    ++L.At;
    And(L, Out);
    Out.push_back(kDepexOr);
  }
}

}  // namespace

Bytes CompileDepex(const std::string& Expression) {
  Lexer L{Split(Expression)};
  Bytes Out;
  Or(L, Out);
  if (L.Peek()) throw DepexError("dependency expression: unexpected '" + *L.Peek() + "'");
  Out.push_back(kDepexEnd);
  return Out;
}

DepexResult EvaluateDepex(const uint8_t* P, size_t N, const std::function<bool(const Guid&)>& Installed,
                          std::string* Problem) {
  std::vector<bool> Stack;
  auto Bad = [&](size_t At, const std::string& What) {
    if (Problem) *Problem = "dependency expression byte " + std::to_string(At) + ": " + What;
    return DepexResult::Malformed;
  };
  for (size_t At = 0; At < N;) {
    const uint8_t Op = P[At];
    switch (Op) {
      case kDepexBefore:
      case kDepexAfter:
        return Bad(At, "BEFORE/AFTER ordering is not supported");
      case kDepexPush:
        if (At + 17 > N) return Bad(At, "PUSH without a whole GUID");
        Stack.push_back(Installed(GuidAt(P + At + 1)));
        At += 17;
        continue;
      case kDepexAnd:
      case kDepexOr: {
        if (Stack.size() < 2) return Bad(At, Op == kDepexAnd ? "AND needs two operands" : "OR needs two operands");
        const bool B = Stack.back();
        Stack.pop_back();
        const bool A = Stack.back();
        Stack.back() = Op == kDepexAnd ? (A && B) : (A || B);
        break;
      }
      case kDepexNot:
        if (Stack.empty()) return Bad(At, "NOT needs an operand");
        Stack.back() = !Stack.back();
        break;
      case kDepexTrue: Stack.push_back(true); break;
      case kDepexFalse: Stack.push_back(false); break;
      case kDepexEnd:
        if (Stack.size() != 1) return Bad(At, "END with " + std::to_string(Stack.size()) + " values on the stack, not 1");
        return Stack.back() ? DepexResult::Satisfied : DepexResult::NotSatisfied;
      default:
        return Bad(At, "unknown opcode " + std::to_string(Op));
    }
    ++At;
  }
  return Bad(N, "no END");
}

std::string DescribeDepex(const uint8_t* P, size_t N) {
  static const char* const Names[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END"};
  std::string S;
  for (size_t At = 0; At < N;) {
    if (!S.empty()) S += ' ';
    const uint8_t Op = P[At];
    if (Op > kDepexEnd) return S + "?";
    S += Names[Op];
    if ((Op == kDepexPush || Op == kDepexBefore || Op == kDepexAfter) && At + 17 <= N) {
      S += ' ' + PpiName(GuidAt(P + At + 1));
      At += 17;
    } else {
      ++At;
    }
  }
  return S;
}

}  // namespace emu
