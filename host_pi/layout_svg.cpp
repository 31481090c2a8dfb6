/*
 * Draws a memory layout as SVG text, a scaled bar on the left and a column of labels on the right.
 * Regions are sorted by offset, their label texts are built first because the longest one sets the
 * picture's width, and then each region adds a box, a connecting line and its label. Caller text
 * is escaped as it enters the markup.
 */
#include "host_pi/layout_svg.h"

#include <algorithm>
#include <cstdio>

namespace emu {
namespace {

constexpr double kBarTop = 40, kBarHeight = 720, kBarLeft = 20, kBarWidth = 160;
constexpr double kLabelLeft = 260, kLabelStep = 14;
// A monospace character at font size 11 is about 6.6 units wide: the picture
// is made wide enough for its longest label.
constexpr double kCharWidth = 7, kMinWidth = 760;
constexpr const char* kFills[] = {"#8fb8de", "#b5d99c", "#f3c677", "#eeeeee", "#c9a0dc"};

std::string Num(double V) {
  char B[32];
  std::snprintf(B, sizeof B, "%.1f", V);
  return B;
}

std::string HexOf(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llX", static_cast<unsigned long long>(V));
  return B;
}

}  // namespace

// One pass over the input, so the ampersand of an entity just written is not escaped again.
std::string XmlEscape(const std::string& S) {
  std::string Out;
  for (char C : S) {
    if (C == '<') Out += "&lt;";
    else if (C == '>') Out += "&gt;";
    else if (C == '&') Out += "&amp;";
    else if (C == '"') Out += "&quot;";
    else Out += C;
  }
  return Out;
}

std::string LayoutSvg(const std::string& Title, uint64_t Total, uint64_t Base, std::vector<SvgRegion> Regions) {
  // The label placement below only moves downwards, so it relies on this order. Regions at the
  // same offset keep the caller's order, and sorting the by-value copy leaves the caller's vector
  // alone.
  std::stable_sort(Regions.begin(), Regions.end(), [](const SvgRegion& A, const SvgRegion& B) { return A.Offset < B.Offset; });
  const double Scale = Total ? kBarHeight / double(Total) : 0;
  const double Height = std::max(kBarTop + kBarHeight + 30, kBarTop + kLabelStep * double(Regions.size()) + 30);
  std::vector<std::string> Labels;
  size_t Longest = 0;
  for (const SvgRegion& R : Regions) {
    Labels.push_back(HexOf(Base + R.Offset) + "  " + std::to_string(R.Size) + " bytes  " + R.Label);
    Longest = std::max(Longest, Labels.back().size());
  }
  const double Width = std::max(kMinWidth, kLabelLeft + kCharWidth * double(Longest) + kBarLeft);
  std::string S = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(Width) + "\" height=\"" + Num(Height) +
                  "\" font-family=\"monospace\" font-size=\"11\">\n";
  S += "<text x=\"" + Num(kBarLeft) + "\" y=\"20\" font-size=\"13\">" + XmlEscape(Title) + "</text>\n";
  S += "<rect x=\"" + Num(kBarLeft) + "\" y=\"" + Num(kBarTop) + "\" width=\"" + Num(kBarWidth) + "\" height=\"" +
       Num(kBarHeight) + "\" fill=\"white\" stroke=\"black\"/>\n";
  double NextLabel = kBarTop;  // labels go down the side, never over each other
  for (size_t I = 0; I < Regions.size(); ++I) {
    const SvgRegion& R = Regions[I];
    const double Top = kBarTop + double(std::min(R.Offset, Total)) * Scale;
    // Clamping the offset first keeps the unsigned subtraction from wrapping, and the size is then
    // cut at the bar's end. With Total 7200, a region at 7000 of 500 bytes counts as 200 and is 20
    // units high.
    const double Box = std::max(0.5, double(std::min(R.Size, Total - std::min(R.Offset, Total))) * Scale);
    const char* Fill = kFills[std::clamp(R.Kind, 0, 4)];
    S += "<rect x=\"" + Num(kBarLeft) + "\" y=\"" + Num(Top) + "\" width=\"" + Num(kBarWidth) + "\" height=\"" +
         Num(Box) + "\" fill=\"" + Fill + "\" stroke=\"#555\" stroke-width=\"0.3\"/>\n";
    // A label sits beside the top of its box unless the previous one is less than a step above,
    // which pushes it down. Boxes of 0.5 at 220 and 220.1 want rows 224.25 and 224.35; the second
    // goes to 238.25.
    const double Label = std::max(NextLabel + kLabelStep, Top + std::min(Box, kLabelStep) / 2 + 4);
    NextLabel = Label;
    S += "<line x1=\"" + Num(kBarLeft + kBarWidth) + "\" y1=\"" + Num(Top + Box / 2) + "\" x2=\"" +
         Num(kLabelLeft - 4) + "\" y2=\"" + Num(Label - 4) + "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
    S += "<text x=\"" + Num(kLabelLeft) + "\" y=\"" + Num(Label) + "\">" + XmlEscape(Labels[I]) + "</text>\n";
  }
  S += "<text x=\"" + Num(kBarLeft) + "\" y=\"" + Num(kBarTop + kBarHeight + 16) + "\">" + XmlEscape(HexOf(Base)) +
       " to " + XmlEscape(HexOf(Base + Total - 1)) + ", " + std::to_string(Total) + " bytes, to scale</text>\n";
  return S + "</svg>\n";
}

}  // namespace emu
