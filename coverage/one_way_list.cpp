/*
 * Reads the hand-kept list of conditional branches that can go only one way and holds it against
 * the measured branches. ParseOneWayList turns the text into entries; CheckOneWay finds each
 * entry's branch by file, function, source line text and flag test, so entries survive shifted
 * line numbers. EntryFor writes a missing entry in the form the parser reads. Line texts have
 * their spaces collapsed on both sides, so reindenting the source breaks no match. Used is filled
 * across several checks, and the caller reports what stays unmarked.
 */
#include "coverage/one_way_list.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <tuple>

namespace coverage {
namespace {

std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && std::isspace(static_cast<unsigned char>(S[B]))) ++B;
  while (E > B && std::isspace(static_cast<unsigned char>(S[E - 1]))) --E;
  return S.substr(B, E - B);
}

// Stands in for an empty line text in the key, so that a branch without a source line can still be
// listed, with "line: (no line)".
constexpr const char* kNoLine = "(no line)";

using Key = std::tuple<std::string, std::string, std::string, std::string>;  // file, function, line, family

}  // namespace

std::string CollapseSpaces(const std::string& S) {
  std::string R;
  bool Space = false;
  for (char C : Trim(S)) {
    if (std::isspace(static_cast<unsigned char>(C))) {
      Space = true;
      continue;
    }
    if (Space && !R.empty()) R += ' ';
    Space = false;
    R += C;
  }
  return R;
}

// Entries are appended as their "branch" line is read and filled in by the lines after it; on
// failure, those read so far stay in Entries.
bool ParseOneWayList(const std::string& Text, std::vector<OneWayEntry>& Entries, std::string& Error) {
  std::istringstream In(Text);
  std::string Raw;
  uint32_t N = 0;
  OneWayEntry* Open = nullptr;
  auto Bad = [&](const std::string& What) {
    Error = "line " + std::to_string(N) + ": " + What;
    return false;
  };
  auto Close = [&]() {
    if (!Open) return true;
    if (Open->Line.empty() || Open->Why.empty()) {
      // Points the error at the entry's "branch" line, not at the line where its end was noticed.
      N = Open->At;
      return Bad("the entry needs a \"line:\" and a \"why:\"");
    }
    Open = nullptr;
    return true;
  };
  while (std::getline(In, Raw)) {
    ++N;
    const std::string L = Trim(Raw);
    if (L.empty() || L[0] == '#') continue;
    if (L.rfind("branch ", 0) == 0) {
      if (!Close()) return false;
      std::istringstream F(L.substr(7));
      OneWayEntry E;
      E.At = N;
      std::string Way;
      F >> E.File >> Way;
      // The function is the rest of the line and may contain spaces; the file name may not.
      std::getline(F, E.Function);
      E.Function = Trim(E.Function);
      if (E.File.empty() || Way.empty() || E.Function.empty())
        return Bad("expected: branch FILE never-TEST[#N] FUNCTION (or always-TEST)");
      if (const size_t H = Way.find('#'); H != std::string::npos) {
        // "never-e#2" gives family "e" and ordinal 2. Text without digits after # reads as 0 and
        // is refused too; CheckOneWay subtracts 1 from the ordinal.
        E.Ordinal = uint32_t(std::strtoul(Way.c_str() + H + 1, nullptr, 10));
        if (E.Ordinal == 0) return Bad("the number after # counts from 1");
        Way = Way.substr(0, H);
      }
      if (Way.rfind("never-", 0) == 0) {
        E.NeverTrue = true;
        E.Family = Way.substr(6);
      } else if (Way.rfind("always-", 0) == 0) {
        E.NeverTrue = false;
        E.Family = Way.substr(7);
      } else {
        return Bad("the way is never-TEST or always-TEST, not \"" + Way + "\"");
      }
      if (E.Family.empty()) return Bad("no flag test after never-/always-");
      Entries.push_back(E);
      // Points into the vector, so it is set anew after each push_back, which may move the
      // entries.
      Open = &Entries.back();
    } else if (L.rfind("line:", 0) == 0 && Open) {
      Open->Line = CollapseSpaces(L.substr(5));
    } else if (L.rfind("why:", 0) == 0 && Open) {
      Open->Why = Trim(L.substr(4));
    } else if (L.rfind("width:", 0) == 0 && Open) {
      Open->Width = Trim(L.substr(6));
      if (Open->Width != "ia32" && Open->Width != "x64") return Bad("the width is ia32 or x64, not \"" + Open->Width + "\"");
    } else {
      return Bad("expected \"branch\", \"line:\", \"why:\" or \"width:\"");
    }
  }
  return Close();
}

