// Little-endian field access on host byte buffers, bounds-checked by callers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace emu {

using Bytes = std::vector<uint8_t>;

inline uint16_t Le16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
inline uint32_t Le32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline uint32_t Le24(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16; }
inline uint64_t Le64(const uint8_t* P) { return uint64_t(Le32(P)) | uint64_t(Le32(P + 4)) << 32; }
inline void PutLe16(uint8_t* P, uint16_t V) { P[0] = uint8_t(V); P[1] = uint8_t(V >> 8); }
inline void PutLe24(uint8_t* P, uint32_t V) { P[0] = uint8_t(V); P[1] = uint8_t(V >> 8); P[2] = uint8_t(V >> 16); }
inline void PutLe32(uint8_t* P, uint32_t V) { PutLe16(P, uint16_t(V)); PutLe16(P + 2, uint16_t(V >> 16)); }
inline void PutLe64(uint8_t* P, uint64_t V) { PutLe32(P, uint32_t(V)); PutLe32(P + 4, uint32_t(V >> 32)); }

// Offset and length lie inside a buffer of Size bytes, without overflow.
constexpr bool FitsIn(uint64_t Size, uint64_t Offset, uint64_t Length) {
  return Offset <= Size && Length <= Size - Offset;
}

constexpr uint64_t AlignUp(uint64_t V, uint64_t A) { return (V + A - 1) / A * A; }

}  // namespace emu
