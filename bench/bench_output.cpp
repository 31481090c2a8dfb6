#include "bench/bench_output.h"

#include "host_pi/layout_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace bench {
namespace {

std::string Cell(const Cost& C) { return std::to_string(C.Net) + " (" + std::to_string(C.PeakStack) + " B)"; }

// Distinct metrics in the order they were first measured. That order sets the table columns, the
// legend and the plot colours.
std::vector<std::string> Metrics(const Results& R, const std::string& Series) {
  std::vector<std::string> Out;
  for (const auto& P : R.Series)
    if (P.Series == Series && std::find(Out.begin(), Out.end(), P.Metric) == Out.end()) Out.push_back(P.Metric);
  return Out;
}

// The same count turns up once per metric and per HOB kind, so repeats are dropped. Sorting gives
// the row order and the left-to-right order of the plot.
std::vector<uint32_t> Counts(const Results& R, const std::string& Series) {
  std::vector<uint32_t> Out;
  for (const auto& P : R.Series)
    if (P.Series == Series && std::find(Out.begin(), Out.end(), P.N) == Out.end()) Out.push_back(P.N);
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Key must match the series name the suite records, letter for letter. Title heads the Markdown
// section, where there is more room than in a plot panel.
struct SeriesInfo {
  const char* Key;
  const char* Title;
  const char* Axis;
  const char* Short;  // plot panel title
};
// A series missing here still reaches the CSV, but gets no table and no panel. The plot has room
// for four entries: a fifth would start at y = 880, the bottom edge of the picture.
const SeriesInfo kSeries[] = {
    {"hobs", "HOBs in front of the modules' HOBs (besides the hand-off HOB)", "HOBs", "HOBs in front of the modules' HOBs"},
    {"tokens", "Tokens in the database (half local, half in one space)", "tokens", "Tokens (half local, half in one space)"},
    {"spaces", "Token spaces (two tokens each)", "spaces", "Token spaces (two tokens each)"},
    {"handlers", "Registered status-code handlers (the N-th registered, reported to, unregistered)", "handlers", "Registered status-code handlers"},
};

std::string WidthOf(const Measured& M) { return emu::WidthName(M.R.Width); }

// Each width's text for one figure, "IA-32 / X64"; empty when no width has it.
template <class Text>
std::string PerWidth(const std::vector<Measured>& M, Text Of) {
  std::string Out;
  bool Any = false;
  for (size_t W = 0; W < M.size(); ++W) {
    const std::string T = Of(M[W]);
    Any = Any || !T.empty();
    Out += (W ? " / " : "") + (T.empty() ? std::string("-") : T);
  }
  return Any ? Out : std::string();
}

std::string Widths(const std::vector<Measured>& M) {
  return PerWidth(M, [](const Measured& W) { return WidthOf(W); });
}

std::string SeriesTable(const std::vector<Measured>& M, const SeriesInfo& S) {
  const Results& First = M.front().R;
  const auto Ms = Metrics(First, S.Key);
  std::string T = "| " + std::string(S.Axis) + " |";
  std::string Rule = "|---:|";
  for (const auto& Metric : Ms) T += " " + Metric + " |", Rule += "---:|";
  T += "\n" + Rule + "\n";
  for (const uint32_t N : Counts(First, S.Key)) {
    T += "| " + std::to_string(N) + " |";
    for (const auto& Metric : Ms)
      T += " " + PerWidth(M, [&](const Measured& W) {
             const SeriesPoint* P = W.R.Point(S.Key, Metric, N);
             return P ? Cell(P->C) : std::string();
           }) + " |";
    T += "\n";
  }
  return T;
}

// The same operation at another width (the suite measures the same ones).
const OpRow* SameOp(const Results& R, const OpRow& O) {
  for (const auto& Other : R.Ops)
    if (Other.Module == O.Module && Other.Name == O.Name) return &Other;
  return nullptr;
}

// CSV quoting, with inner quotes doubled. It is needed because some names hold commas, such as
// "ReportStatusCode (debug, 6 arguments)".
std::string Quoted(const std::string& S) {
  std::string Out = "\"";
  for (char C : S) Out += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Out + "\"";
}

std::string Fixed(double V) {
  char B[32];
  std::snprintf(B, sizeof B, "%.1f", V);
  return B;
}

}  // namespace

std::string BudgetMarkdown(const std::vector<Measured>& M) {
  std::string T = "| Budget | Width | Figure | Limit | Result | Best reached | Note |\n|---|---|---:|---:|---|---:|---|\n";
  // Each budget's line of every width together.
  size_t Lines = 0;
  for (const auto& W : M) Lines = std::max(Lines, W.Budgets.size());
  for (size_t I = 0; I < Lines; ++I)
    for (const auto& W : M) {
      if (I >= W.Budgets.size()) continue;
      const BudgetLine& L = W.Budgets[I];
      T += "| " + L.What + " | " + WidthOf(W) + " | " + L.Figure + " | " + L.Limit + " | " +
           (!L.Enforced ? (L.Ok ? "(info) within" : "(info) above") : L.Ok ? "pass" : "**FAIL**") + " | " + L.Best +
           " | " + L.Note + " |\n";
    }
  return T;
}

std::string Markdown(const std::vector<Measured>& M) {
  std::string Md =
      "# Benchmark figures\n\n"
      "Counts from the emulator running the real images (PE32 on IA-32, PE32+ on X64, built from the same\n"
      "sources), not times: guest instructions of each call and its peak stack depth (bytes below the\n"
      "caller's return address). The same build gives the same counts on every run. *Net* leaves out the\n"
      "instructions of the planted guest handlers (`xor eax, eax; ret`) and set callbacks (`ret`); the\n"
      "peak includes the return address (4 bytes on IA-32, 8 on X64) of a call into them or into a\n"
      "foundation service. The PEI foundation's own services (GetHobList, CreateHob, LocatePpi, ...) run\n"
      "on the host and count as one instruction each. Where a cell holds two figures, they are\n"
      "" + Widths(M) + ".\n\n"
      "## Images\n\n"
      "| Image | Width | File bytes | Code and constants | Relocations | Headers | TE file bytes | "
      "Saved in TE |\n|---|---|---:|---:|---:|---:|---:|---:|\n";
  for (size_t I = 0; I < M.front().R.Images.size(); ++I)
    for (const auto& W : M) {
      if (I >= W.R.Images.size()) continue;
      const ImageSize& Im = W.R.Images[I];
      Md += "| " + Im.Name + " | " + WidthOf(W) + " | " + std::to_string(Im.FileBytes) + " | " +
            std::to_string(Im.TextBytes) + " | " + std::to_string(Im.RelocBytes) + " | " +
            std::to_string(Im.HeaderBytes) + " | " + std::to_string(Im.TeFileBytes) + " | " +
            std::to_string(Im.FileBytes - Im.TeFileBytes) + " |\n";
    }
  Md += "\n## Operations\n\n| Module | Operation | Calls |";
  std::string Rule = "|---|---|---:|";
  for (const char* Figure : {"Instructions", "Net", "Peak stack (bytes)"})
    for (const auto& W : M) Md += " " + std::string(Figure) + " " + WidthOf(W) + " |", Rule += "---:|";
  Md += " Measured |\n" + Rule + "---|\n";
  for (const auto& O : M.front().R.Ops) {
    Md += "| " + O.Module + " | " + O.Name + " | " + std::to_string(O.C.Calls) + " |";
    for (uint64_t Cost::*Figure : {&Cost::Instructions, &Cost::Net})
      for (const auto& W : M) {
        const OpRow* Same = SameOp(W.R, O);
        Md += " " + (Same ? std::to_string(Same->C.*Figure) : std::string()) + " |";
      }
    for (const auto& W : M) {
      const OpRow* Same = SameOp(W.R, O);
      Md += " " + (Same ? std::to_string(Same->C.PeakStack) : std::string()) + " |";
    }
    Md += " " + O.Detail + " |\n";
  }
  for (const auto& S : kSeries) {
    Md += "\n## Scaling: " + std::string(S.Title) + "\n\nNet instructions (peak stack), " + Widths(M) +
          "; walks are the sum of their calls.\n\n";
    Md += SeriesTable(M, S);
  }
  Md += "\n## Budgets\n\n" + BudgetMarkdown(M);
  return Md;
}

std::string ReadmeBlock(const std::vector<Measured>& M) {
  std::string T = "| Budget | Width | Limit | Now | Best reached |\n|---|---|---:|---:|---:|\n";
  size_t Lines = 0;
  for (const auto& W : M) Lines = std::max(Lines, W.Budgets.size());
  for (size_t I = 0; I < Lines; ++I)
    for (const auto& W : M)
      if (I < W.Budgets.size() && W.Budgets[I].Enforced) {
        const BudgetLine& L = W.Budgets[I];
        T += "| " + L.What + " | " + WidthOf(W) + " | " + L.Limit + " | " + L.Figure + " | " + L.Best + " |\n";
      }
  T += "\nOther figures (net instructions, peak stack; " + Widths(M) + "):";
  const char* Sep = " ";
  for (const auto& O : M.front().R.Ops) {
    T += Sep + ("`" + O.Name + "` " + PerWidth(M, [&](const Measured& W) {
                  const OpRow* Same = SameOp(W.R, O);
                  return Same ? Cell(Same->C) : std::string();
                }));
    Sep = ", ";
  }
  return T + ".\n";
}

// Copies line by line from the Images heading on, turning "## Images" into "### Images". Deeper
// headings do not match the prefix and stay as they are. Without that heading the result is empty.
std::string FiguresBlock(const std::string& Markdown) {
  std::string Out;
  const size_t From = Markdown.find("## Images");
  for (size_t At = From == std::string::npos ? Markdown.size() : From; At < Markdown.size();) {
    size_t End = Markdown.find('\n', At);
    // End lies just past the newline, or at the end of the text when the last line has none, so
    // the loop always moves forward.
    End = End == std::string::npos ? Markdown.size() : End + 1;
    const std::string Line = Markdown.substr(At, End - At);
    Out += Line.rfind("## ", 0) == 0 ? "#" + Line : Line;
    At = End;
  }
  return Out;
}

// Both markers stay in the text, so the next run can replace the block again. When it returns
// false, Text is unchanged.
bool ReplaceReadmeBlock(std::string& Text, const std::string& Block) {
  const size_t Begin = Text.find(BENCH_BLOCK_BEGIN);
  if (Begin == std::string::npos) return false;
  const size_t From = Begin + std::string(BENCH_BLOCK_BEGIN).size();
  // Searching from behind the first marker skips an end marker that stands earlier in the text.
  const size_t End = Text.find(BENCH_BLOCK_END, From);
  if (End == std::string::npos) return false;
  // The newline puts Block on a line of its own. Block has to end with a newline too, or the end
  // marker would join its last line.
  Text.replace(From, End - From, "\n" + Block);
  return true;
}

std::string Csv(const std::vector<Measured>& M) {
  std::string C = "width,section,case,n,calls,instructions,net_instructions,peak_stack_bytes,file_bytes,text_bytes\n";
  for (const auto& W : M) {
    const std::string Width = W.R.Width == emu::GuestWidth::X64 ? "x64," : "ia32,";
    for (const auto& I : W.R.Images)
      C += Width + "image," + Quoted(I.Name) + ",0,,,,," + std::to_string(I.FileBytes) + "," + std::to_string(I.TextBytes) + "\n";
    auto Row = [&](const std::string& Section, const std::string& Case, uint32_t N, const Cost& K) {
      C += Width + Section + "," + Quoted(Case) + "," + std::to_string(N) + "," + std::to_string(K.Calls) + "," +
           std::to_string(K.Instructions) + "," + std::to_string(K.Net) + "," + std::to_string(K.PeakStack) + ",,\n";
    };
    for (const auto& O : W.R.Ops) Row("operation", O.Module + ": " + O.Name, 0, O.C);
    for (const auto& P : W.R.Series) Row(P.Series, P.Metric, P.N, P.C);
  }
  return C;
}

std::string SeriesSvg(const std::vector<Measured>& M) {
  // Four panels, log-scaled instruction axis, the series' points evenly
  // spaced; the first width's lines solid, the others' dashed.
  const Results& R = M.front().R;
  constexpr double W = 600, H = 440, L = 70, Rt = 20, Bot = 50;
  const char* const Colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"};
  std::string S = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(2 * W) + "\" height=\"" + Fixed(2 * H) +
                  "\" font-family=\"sans-serif\" font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (size_t Panel = 0; Panel < std::size(kSeries); ++Panel) {
    const SeriesInfo& Info = kSeries[Panel];
    const double X0 = (Panel % 2) * W, Y0 = (Panel / 2) * H;
    const auto Ns = Counts(R, Info.Key);
    const auto Ms = Metrics(R, Info.Key);
    if (Ns.empty()) continue;
    uint64_t Max = 1;
    for (const auto& W : M)
      for (const auto& P : W.R.Series)
        if (P.Series == Info.Key) Max = std::max(Max, P.C.Net);
    const double Top = 34 + 13.0 * double(Ms.size());
    const int Decades = std::max(1, int(std::ceil(std::log10(double(Max)))));
    const double PlotW = W - L - Rt, PlotH = H - Top - Bot;
    auto Px = [&](size_t I) { return X0 + L + (Ns.size() == 1 ? PlotW / 2 : PlotW * double(I) / double(Ns.size() - 1)); };
    auto Py = [&](uint64_t V) { return Y0 + Top + PlotH * (1.0 - std::log10(double(std::max<uint64_t>(V, 1))) / Decades); };
    S += "<text x=\"" + Fixed(X0 + L) + "\" y=\"" + Fixed(Y0 + 18) + "\" font-size=\"13\" font-weight=\"bold\">" +
         emu::XmlEscape(std::string(Info.Short) + (M.size() > 1 ? " (" + WidthOf(M[1]) + " dashed)" : "")) + "</text>\n";
    S += "<rect x=\"" + Fixed(X0 + L) + "\" y=\"" + Fixed(Y0 + Top) + "\" width=\"" + Fixed(PlotW) + "\" height=\"" +
         Fixed(PlotH) + "\" fill=\"none\" stroke=\"#888\"/>\n";
    for (int D = 0; D <= Decades; ++D) {
      const double Y = Py(uint64_t(std::pow(10.0, D)));
      S += "<line x1=\"" + Fixed(X0 + L) + "\" x2=\"" + Fixed(X0 + L + PlotW) + "\" y1=\"" + Fixed(Y) + "\" y2=\"" +
           Fixed(Y) + "\" stroke=\"#ddd\"/>\n";
      S += "<text x=\"" + Fixed(X0 + L - 6) + "\" y=\"" + Fixed(Y + 4) + "\" text-anchor=\"end\">1e" + std::to_string(D) +
           "</text>\n";
    }
    for (size_t I = 0; I < Ns.size(); ++I)
      S += "<text x=\"" + Fixed(Px(I)) + "\" y=\"" + Fixed(Y0 + Top + PlotH + 16) + "\" text-anchor=\"middle\">" +
           std::to_string(Ns[I]) + "</text>\n";
    S += "<text x=\"" + Fixed(X0 + L + PlotW / 2) + "\" y=\"" + Fixed(Y0 + H - 12) + "\" text-anchor=\"middle\">" +
         emu::XmlEscape(Info.Axis) + "</text>\n";
    S += "<text transform=\"translate(" + Fixed(X0 + 16) + "," + Fixed(Y0 + Top + PlotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">guest instructions (net)</text>\n";
    for (size_t K = 0; K < Ms.size(); ++K) {
      const char* Colour = Colours[K % std::size(Colours)];
      for (size_t W = 0; W < M.size(); ++W) {
        std::string Line;
        for (size_t I = 0; I < Ns.size(); ++I) {
          const SeriesPoint* P = M[W].R.Point(Info.Key, Ms[K], Ns[I]);
          if (!P) continue;
          Line += Fixed(Px(I)) + "," + Fixed(Py(P->C.Net)) + " ";
          S += "<circle cx=\"" + Fixed(Px(I)) + "\" cy=\"" + Fixed(Py(P->C.Net)) + "\" r=\"2.5\" fill=\"" + Colour + "\"/>\n";
        }
        S += "<polyline points=\"" + Line + "\" fill=\"none\" stroke=\"" + Colour + "\" stroke-width=\"1.5\"" +
             (W ? " stroke-dasharray=\"5,3\"" : "") + "/>\n";
      }
      const double Lx = X0 + L + 8, Ly = Y0 + 36 + double(K) * 13;
      S += "<rect x=\"" + Fixed(Lx) + "\" y=\"" + Fixed(Ly - 8) + "\" width=\"10\" height=\"3\" fill=\"" + Colour + "\"/>\n";
      S += "<text x=\"" + Fixed(Lx + 14) + "\" y=\"" + Fixed(Ly - 3) + "\">" + emu::XmlEscape(Ms[K]) + "</text>\n";
    }
  }
  return S + "</svg>\n";
}

}  // namespace bench
