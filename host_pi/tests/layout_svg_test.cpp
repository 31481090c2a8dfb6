// The layout picture: boxes to scale in offset order, small regions still
// drawn, labels kept apart, and text escaped.
#include <gtest/gtest.h>

#include <regex>

#include "host_pi/layout_svg.h"

namespace {

struct Box {
  double Y, Height;
};

std::vector<Box> Boxes(const std::string& Svg) {  // the region boxes, after the bar's outline
  std::vector<Box> Out;
  const std::regex R(R"re(<rect x="20.0" y="([0-9.]+)" width="160.0" height="([0-9.]+)" fill="#)re");
  for (auto I = std::sregex_iterator(Svg.begin(), Svg.end(), R); I != std::sregex_iterator(); ++I)
    Out.push_back({std::stod((*I)[1]), std::stod((*I)[2])});
  return Out;
}

std::vector<double> LabelRows(const std::string& Svg) {
  std::vector<double> Out;
  const std::regex R(R"re(<text x="260.0" y="([0-9.]+)">)re");
  for (auto I = std::sregex_iterator(Svg.begin(), Svg.end(), R); I != std::sregex_iterator(); ++I)
    Out.push_back(std::stod((*I)[1]));
  return Out;
}

TEST(LayoutSvg, RegionsToScaleInOffsetOrderWithLabelsApart) {
  // Given out of order; 720 units of bar for 7200 bytes: 0.1 unit a byte.
  const std::string Svg = emu::LayoutSvg("t", 7200, 0xFF000000,
                                         {{3600, 3600, "second half", 1}, {0, 1800, "first", 0}, {1800, 1, "tiny", 2},
                                          {1801, 2, "tiny too", 2}});
  const auto B = Boxes(Svg);
  ASSERT_EQ(B.size(), 4u);
  EXPECT_DOUBLE_EQ(B[0].Y, 40.0);
  EXPECT_DOUBLE_EQ(B[0].Height, 180.0);
  EXPECT_DOUBLE_EQ(B[1].Height, 0.5);  // 0.1 would vanish: a hairline
  EXPECT_DOUBLE_EQ(B[3].Y, 400.0);
  EXPECT_DOUBLE_EQ(B[3].Height, 360.0);
  const auto Rows = LabelRows(Svg);
  ASSERT_EQ(Rows.size(), 4u);
  for (size_t I = 1; I < Rows.size(); ++I) EXPECT_GE(Rows[I] - Rows[I - 1], 14.0) << I;
  EXPECT_NE(Svg.find(">0xFF000708  1 bytes  tiny</text>"), std::string::npos);
  EXPECT_NE(Svg.find(">0xFF000E10  3600 bytes  second half</text>"), std::string::npos);
}

TEST(LayoutSvg, LabelsAreEscaped) {
  const std::string Svg = emu::LayoutSvg("a<b & \"c\"", 16, 0, {{0, 16, "<x>", 0}});
  EXPECT_NE(Svg.find("a&lt;b &amp; &quot;c&quot;"), std::string::npos);
  EXPECT_NE(Svg.find("&lt;x&gt;</text>"), std::string::npos);
  EXPECT_EQ(Svg.find("<x>"), std::string::npos);
}

}  // namespace
