// The reviewed list of conditional branches that no input can take one of
// their ways, and its check against a measured image.
//
// An entry names a branch by what survives unrelated changes: the source
// file, the function, the text of the source line (whitespace collapsed)
// and the flag test, with the way that cannot happen said as the test's
// value ("never-e": the equal test never holds there), so that a compiler
// that turns je into jne keeps the entry right. Several branches with the
// same key count in address order (#2, #3). A branch without a source line
// has the text "(no line)".
//
//   # a comment
//   branch pei_support/hob.h never-e FindGuidHobIa32<>
//     line: if (H == nullptr) return nullptr;
//     why: every caller hands in the list it has just been given
//
// An entry holds for the images of every width unless a "width:" line
// names one (ia32 or x64): the compilers of the two widths may keep a test
// on one and fold it on the other, or one width's types may make a way
// possible that the other's cannot take.
//
// The check fails for a branch not seen both ways and not listed, and for
// an entry that no longer fits: no such branch, a branch now seen both ways,
// a branch never reached (its possible way needs a test), or one seen going
// the way its entry calls impossible.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "coverage/branch_coverage.h"

namespace coverage {

struct OneWayEntry {
  std::string File, Function, Line, Family;
  bool NeverTrue = true;  // never-<family>; false: always-<family>
  uint32_t Ordinal = 1;
  std::string Why;
  std::string Width;      // "ia32" or "x64"; empty: every width
  uint32_t At = 0;        // line of the entry in the list file
};

// Parses the list; on a malformed entry returns false with a message that
// names the line.
bool ParseOneWayList(const std::string& Text, std::vector<OneWayEntry>& Entries, std::string& Error);

// The text of a source line (for keys): File relative to the source root.
using SourceLines = std::function<std::string(const std::string& File, uint32_t Line)>;
// Whitespace runs made one space, ends trimmed.
std::string CollapseSpaces(const std::string& S);

struct CheckResult {
  // Branches not seen both ways and not listed, each with the entry that
  // would list it (to be given a reason, or better a test).
  std::vector<std::pair<BranchState, std::string>> Unexplained;
  // Listed branches seen one way, as their entries say.
  std::vector<std::pair<BranchState, OneWayEntry>> Explained;
  // Entries that no longer fit, each with the reason.
  std::vector<std::pair<OneWayEntry, std::string>> Stale;
};

// The width name of an image's machine: "ia32" or "x64".
std::string WidthOfMachine(uint16_t Machine);

// Checks the branches of one image, of width Width, against the entries
// that hold for it. Entries that match no branch of this image are left to
// the caller, who checks all images: the indices of the entries used are
// added to Used.
CheckResult CheckOneWay(const std::vector<BranchState>& Branches, const std::vector<OneWayEntry>& Entries,
                        const SourceLines& Lines, std::vector<bool>& Used, const std::string& Width = "ia32");

// The entry text that would list a branch; Ordinal 0 when its key is its own.
std::string EntryFor(const BranchState& B, const std::string& LineText, uint32_t Ordinal);

}  // namespace coverage
