// Hexadecimal text for log lines and error messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace emu {

// "0x1A2B": offsets and sizes in error messages.
inline std::string Hex(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llX", static_cast<unsigned long long>(V));
  return B;
}

// "0x1a2b": the lower-case form, as pe_check writes header fields.
inline std::string HexLower(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llx", static_cast<unsigned long long>(V));
  return B;
}

// "0x00001A2B": guest addresses in the log, Digits wide.
inline std::string HexWide(uint64_t V, int Digits = 8) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%0*llX", Digits, static_cast<unsigned long long>(V));
  return B;
}

}  // namespace emu
