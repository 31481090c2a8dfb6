// GUID compares written out in line for the hot paths (the HOB walk and the
// data-type test of every report): the same four little-endian 32-bit words
// that GuidEqual compares, first word first, against constants folded into
// the instructions.
#pragma once

#include "pi/guid.h"
#include "pei_support/unaligned.h"

struct GUID_WORDS {
  UINT32 W[4];
};

constexpr GUID_WORDS WordsOf(const EFI_GUID& G) {
  return {{G.Data1, UINT32(G.Data2) | UINT32(G.Data3) << 16, ReadLe32(G.Data4), ReadLe32(G.Data4 + 4)}};
}

// True when the 16 bytes at P (any alignment) are the GUID G.
inline bool IsGuid(const UINT8* P, const GUID_WORDS& G) {
  return ReadLe32(P) == G.W[0] && ReadLe32(P + 4) == G.W[1] && ReadLe32(P + 8) == G.W[2] &&
         ReadLe32(P + 12) == G.W[3];
}

namespace guid_words_checks {
constexpr EFI_GUID kSample = {0x03020100, 0x0504, 0x0706, {8, 9, 10, 11, 12, 13, 14, 15}};
constexpr GUID_WORDS kSampleWords = WordsOf(kSample);
static_assert(kSampleWords.W[0] == 0x03020100 && kSampleWords.W[1] == 0x07060504);
static_assert(kSampleWords.W[2] == 0x0B0A0908 && kSampleWords.W[3] == 0x0F0E0D0C);
}  // namespace guid_words_checks
