// Hexadecimal text for log lines and error messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace emu {

// "0x" and V in hexadecimal, Digits wide at the least (0: as long as needed),
// in upper or lower case.
inline std::string HexText(uint64_t V, int Digits, bool Lower) {
  char B[24];
  std::snprintf(B, sizeof B, Lower ? "0x%0*llx" : "0x%0*llX", Digits, static_cast<unsigned long long>(V));
  return B;
}

// "0x1A2B": offsets and sizes in error messages.
inline std::string Hex(uint64_t V) { return HexText(V, 0, false); }

// "0x1a2b": the lower-case form, as pe_check writes header fields.
inline std::string HexLower(uint64_t V) { return HexText(V, 0, true); }

// "0x00001A2B": guest addresses in the log, Digits wide.
inline std::string HexWide(uint64_t V, int Digits = 8) { return HexText(V, Digits, false); }

}  // namespace emu
