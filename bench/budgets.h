// The budgets of the two images, checked on the figures of a suite run.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_suite.h"

namespace bench {

struct BudgetLine {
  std::string What;
  std::string Figure;    // as measured, with its unit
  std::string Limit;
  bool Ok = false;
  std::string Note;      // what the figure was taken from
  std::string Best;      // the best figure reached so far, with its unit
  bool Enforced = true;  // false: shown for information, never fails the check
};

// A budget: the limit the check enforces, about 5 % above the figure it was
// set at (at least 64 bytes for an image), and never above the ceiling that
// keeps the modules ahead of a second implementation of the same PPIs; and
// the best figure reached so far, shown beside it for information.
struct Budget {
  uint64_t Limit;
  uint64_t Best;
};

// Every budget of one width's images.
struct WidthBudgets {
  Budget PcdImage, StatusCodeImage;
  uint32_t Stack;                 // own stack of any service call: a limit only
  // A report without a pointer-style debug record reserves no conversion buffer.
  Budget ReportStack;
  Budget Get32;
  // Each HOB in front of the database: a GUID-extension HOB of another name
  // (or one that misses the database's name in its first byte), a HOB of
  // another type, and a name that misses the database's only in its last
  // byte, told apart at a later word compared.
  Budget Get32PerHob, Get32PerOtherTypeHob, Get32PerHobLastByte;
  Budget ReportOneHandler;
  // One full table: EntryCount read again before every slot, 64 handlers called.
  Budget Report64Handlers;
  // A pointer-style debug report: the 280-byte buffer, its frame, one
  // handler's arguments and return address.
  Budget DebugReportStack;
  // A pointer-style debug record with 6 arguments, converted and handed to one handler.
  Budget DebugReport;
  // The PCD writes (net of the planted callbacks' instructions).
  Budget Set32, Set32Callbacks, SetPtr;
  // SetSku of the reference database: file and section found again, 100 delta entries.
  Budget SetSku;
  // The PCD reads and queries (database HOB behind two HOBs; walks are sums).
  Budget GetPtrString, Get32InSpace, HiiRead, GetInfo, GetNextTokenWalk;
  // Own stack of any PCD service call: the deepest is a VPD read whose base
  // token is of an HII kind.
  Budget PcdStack;
};

// The IA-32 images, with the ceilings that keep them ahead of a second
// implementation of the same PPIs.
constexpr WidthBudgets kIa32Budgets = {
    .PcdImage = {7424, 6640},          // ceiling 7424
    .StatusCodeImage = {2032, 1936},   // ceiling 2048
    .Stack = 512,
    .ReportStack = {44, 40},           // ceiling 64
    .Get32 = {76, 70},                 // ceiling 76
    .Get32PerHob = {8, 8},
    .Get32PerOtherTypeHob = {8, 8},
    .Get32PerHobLastByte = {10, 10},
    .ReportOneHandler = {112, 104},    // ceiling 112
    .Report64Handlers = {1000, 954},   // ceiling 1000
    .DebugReportStack = {336, 320},    // ceiling 336
    .DebugReport = {1395, 1329},       // ceiling 1420
    .Set32 = {297, 268},               // ceiling 300
    .Set32Callbacks = {410, 381},      // ceiling 410
    .SetPtr = {390, 354},              // ceiling 390
    .SetSku = {1398, 1330},            // ceiling 1450
    .GetPtrString = {102, 94},         // ceiling 105
    .Get32InSpace = {270, 255},        // ceiling 285
    // The HII read checks that the variable's name ends inside the database
    // before the variable service reads it; the ceiling of 290 set before
    // that check is not met.
    .HiiRead = {329, 266},
    .GetInfo = {440, 401},             // ceiling 440
    .GetNextTokenWalk = {2300, 2129},  // ceiling 2300
    .PcdStack = {216, 204},            // ceiling 224
};

// The X64 images (PE32+, the same sources): about 5 % above the figures
// first measured, which are the best reached so far; no ceiling is known
// for them. The per-HOB slopes are whole instructions, held as measured.
constexpr WidthBudgets kX64Budgets = {
    .PcdImage = {9240, 8800},
    .StatusCodeImage = {2240, 2128},
    .Stack = 576,
    .ReportStack = {200, 192},
    .Get32 = {101, 96},
    .Get32PerHob = {10, 10},
    .Get32PerOtherTypeHob = {11, 11},
    .Get32PerHobLastByte = {16, 16},
    .ReportOneHandler = {166, 158},
    .Report64Handlers = {1221, 1163},
    .DebugReportStack = {488, 464},
    .DebugReport = {1347, 1283},
    .Set32 = {317, 302},
    .Set32Callbacks = {431, 410},
    .SetPtr = {410, 390},
    .SetSku = {1395, 1329},
    .GetPtrString = {117, 111},
    .Get32InSpace = {275, 262},
    .HiiRead = {429, 409},
    .GetInfo = {418, 398},
    .GetNextTokenWalk = {2836, 2701},
    .PcdStack = {576, 544},
};

constexpr const WidthBudgets& BudgetsFor(emu::GuestWidth W) {
  return W == emu::GuestWidth::X64 ? kX64Budgets : kIa32Budgets;
}

// The figures of R against the budgets of its width.
std::vector<BudgetLine> CheckBudgets(const Results& R);

}  // namespace bench
