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
  bool Enforced = true;  // false: shown for information, never fails the check
};

// Each image as far as it has come down (a multiple of the 16-byte file
// alignment); the PCD image's target, where it is to go, is shown beside its
// enforced limit, never failing the check, until the image meets it.
constexpr uint64_t kStatusCodeImageBudget = 1936;
constexpr uint64_t kPcdImageBudget = 6640;
constexpr uint64_t kPcdImageTarget = 6656;
constexpr uint32_t kStackBudget = 512;
// A report without a pointer-style debug record reserves no conversion buffer.
constexpr uint32_t kReportStackBudget = 64;
constexpr uint64_t kGet32Budget = 70;
// Each HOB in front of the database, of every kind; a name that misses the
// database's only in its last byte is told apart at the second word compared.
constexpr uint64_t kGet32PerHobBudget = 8, kGet32PerHobLastByteBudget = 10;
constexpr uint64_t kReportOneHandlerBudget = 105;
// One full table: EntryCount read again before every slot, 64 handlers called.
constexpr uint64_t kReport64HandlersBudget = 1015;
// A pointer-style debug report: the 280-byte buffer, its frame, one handler's
// arguments and return address.
constexpr uint32_t kDebugReportStackBudget = 320;
// A pointer-style debug record with 6 arguments, converted and handed to one handler.
constexpr uint64_t kDebugReportBudget = 1480;
// The PCD writes (net of the planted callbacks' instructions).
constexpr uint64_t kSet32Budget = 340, kSet32CallbacksBudget = 390, kSetPtrBudget = 360;
// SetSku of the reference database: file and section found again, 100 delta entries.
constexpr uint64_t kSetSkuBudget = 1400;
// The PCD reads and queries (database HOB behind two HOBs; walks are sums).
constexpr uint64_t kGetPtrStringBudget = 110, kGet32InSpaceBudget = 285, kGetInfoBudget = 480, kHiiReadBudget = 275;
constexpr uint64_t kGetNextTokenWalkBudget = 2400;
// Own stack of any PCD service call (the deepest is the HII read's or GetInfo's).
constexpr uint32_t kPcdStackBudget = 160;

std::vector<BudgetLine> CheckBudgets(const Results& R);

}  // namespace bench
