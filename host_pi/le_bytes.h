// Little-endian field access on host byte buffers, bounds-checked by callers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "pei_support/unaligned.h"

namespace emu {

using Bytes = std::vector<uint8_t>;

// The system's one little-endian accessor (pei_support/unaligned.h), under
// the host tools' names, plus the 24-bit sizes of volume files and sections.
inline uint16_t Le16(const uint8_t* P) { return ReadLe16(P); }
inline uint32_t Le32(const uint8_t* P) { return ReadLe32(P); }
inline uint32_t Le24(const uint8_t* P) { return uint32_t(ReadLe16(P)) | uint32_t(P[2]) << 16; }
inline uint64_t Le64(const uint8_t* P) { return ReadLe64(P); }
inline void PutLe16(uint8_t* P, uint16_t V) { WriteLe16(P, V); }
inline void PutLe24(uint8_t* P, uint32_t V) { WriteLe16(P, uint16_t(V)); P[2] = uint8_t(V >> 16); }
inline void PutLe32(uint8_t* P, uint32_t V) { WriteLe32(P, V); }
inline void PutLe64(uint8_t* P, uint64_t V) { WriteLe64(P, V); }

// Offset and length lie inside a buffer of Size bytes, without overflow.
constexpr bool FitsIn(uint64_t Size, uint64_t Offset, uint64_t Length) {
  return Offset <= Size && Length <= Size - Offset;
}

constexpr uint64_t AlignUp(uint64_t V, uint64_t A) { return (V + A - 1) / A * A; }

}  // namespace emu
