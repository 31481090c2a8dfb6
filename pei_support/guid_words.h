// A GUID as the four little-endian 32-bit words at its offsets 0, 4, 8 and
// 12, and the one GUID comparison of the system. With constant words (a name
// known when the module is built) each word is compared against a constant
// folded into the instruction; IsSameGuid compares two GUIDs in memory the
// same way.
#pragma once

#include "pi/guid.h"
#include "pei_support/unaligned.h"

struct GUID_WORDS {
  UINT32 W[4];
};

constexpr GUID_WORDS WordsOf(const EFI_GUID& G) {
  return {{G.Data1, UINT32(G.Data2) | UINT32(G.Data3) << 16, ReadLe32(G.Data4), ReadLe32(G.Data4 + 4)}};
}

// The comparison itself: the four words of the GUID at P against Word(0) to
// Word(3), in offset order, stopping at the first that differs. Word gives
// the other GUID's words: constants that fold into the instructions, or
// loads from memory made only as far as the comparison goes.
template <typename WORD_OF>
inline bool GuidWordsEqual(const UINT8* P, WORD_OF Word) {
  return ReadLe32(P) == Word(0) && ReadLe32(P + 4) == Word(1) && ReadLe32(P + 8) == Word(2) &&
         ReadLe32(P + 12) == Word(3);
}

// True when the 16 bytes at P (any alignment) are the GUID whose words are G.
inline bool IsGuid(const UINT8* P, const GUID_WORDS& G) {
  return GuidWordsEqual(P, [&G](UINT32 I) { return G.W[I]; });
}

// True when the 16 bytes at P and at Q (any alignment) are the same GUID.
inline bool IsSameGuid(const VOID* P, const VOID* Q) {
  const UINT8* B = BytesAt(Q);
  return GuidWordsEqual(BytesAt(P), [B](UINT32 I) { return ReadLe32(B + 4 * I); });
}

namespace guid_words_checks {
constexpr EFI_GUID kSample = {0x03020100, 0x0504, 0x0706, {8, 9, 10, 11, 12, 13, 14, 15}};
constexpr GUID_WORDS kSampleWords = WordsOf(kSample);
static_assert(kSampleWords.W[0] == 0x03020100 && kSampleWords.W[1] == 0x07060504);
static_assert(kSampleWords.W[2] == 0x0B0A0908 && kSampleWords.W[3] == 0x0F0E0D0C);
}  // namespace guid_words_checks
