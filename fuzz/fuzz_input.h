// Reads a fuzz input front to back as the values a target decodes from it.
// Running out of bytes is not an error: every read past the end gives zeros,
// so each input, however short, decodes to one well-defined case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* Data, size_t Size) : P_(Data), End_(Data + Size) {}

  bool Empty() const { return P_ == End_; }
  size_t Left() const { return size_t(End_ - P_); }

  uint8_t U8() { return P_ < End_ ? *P_++ : 0; }
  uint16_t U16() { return uint16_t(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  uint64_t U64() { return uint64_t(U32()) | uint64_t(U32()) << 32; }
  bool Bit() { return (U8() & 1) != 0; }
  // A value in 0..N-1 (0 when N is 0).
  uint32_t Below(uint32_t N) { return N == 0 ? 0 : U8() % N; }
  uint32_t Below16(uint32_t N) { return N == 0 ? 0 : U16() % N; }

  // Up to N bytes as they stand (fewer at the end of the input).
  std::vector<uint8_t> Bytes(size_t N) {
    const size_t K = N < Left() ? N : Left();
    std::vector<uint8_t> B(P_, P_ + K);
    P_ += K;
    return B;
  }
  // Exactly N bytes, zero-padded at the end of the input.
  std::vector<uint8_t> BytesPadded(size_t N) {
    std::vector<uint8_t> B = Bytes(N);
    B.resize(N, 0);
    return B;
  }
  // A length-prefixed byte string (16-bit length, at most Max bytes).
  std::vector<uint8_t> Blob(size_t Max) { return Bytes(U16() % (Max + 1)); }
  // Everything that is left.
  std::vector<uint8_t> Rest() { return Bytes(Left()); }

 private:
  const uint8_t* P_;
  const uint8_t* End_;
};

// Ends the run with a message when a property that must hold does not: the
// fuzzer records the input as a crash, a replay test fails.
[[noreturn]] void Fail(const char* Target, const char* What);

#define FUZZ_CHECK(Cond, What)                         \
  do {                                                 \
    if (!(Cond)) ::fuzz::Fail(kTargetName, (What));    \
  } while (0)

}  // namespace fuzz