// The "why:" is left blank on purpose: the parser refuses the entry until a reason is written.
std::string EntryFor(const BranchState& B, const std::string& LineText, uint32_t Ordinal) {
  // The way not seen is the impossible one.
  const std::string Way = (B.SeenTrue() ? "always-" : "never-") + B.At.Condition->Family;
  std::string S = "branch " + B.At.File + " " + Way + (Ordinal > 0 ? "#" + std::to_string(Ordinal) : "") + " " +
                  B.At.Function + "\n  line: " + LineText + "\n  why: ";
  return S;
}

std::string WidthOfMachine(uint16_t Machine) { return Machine == 0x8664 ? "x64" : "ia32"; }

CheckResult CheckOneWay(const std::vector<BranchState>& Branches, const std::vector<OneWayEntry>& Entries,
                        const SourceLines& Lines, std::vector<bool>& Used, const std::string& Width) {
  CheckResult R;
  std::map<Key, std::vector<size_t>> ByKey;  // branch indices in address order
  std::vector<std::string> Text(Branches.size());
  for (size_t K = 0; K < Branches.size(); ++K) {
    const Instruction& I = Branches[K].At;
    // Code the compiler gave no line (line 0), or a line past the file's end.
    Text[K] = CollapseSpaces(Lines(I.File, I.Line));
    if (Text[K].empty()) Text[K] = kNoLine;
    ByKey[{I.File, I.Function, Text[K], I.Condition->Family}].push_back(K);
  }
  std::vector<int> EntryOf(Branches.size(), -1);
  for (size_t E = 0; E < Entries.size(); ++E) {
    const OneWayEntry& En = Entries[E];
    if (!En.Width.empty() && En.Width != Width) continue;
    const auto It = ByKey.find({En.File, En.Function, En.Line, En.Family});
    if (It == ByKey.end() || En.Ordinal > It->second.size()) continue;
    // Marked before the verdict, so an entry found stale below is not reported again as fitting no
    // branch. An entry skipped above for its width or ordinal stays unmarked.
    Used[E] = true;
    const size_t K = It->second[En.Ordinal - 1];
    const BranchState& B = Branches[K];
    // Set for stale entries too, which keeps their branches out of Unexplained.
    EntryOf[K] = int(E);
    if (B.Both())
      R.Stale.push_back({En, "the branch is now seen both ways: remove the entry"});
    else if (B.Never())
      R.Stale.push_back({En, "the branch is never reached: the way it can go needs a test"});
    else if (En.NeverTrue ? B.SeenTrue() : B.SeenFalse())
      R.Stale.push_back({En, "the branch went the way the entry calls impossible"});
    else
      R.Explained.push_back({B, En});
  }
  for (size_t K = 0; K < Branches.size(); ++K) {
    if (Branches[K].Both() || EntryOf[K] >= 0) continue;
    const Instruction& I = Branches[K].At;
    const auto& Same = ByKey[{I.File, I.Function, Text[K], I.Condition->Family}];
    // With Same holding indices 4 and 9, K = 9 gives ordinal 2 and "#2" in the entry; a branch
    // alone under its key passes 0 and gets no number.
    const uint32_t Ordinal = uint32_t(std::find(Same.begin(), Same.end(), K) - Same.begin()) + 1;
    R.Unexplained.push_back({Branches[K], EntryFor(Branches[K], Text[K], Same.size() > 1 ? Ordinal : 0)});
  }
  return R;
}

}  // namespace coverage
