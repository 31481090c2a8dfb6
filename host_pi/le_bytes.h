// Host byte buffers. Their fields are read and written through the one
// little-endian accessor, pei_support/unaligned.h, which this includes.
#pragma once

#include <cstdint>
#include <vector>

#include "pei_support/unaligned.h"

namespace emu {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t AlignUp(uint64_t V, uint64_t A) { return (V + A - 1) / A * A; }

}  // namespace emu
