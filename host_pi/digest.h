// A 128-bit digest of bytes: two 64-bit FNV-1a sums, the second over every
// byte plus 0x5A, as 16 bytes (each sum little-endian). Stable from run to
// run and machine to machine, so what the tools derive from it (the names
// fvpack gives unnamed files, the identifier pe_symbols writes into an image
// and its symbol file) is reproducible. Not a cryptographic hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace emu {

inline std::array<uint8_t, 16> Digest128(const uint8_t* P, size_t N) {
  uint64_t A = 0xcbf29ce484222325ull, B = 0x84222325cbf29ce4ull;
  for (size_t I = 0; I < N; ++I) {
    A = (A ^ P[I]) * 0x100000001b3ull;
    B = (B ^ uint8_t(P[I] + 0x5A)) * 0x100000001b3ull;
  }
  std::array<uint8_t, 16> D{};
  for (int K = 0; K < 8; ++K) D[K] = uint8_t(A >> (8 * K)), D[8 + K] = uint8_t(B >> (8 * K));
  return D;
}

}  // namespace emu
