#include "tools/pe_frame_base/code_map.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace frame_base {
namespace {

struct Contribution {
  unsigned Section;
  uint64_t Begin, End;  // offsets in the section
};

// "SSSS:OOOOOOOO", a section number and an offset in it.
bool ReadPlace(const std::string& Word, unsigned* Section, uint64_t* Offset) {
  unsigned long long O = 0;
  unsigned S = 0;
  char Tail = 0;
  if (std::sscanf(Word.c_str(), "%x:%llx%c", &S, &O, &Tail) != 2) return false;
  *Section = S;
  *Offset = O;
  return true;
}

bool ReadHex(const std::string& Word, uint64_t* Value) {
  unsigned long long V = 0;
  char Tail = 0;
  if (Word.empty() || std::sscanf(Word.c_str(), "%llx%c", &V, &Tail) != 1) return false;
  *Value = V;
  return true;
}

}  // namespace

std::vector<CodeSymbol> ReadCodeSymbols(std::string_view Map) {
  std::vector<Contribution> Code;
  struct Placed {
    CodeSymbol Symbol;
    unsigned Section;
    uint64_t Offset;
  };
  std::vector<Placed> Symbols;
  std::istringstream In{std::string(Map)};
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Words(Line);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) W.push_back(Word);
    unsigned Section = 0;
    uint64_t Offset = 0, Value = 0;
    if (W.size() < 4 || !ReadPlace(W[0], &Section, &Offset)) continue;
    // A contribution: place, length ("0000001fH"), name, class.
    if (W.size() == 4 && W[1].size() > 1 && W[1].back() == 'H' && ReadHex(W[1].substr(0, W[1].size() - 1), &Value)) {
      if (W[3] == "CODE" && W[2].rfind(".text", 0) == 0 && (W[2].size() == 5 || W[2][5] == '$'))
        Code.push_back({Section, Offset, Offset + Value});
      continue;
    }
    // A symbol: place, name, Rva+Base, object.
    if (ReadHex(W[2], &Value) && W[1].rfind(".L", 0) != 0) Symbols.push_back({{W[1], Value, 0}, Section, Offset});
  }
  std::vector<CodeSymbol> Out;
  for (const Placed& P : Symbols)
    for (size_t C = 0; C < Code.size(); ++C)
      if (P.Section == Code[C].Section && P.Offset >= Code[C].Begin && P.Offset < Code[C].End) {
        Out.push_back({P.Symbol.Name, P.Symbol.Address, unsigned(C)});
        break;
      }
  std::stable_sort(Out.begin(), Out.end(), [](const CodeSymbol& A, const CodeSymbol& B) { return A.Address < B.Address; });
  return Out;
}

std::vector<UndescribedCode> WithoutCallFrames(const std::vector<CodeSymbol>& Symbols,
                                               const std::vector<FrameDescription>& Frames) {
  std::vector<UndescribedCode> Out;
  bool Open = false;  // the last symbol was one no FDE covers
  for (const CodeSymbol& S : Symbols) {
    bool Covered = false;
    for (const FrameDescription& F : Frames) Covered |= S.Address >= F.Begin && S.Address < F.End;
    if (Covered) {
      Open = false;
    } else if (Open && Out.back().Last.Contribution == S.Contribution) {
      Out.back().Last = S;
      ++Out.back().Symbols;
    } else {
      Out.push_back({S, S, 1});
      Open = true;
    }
  }
  return Out;
}

}  // namespace frame_base
