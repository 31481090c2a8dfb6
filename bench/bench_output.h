// The figures as Markdown (table for the terminal and the README), CSV (one
// row per figure) and an SVG plot of the scaling series.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_suite.h"
#include "bench/budgets.h"

namespace bench {

// One width's figures and its budgets' lines. The output shows the widths
// beside each other, in the order given (IA-32 first); every width ran the
// same suite, so their operations, series and budgets come in the same order.
struct Measured {
  Results R;
  std::vector<BudgetLine> Budgets;
};

std::string Markdown(const std::vector<Measured>& M);
std::string BudgetMarkdown(const std::vector<Measured>& M);
std::string Csv(const std::vector<Measured>& M);
// The budget table and the other operation figures as the top-level README
// shows them, between BENCH_BLOCK_BEGIN and BENCH_BLOCK_END.
std::string ReadmeBlock(const std::vector<Measured>& M);
// Text with the block between the two markers replaced by Block; false when
// Text holds no such block.
bool ReplaceReadmeBlock(std::string& Text, const std::string& Block);
// The figures as bench/README.md shows them: Markdown from its first table
// on, one heading level down, for the same block.
std::string FiguresBlock(const std::string& Markdown);
inline constexpr const char* BENCH_BLOCK_BEGIN = "<!-- figures written by make bench -->";
inline constexpr const char* BENCH_BLOCK_END = "<!-- end of the figures written by make bench -->";
std::string SeriesSvg(const std::vector<Measured>& M);

}  // namespace bench
