/*
 * Converts GUIDs between PI structures, raw bytes and registry text. The 16-byte form is the
 * common one: the first three fields are little-endian and the last eight bytes keep their order.
 * Parsing and printing both follow that layout, so text that parses prints back the same, except
 * that hex letters become upper case.
 */
#include "host_pi/guid_text.h"

#include <cstdio>
#include <cstring>

#include "host_pi/le_bytes.h"

namespace emu {

Guid GuidFromPi(const EFI_GUID& G) {
  Guid R{};
  WriteLe32(R.data(), G.Data1);
  WriteLe16(R.data() + 4, G.Data2);
  WriteLe16(R.data() + 6, G.Data3);
  std::memcpy(R.data() + 8, G.Data4, 8);
  return R;
}

Guid GuidAt(const uint8_t* P) {
  Guid R{};
  std::memcpy(R.data(), P, 16);
  return R;
}

static int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::optional<Guid> ParseGuid(const std::string& Text) {
  // 8-4-4-4-12 hex digits.
  if (Text.size() != 36) return std::nullopt;
  std::string Hex;
  for (size_t I = 0; I < Text.size(); ++I) {
    const bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash) {
      if (Text[I] != '-') return std::nullopt;
      continue;
    }
    // Rejecting bad digits here matters to Field below, which casts HexDigit's result to unsigned
    // without looking for -1.
    if (HexDigit(Text[I]) < 0) return std::nullopt;
    Hex += Text[I];
  }
  auto Field = [&](size_t At, size_t Digits) {
    uint64_t V = 0;
    for (size_t I = 0; I < Digits; ++I) V = V << 4 | uint64_t(HexDigit(Hex[At + I]));
    return V;
  };
  Guid R{};
  // Text starting 8C8CE578 is stored as 78 E5 8C 8C.
  WriteLe32(R.data(), uint32_t(Field(0, 8)));
  WriteLe16(R.data() + 4, uint16_t(Field(8, 4)));
  WriteLe16(R.data() + 6, uint16_t(Field(12, 4)));
  for (size_t I = 0; I < 8; ++I) R[8 + I] = uint8_t(Field(16 + 2 * I, 2));
  return R;
}

std::string GuidText(const Guid& G) {
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", ReadLe32(G.data()),
                ReadLe16(G.data() + 4), ReadLe16(G.data() + 6), G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Buf;
}

}  // namespace emu
