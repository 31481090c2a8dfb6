// A picture of a layout, as SVG: one bar standing for Total bytes, each
// region a box at its offset and to scale (at least a hairline, however
// small), labelled at the side with its name, offset and size, labels kept
// apart where small regions crowd. The ROM (rompack --layout-svg) and the
// database (pcdtool dump --svg) are drawn by it. The text is a pure function
// of its input, so the same layout gives the same file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct SvgRegion {
  uint64_t Offset = 0, Size = 0;
  std::string Label;   // the name; offset and size are added
  int Kind = 0;        // picks the fill: 0 code, 1 data, 2 tables, 3 free or padding, 4 headers
};

// S with the characters XML gives a meaning to in text and attribute values
// written as entities.
std::string XmlEscape(const std::string& S);

// Regions may come in any order; they are drawn by offset. Base is added to
// each offset in the labels (the address of the first byte, or 0).
std::string LayoutSvg(const std::string& Title, uint64_t Total, uint64_t Base, std::vector<SvgRegion> Regions);

}  // namespace emu
