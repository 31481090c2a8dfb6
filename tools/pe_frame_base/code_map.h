// The code a linker map (lld-link's /map) places, by symbol: the symbols
// that lie in a code contribution (a .text section of an object; the map
// lists the constants merged into .text as .rdata apart), with the
// addresses the map gives them. Routines written in assembly carry no
// call-frame information unless their source gives it; these are the
// symbols of code no FDE describes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pe_frame_base/call_frames.h"

namespace frame_base {

struct CodeSymbol {
  std::string Name;       // as the map spells it
  uint64_t Address;       // the map's Rva+Base
  unsigned Contribution;  // which code contribution holds it, counted in the map's order
};

// Every symbol of the map inside a code contribution, local labels (.L...)
// aside, by address. Lines of any other shape are passed over.
std::vector<CodeSymbol> ReadCodeSymbols(std::string_view Map);

// Symbols no FDE describes, one after the other in one contribution with
// none between them that an FDE describes (the stubs of one piece of
// assembly): named by the first and the last.
struct UndescribedCode {
  CodeSymbol First, Last;
  unsigned Symbols;
};

// The runs of Symbols (by address) at addresses no FDE of Frames covers.
std::vector<UndescribedCode> WithoutCallFrames(const std::vector<CodeSymbol>& Symbols,
                                               const std::vector<FrameDescription>& Frames);

}  // namespace frame_base
