/*
 * Compares the figures of a finished run with the budgets for its guest width and returns one line
 * per comparison, ready to print. CheckBudgets finds its rows by the exact names the suite gave
 * them; a lookup that finds nothing adds no line, so a name changed there must be changed here
 * too. Against builds most lines, CheckNet applies it to whole tables of operations, and
 * SteepestRise turns a HOB series into a cost per HOB.
 */
#include "bench/budgets.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

std::string Num(uint64_t V, const char* Unit) { return std::to_string(V) + " " + Unit; }

std::string Ratio(uint64_t Num, uint64_t Den) {
  char B[32];
  // A zero denominator gives 0.00 instead of a division by zero.
  std::snprintf(B, sizeof B, "%.2f", Den ? double(Num) / double(Den) : 0.0);
  return B;
}

// The steepest rise between neighbouring points of a HOB series, per HOB:
// returns {rise, HOBs} of that segment.
std::pair<uint64_t, uint64_t> SteepestRise(const std::vector<const SeriesPoint*>& Ps) {
  // Starts as no rise over one HOB, so a flat series still returns a segment that can be divided
  // by.
  std::pair<uint64_t, uint64_t> Worst{0, 1};
  for (size_t I = 1; I < Ps.size(); ++I) {
    // A fall counts as 0, since the unsigned difference would wrap to a huge rise.
    const uint64_t Rise = Ps[I]->C.Net > Ps[I - 1]->C.Net ? Ps[I]->C.Net - Ps[I - 1]->C.Net : 0;
    const uint64_t Hobs = Ps[I]->N - Ps[I - 1]->N;
    // Compares the two slopes by cross-multiplication, without rounding. After 50 over 10 HOBs, a
    // rise of 360 over 90 gives 3600 against 4500 and does not replace it, although the rise
    // itself is larger. On equal slopes the earlier segment stays.
    if (Rise * Worst.second > Worst.first * Hobs) Worst = {Rise, Hobs};
  }
  return Worst;
}

// A figure against its budget, with the budget's best figure beside it.
BudgetLine Against(std::string What, uint64_t Figure, const Budget& B, const char* Unit, std::string Note) {
  // A figure equal to the limit is still within the budget.
  return {std::move(What), Num(Figure, Unit), Num(B.Limit, Unit), Figure <= B.Limit, std::move(Note), Num(B.Best, Unit)};
}

// An operation's net instructions against its own budget.
struct NetLimit {
  // Op is the row's name in the results and has to match it exactly; What is the label printed for
  // it.
  const char* Op;
  const char* What;
  Budget Limit;
  const char* Note;
};
template <size_t N>
void CheckNet(const Results& R, const NetLimit (&Limits)[N], std::vector<BudgetLine>& Out) {
  // An operation without a row is passed over. The array is taken by reference, so its length is
  // deduced and a table can grow without a count to update.
  for (const NetLimit& L : Limits)
    if (const OpRow* O = R.Op(L.Op)) Out.push_back(Against(L.What, O->C.Net, L.Limit, "instructions", L.Note));
}

}  // namespace

