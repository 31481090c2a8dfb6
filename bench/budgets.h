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

constexpr Budget kPcdImageBudget = {7424, 6640};         // ceiling 7424
constexpr Budget kStatusCodeImageBudget = {2032, 1936};  // ceiling 2048
constexpr uint32_t kStackBudget = 512;
// A report without a pointer-style debug record reserves no conversion buffer.
constexpr Budget kReportStackBudget = {44, 40};          // ceiling 64
constexpr Budget kGet32Budget = {76, 70};                // ceiling 76
// Each HOB in front of the database, of every kind; a name that misses the
// database's only in its last byte is told apart at the second word compared.
constexpr Budget kGet32PerHobBudget = {8, 8}, kGet32PerHobLastByteBudget = {10, 10};
constexpr Budget kReportOneHandlerBudget = {112, 104};   // ceiling 112
// One full table: EntryCount read again before every slot, 64 handlers called.
constexpr Budget kReport64HandlersBudget = {1000, 954};  // ceiling 1000
// A pointer-style debug report: the 280-byte buffer, its frame, one handler's
// arguments and return address.
constexpr Budget kDebugReportStackBudget = {336, 320};   // ceiling 336
// A pointer-style debug record with 6 arguments, converted and handed to one handler.
constexpr Budget kDebugReportBudget = {1395, 1329};      // ceiling 1420
// The PCD writes (net of the planted callbacks' instructions).
constexpr Budget kSet32Budget = {297, 268};              // ceiling 300
constexpr Budget kSet32CallbacksBudget = {410, 381};     // ceiling 410
constexpr Budget kSetPtrBudget = {390, 354};             // ceiling 390
// SetSku of the reference database: file and section found again, 100 delta entries.
constexpr Budget kSetSkuBudget = {1398, 1330};           // ceiling 1450
// The PCD reads and queries (database HOB behind two HOBs; walks are sums).
constexpr Budget kGetPtrStringBudget = {102, 94};        // ceiling 105
constexpr Budget kGet32InSpaceBudget = {270, 255};       // ceiling 285
// The HII read checks that the variable's name ends inside the database
// before the variable service reads it; the ceiling of 290 set before that
// check is not met.
constexpr Budget kHiiReadBudget = {329, 266};
constexpr Budget kGetInfoBudget = {440, 401};            // ceiling 440
constexpr Budget kGetNextTokenWalkBudget = {2300, 2129}; // ceiling 2300
// Own stack of any PCD service call: the deepest is a VPD read whose base
// token is of an HII kind.
constexpr Budget kPcdStackBudget = {216, 204};           // ceiling 224

std::vector<BudgetLine> CheckBudgets(const Results& R);

}  // namespace bench
