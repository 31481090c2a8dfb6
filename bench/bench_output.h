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
std::string SeriesSvg(const Results& R);

}  // namespace bench
