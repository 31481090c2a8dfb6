// The figures as Markdown (table for the terminal and the README), CSV (one
// row per figure) and an SVG plot of the scaling series.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_suite.h"
#include "bench/budgets.h"

namespace bench {

std::string Markdown(const Results& R, const std::vector<BudgetLine>& B);
std::string BudgetMarkdown(const std::vector<BudgetLine>& B);
std::string Csv(const Results& R);
// The budget table and the other operation figures as the top-level README
// shows them, between BENCH_BLOCK_BEGIN and BENCH_BLOCK_END.
std::string ReadmeBlock(const Results& R, const std::vector<BudgetLine>& B);
// Text with the block between the two markers replaced by Block; false when
// Text holds no such block.
bool ReplaceReadmeBlock(std::string& Text, const std::string& Block);
// The figures as bench/README.md shows them: Markdown from its first table
// on, one heading level down, for the same block.
std::string FiguresBlock(const std::string& Markdown);
inline constexpr const char* BENCH_BLOCK_BEGIN = "<!-- figures written by make bench -->";
inline constexpr const char* BENCH_BLOCK_END = "<!-- end of the figures written by make bench -->";
std::string SeriesSvg(const Results& R);

}  // namespace bench
