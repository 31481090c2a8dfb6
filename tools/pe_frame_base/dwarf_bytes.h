// Bounded reading and writing of DWARF's byte forms: little-endian fixed
// widths and LEB128 numbers. A read past the end of the bytes it was given
// throws DwarfError, so a damaged section ends the rewrite and nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pei_support/unaligned.h"

namespace frame_base {

using Bytes = std::vector<uint8_t>;

struct DwarfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Information of a kind the rewrite does not handle (another DWARF version
// or format), as opposed to damaged information.
struct UnsupportedDwarf : DwarfError {
  using DwarfError::DwarfError;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> Data, size_t At = 0) : Data_(Data), At_(At) {}

  size_t Offset() const { return At_; }
  size_t Size() const { return Data_.size(); }
  bool AtEnd() const { return At_ >= Data_.size(); }

  uint8_t U8() { return *Take(1); }
  uint16_t U16() { return ReadLe16(Take(2)); }
  uint32_t U32() { return ReadLe32(Take(4)); }
  uint64_t U64() { return ReadLe64(Take(8)); }
  // An unsigned value of Width bytes (1, 2, 4 or 8).
  uint64_t Fixed(unsigned Width) {
    switch (Width) {
      case 1: return U8();
      case 2: return U16();
      case 4: return U32();
      case 8: return U64();
      default: throw DwarfError("field width " + std::to_string(Width));
    }
  }
  uint64_t Uleb() {
    uint64_t V = 0;
    for (unsigned Shift = 0;; Shift += 7) {
      const uint8_t B = U8();
      if (Shift < 64) V |= uint64_t(B & 0x7F) << Shift;
      if ((B & 0x80) == 0) return V;
    }
  }
  int64_t Sleb() {
    int64_t V = 0;
    unsigned Shift = 0;
    uint8_t B;
    do {
      B = U8();
      if (Shift < 64) V |= int64_t(uint64_t(B & 0x7F) << Shift);
      Shift += 7;
    } while (B & 0x80);
    if (Shift < 64 && (B & 0x40)) V |= -(int64_t(1) << Shift);
    return V;
  }
  std::span<const uint8_t> Block(uint64_t Length) { return {Take(Length), size_t(Length)}; }
  // A NUL-terminated string, terminator included in what is consumed.
  std::span<const uint8_t> CString() {
    const size_t Start = At_;
    while (U8() != 0) {
    }
    return Data_.subspan(Start, At_ - Start);
  }
  // The bytes consumed since Start.
  std::span<const uint8_t> Since(size_t Start) const { return Data_.subspan(Start, At_ - Start); }
  void Seek(size_t At) {
    if (At > Data_.size()) throw DwarfError("offset " + std::to_string(At) + " beyond " + std::to_string(Data_.size()));
    At_ = At;
  }

 private:
  const uint8_t* Take(uint64_t N) {
    if (N > Data_.size() - At_ || At_ > Data_.size())
      throw DwarfError(std::to_string(N) + " bytes at " + std::to_string(At_) + " run past the end (" +
                       std::to_string(Data_.size()) + ")");
    const uint8_t* P = Data_.data() + At_;
    At_ += size_t(N);
    return P;
  }

  std::span<const uint8_t> Data_;
  size_t At_;
};

class ByteWriter {
 public:
  Bytes& Out() { return Out_; }
  size_t Size() const { return Out_.size(); }

  void U8(uint8_t V) { Out_.push_back(V); }
  void U16(uint16_t V) { Fixed(V, 2); }
  void U32(uint32_t V) { Fixed(V, 4); }
  void Fixed(uint64_t V, unsigned Width) {
    for (unsigned I = 0; I < Width; ++I) Out_.push_back(uint8_t(V >> (8 * I)));
  }
  void Uleb(uint64_t V) {
    do {
      uint8_t B = V & 0x7F;
      V >>= 7;
      if (V != 0) B |= 0x80;
      Out_.push_back(B);
    } while (V != 0);
  }
  void Sleb(int64_t V) {
    for (;;) {
      const uint8_t B = V & 0x7F;
      V >>= 7;
      const bool Done = (V == 0 && (B & 0x40) == 0) || (V == -1 && (B & 0x40) != 0);
      Out_.push_back(Done ? B : uint8_t(B | 0x80));
      if (Done) return;
    }
  }
  void Append(std::span<const uint8_t> B) { Out_.insert(Out_.end(), B.begin(), B.end()); }
  void Patch32(size_t At, uint32_t V) { WriteLe32(Out_.data() + At, V); }

 private:
  Bytes Out_;
};

}  // namespace frame_base
