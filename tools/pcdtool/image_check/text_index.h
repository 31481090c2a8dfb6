// Internal: where the NUL-terminated texts of a database end, for every start
// offset at once. Built in one pass over the bytes, so that any number of
// names and variable names, shared or overlapping, cost one lookup each and
// no check walks the same bytes twice.
#pragma once

#include <span>
#include <vector>

#include "pi/base.h"

namespace pcd_image::detail {

struct TextIndex {
  UINT32 Size = 0;             // bytes indexed; the "none" answer below
  std::vector<UINT32> Nul8;    // first 0 byte at or after each offset
  std::vector<UINT32> Bad8;    // first byte outside printable ASCII (0x20 to 0x7e) at or after it
  std::vector<UINT32> Nul16;   // first 0 unit (2 bytes) at the offset or an even distance after it

  static TextIndex Of(std::span<const UINT8> Bytes);
};

}  // namespace pcd_image::detail