std::vector<BudgetLine> CheckBudgets(const Results& R) {
  const WidthBudgets& K = BudgetsFor(R.Width);
  std::vector<BudgetLine> Out;
  for (const auto& I : R.Images) {
    // rfind from position 0 is a test for a prefix. An image with another name is held to the
    // status-code budget.
    const Budget& B = I.Name.rfind("pcd_service_pei", 0) == 0 ? K.PcdImage : K.StatusCodeImage;
    // The limit is capped at zero spare bytes: for a file above it the unsigned subtraction would
    // wrap.
    Out.push_back(Against("image file size, " + I.Name, I.FileBytes, B, "bytes",
                          std::to_string(B.Limit - std::min(B.Limit, I.FileBytes)) + " bytes to spare"));
  }

  // Peak stack of every measured call. The planted handlers and callbacks
  // use no stack beyond the return address their call pushes, so a peak is
  // the call's own depth plus at most one word.
  uint32_t Peak = 0;
  std::string Where;
  auto Consider = [&](uint32_t P, const std::string& Name) {
    // The strict comparison keeps the first call that reached the peak, with operations considered
    // before series.
    if (P > Peak) Peak = P, Where = Name;
  };
  for (const auto& O : R.Ops) Consider(O.C.PeakStack, O.Name);
  for (const auto& S : R.Series) Consider(S.C.PeakStack, S.Metric + " (" + S.Series + " " + std::to_string(S.N) + ")");
  Out.push_back({"own stack of any service call", Num(Peak, "bytes"), Num(K.Stack, "bytes"), Peak <= K.Stack,
                 "deepest: " + Where});

  // The deepest PCD call: its operations and the series that measure them.
  {
    uint32_t PcdPeak = 0;
    std::string PcdWhere;
    for (const auto& O : R.Ops)
      if (O.Module == "pcd_service_pei" && O.C.PeakStack > PcdPeak) PcdPeak = O.C.PeakStack, PcdWhere = O.Name;
    for (const auto& S : R.Series) {
      // A series point does not record its module, so the status-code calls are recognised by how
      // their metric begins, and the rest count as PCD calls.
      const bool StatusCode = S.Metric.rfind("ReportStatusCode", 0) == 0 || S.Metric.rfind("Register", 0) == 0 ||
                              S.Metric.rfind("Unregister", 0) == 0;
      if (!StatusCode && S.C.PeakStack > PcdPeak)
        PcdPeak = S.C.PeakStack, PcdWhere = S.Metric + " (" + S.Series + " " + std::to_string(S.N) + ")";
    }
    Out.push_back(Against("own stack of any PCD service call", PcdPeak, K.PcdStack, "bytes", "deepest: " + PcdWhere));
  }

  if (const OpRow* G = R.Op("Get32")) {
    Out.push_back(Against("Get32 by local number, database HOB behind 2 HOBs", G->C.Net, K.Get32, "instructions",
                          "hand-off HOB, handler-table HOB"));
  }
  // The metrics carry the suffixes that HobSeries appends. A name differing in its first byte has
  // the same limit as an ordinary foreign HOB; one differing in its last byte has its own.
  const struct {
    const char* Metric;
    Budget Limit;
  } PerHob[] = {{"Get32", K.Get32PerHob},
                {"Get32 [memory-allocation HOBs]", K.Get32PerOtherTypeHob},
                {"Get32 [names missing in the first byte]", K.Get32PerHob},
                {"Get32 [names missing in the last byte]", K.Get32PerHobLastByte}};
  for (const auto& [Metric, Limit] : PerHob) {
    const auto Ps = R.Points("hobs", Metric);
    // One point makes no segment, so there is no slope to check.
    if (Ps.size() < 2) continue;
    const auto [Rise, Hobs] = SteepestRise(Ps);
    // The verdict multiplies the limit by the HOBs instead of using the rounded ratio shown. With
    // a limit of 5, a rise of 4501 over 900 HOBs prints as 5.00 and still fails, because 4501
    // exceeds 4500.
    Out.push_back({std::string(Metric) + ", each further HOB in front of the database",
                   Ratio(Rise, Hobs) + " instructions", Num(Limit.Limit, "instructions"), Rise <= Limit.Limit * Hobs,
                   "steepest segment of 0/10/100/1000 HOBs: +" + std::to_string(Rise) + " over " + std::to_string(Hobs),
                   Num(Limit.Best, "instructions")});
  }
  // The deepest report without report data: no conversion buffer.
  {
    uint32_t Peak = 0;
    // The debug metric also begins with ReportStatusCode, so the plain name is compared in full
    // and only the HOB series' metric by prefix. The loop over the operations leaves the debug
    // record out by name.
    for (const auto& S : R.Series)
      if (S.Metric == "ReportStatusCode" || S.Metric.rfind("ReportStatusCode (1 handler)", 0) == 0)
        Peak = std::max(Peak, S.C.PeakStack);
    for (const auto& O : R.Ops)
      if (O.Name.rfind("ReportStatusCode (", 0) == 0 && O.Name != "ReportStatusCode (debug record)")
        Peak = std::max(Peak, O.C.PeakStack);
    Out.push_back(Against("own stack of a report without a debug record", Peak, K.ReportStack, "bytes",
                          "every report of the handler and HOB series, no report data"));
  }
  if (const OpRow* Dbg = R.Op("ReportStatusCode (debug record)")) {
    Out.push_back(Against("own stack of a debug-record report", Dbg->C.PeakStack, K.DebugReportStack, "bytes",
                          "280-byte buffer, the frame that holds it, one handler's arguments"));
  }
  if (const OpRow* Rep = R.Op("ReportStatusCode (1 handler)")) {
    // The note takes the number of instructions left out from the row itself, as the difference
    // between all and net instructions.
    Out.push_back(Against("ReportStatusCode to one handler, without the handler", Rep->C.Net, K.ReportOneHandler,
                          "instructions",
                          "two-module HOB list; handler `xor eax, eax; ret`: " +
                              std::to_string(Rep->C.Instructions - Rep->C.Net) + " instructions not counted"));
  }
  const NetLimit Reports[] = {
      {"ReportStatusCode (64 handlers)", "ReportStatusCode to 64 handlers, without the handlers", K.Report64Handlers,
       "one full table; EntryCount read again before every slot"},
      {"ReportStatusCode (debug record)", "pointer-style debug report with 6 arguments, without the handler",
       K.DebugReport, "converted in the 280-byte buffer, one handler"},
  };
  CheckNet(R, Reports, Out);
  // The PCD writes, each against its own limit.
  const NetLimit Writes[] = {
      {"Set32 (0 callbacks)", "Set32 by local number, no callbacks", K.Set32, "local token 1, size checked"},
      {"Set32 (8 callbacks)", "Set32 by local number, 8 callbacks, without them", K.Set32Callbacks,
       "eight `ret` callbacks not counted"},
      {"SetPtr", "SetPtr, 16 of 32 bytes", K.SetPtr, "pointer token (local 2), size pair recorded"},
      {"SetSku", "SetSku, 100 delta entries", K.SetSku, "the module's file and RAW section found again"},
  };
  CheckNet(R, Writes, Out);
  // The PCD reads and queries, each against its own limit.
  const NetLimit Reads[] = {
      {"GetPtr", "GetPtr of a string token", K.GetPtrString, "local token 3, in the string pool"},
      {"Get32InSpace", "Get32InSpace", K.Get32InSpace, "space 2 of 3, map entry 6 of 12"},
      {"Get32 (HII)", "HII read (Get32 of an HII token, variable present)", K.HiiRead,
       "local token 4: variable read twice, pool buffer, 4 bytes copied"},
      {"GetInfo", "GetInfo with a composed name", K.GetInfo, "local token 1, name in new pool"},
      {"GetNextToken walk", "GetNextToken walk of the local tokens", K.GetNextTokenWalk,
       "29 local tokens and the final EFI_NOT_FOUND, sum of 30 calls"},
  };
  CheckNet(R, Reads, Out);
  if (const OpRow* Rep = R.Op("ReportStatusCode (1 handler, shortest HOB list)")) {
    // Measured against the limit of the two-module boot for information only: the line is marked
    // as not enforced, and the best figure is cleared because it belongs to that other boot.
    BudgetLine L = Against("ReportStatusCode to one handler, shortest HOB list", Rep->C.Net, K.ReportOneHandler,
                           "instructions", "status-code module alone: hand-off HOB, table, end");
    L.Enforced = false;
    L.Best.clear();
    Out.push_back(L);
  }
  return Out;
}

}  // namespace bench
