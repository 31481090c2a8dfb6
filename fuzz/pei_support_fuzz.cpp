// Fuzz target: the support library against small models of its rules.
//
//   - bounded ASCII length, append and copy, with the source anywhere in the
//     same buffer as the destination (overlaps in both directions), the
//     buffer's size exact so that AddressSanitizer sees any byte read or
//     written past it: statuses, the destination's bytes and the untouched
//     rest against a model of the documented rules;
//   - RangesOverlap on any two ranges, the top of memory included;
//   - CopyBytes between any two ranges of one buffer, both directions, and
//     the IA-32 string-move form where it is the one the image runs (a
//     forward-safe copy): the result of memmove, nothing else written;
//   - ZeroBytes;
//   - the GUID-HOB search on any HOB list ending in an end HOB: by words and
//     with the name fixed (a minimum length of 24 or 284), NextExtensionHob
//     and NextHobWithGuid against a model walk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pei_support/ascii.h"
#include "pei_support/hob.h"
#include "pei_support/memory.h"

namespace {

constexpr const char* kTargetName = "pei_support_fuzz";

// A heap block of exactly Size bytes, so that AddressSanitizer reports any
// access past it.
struct Exact {
  explicit Exact(size_t Size) : Size(Size), Bytes(new uint8_t[Size ? Size : 1]) {}
  size_t Size;
  std::unique_ptr<uint8_t[]> Bytes;
  uint8_t* At(size_t Offset) const { return Bytes.get() + Offset; }
};

// ---- Models ----

uint32_t ModelLength(const uint8_t* Text, uint32_t Limit) {
  if (Text == nullptr) return 0;
  const void* Nul = std::memchr(Text, 0, Limit);
  return Nul ? uint32_t(static_cast<const uint8_t*>(Nul) - Text) : Limit;
}

bool ModelOverlap(uint64_t D, uint64_t DSize, uint64_t S, uint64_t SSize) {
  return DSize != 0 && SSize != 0 && D < S + SSize && S < D + DSize;
}

// A text inside the buffer B that ends at its last byte at the latest.
struct Arena {
  Exact B;
  explicit Arena(fuzz::FuzzInput& In) : B(1 + In.Below(96)) {
    for (size_t I = 0; I < B.Size; ++I) {
      const uint8_t V = In.U8();
      *B.At(I) = (V & 0x07) == 0 ? 0 : uint8_t('a' + V % 26);  // every eighth byte, roughly, a terminator
    }
    *B.At(B.Size - 1) = 0;
  }
};

void FuzzAscii(fuzz::FuzzInput& In) {
  Arena A(In);
  const uint32_t N = uint32_t(A.B.Size);
  // The model reads no further than the buffer: its last byte ends every text.
  auto LengthAt = [&](uint32_t Offset, uint32_t Limit) { return ModelLength(A.B.At(Offset), std::min(Limit, N - Offset)); };
  const uint8_t Op = In.U8();
  const uint32_t DOff = In.Below(N), SOff = In.Below(N);
  const uint32_t Room = N - DOff;
  // Sizes up to the room left (the function may touch every byte of them),
  // or, for the refusals that must come first, anything.
  uint32_t DestMax = In.Below(Room + 1);
  if ((Op & 0x30) == 0x30) DestMax = In.U32();
  const bool NullDest = (Op & 0xC0) == 0x40, NullSource = (Op & 0xC0) == 0x80;
  CHAR8* Dest = NullDest ? nullptr : reinterpret_cast<CHAR8*>(A.B.At(DOff));
  const CHAR8* Source = NullSource ? nullptr : reinterpret_cast<const CHAR8*>(A.B.At(SOff));
  const std::vector<uint8_t> Before(A.B.At(0), A.B.At(N));
  std::vector<uint8_t> Want = Before;

  switch (Op % 3) {
    case 0: {  // length: reads at most the limit, which must lie in the buffer here
      const uint32_t Limit = In.Below(N - SOff + 1);
      FUZZ_CHECK(AsciiLengthBounded(Source, Limit) == (Source ? LengthAt(SOff, Limit) : 0),
                 "AsciiLengthBounded");
      break;
    }
    case 1: {  // append
      if (DestMax > Room && DestMax <= ASCII_BUFFER_LIMIT && Dest && Source) DestMax = Room;
      EFI_STATUS Expect;
      if (!Dest || !Source || DestMax == 0 || DestMax > ASCII_BUFFER_LIMIT) {
        Expect = EFI_INVALID_PARAMETER;
      } else {
        const uint32_t DestLength = LengthAt(DOff, DestMax);
        const uint32_t Left = DestMax - DestLength;
        const uint32_t SourceLength = DestLength == DestMax ? 0 : LengthAt(SOff, Left);
        if (DestLength == DestMax) Expect = EFI_BAD_BUFFER_SIZE;
        else if (SourceLength >= Left) Expect = EFI_BUFFER_TOO_SMALL;
        else if (ModelOverlap(DOff, DestMax, SOff, SourceLength + 1)) Expect = EFI_ACCESS_DENIED;
        else {
          Expect = EFI_SUCCESS;
          std::memcpy(Want.data() + DOff + DestLength, Before.data() + SOff, SourceLength);
          Want[DOff + DestLength + SourceLength] = 0;
        }
      }
      FUZZ_CHECK(AsciiAppendBounded(Dest, DestMax, Source) == Expect, "AsciiAppendBounded status");
      break;
    }
    default: {  // copy of at most Limit characters
      if (DestMax > Room && Dest && Source) DestMax = Room;
      const uint32_t Limit = (Op & 0x08) ? In.U32() : In.Below(DestMax + 1);
      EFI_STATUS Expect;
      if (!Dest || !Source || DestMax == 0 || Limit >= DestMax) {
        Expect = EFI_INVALID_PARAMETER;
      } else {
        const uint32_t Length = LengthAt(SOff, Limit);
        if (ModelOverlap(DOff, DestMax, SOff, Length + 1)) Expect = EFI_ACCESS_DENIED;
        else {
          Expect = EFI_SUCCESS;
          std::memcpy(Want.data() + DOff, Before.data() + SOff, Length);
          Want[DOff + Length] = 0;
        }
      }
      FUZZ_CHECK(AsciiCopyBounded(Dest, DestMax, Source, Limit) == Expect, "AsciiCopyBounded status");
      break;
    }
  }
  FUZZ_CHECK(std::memcmp(Want.data(), A.B.At(0), N) == 0, "an ASCII operation left other bytes than its rules say");
}

void FuzzOverlap(fuzz::FuzzInput& In) {
  // Any ranges that fit below 4 GiB (as every buffer on IA-32 does): the
  // function compares addresses and touches nothing. Its rule: either
  // range's first byte lies inside the other, which for ranges of at least
  // one byte is sharing a byte, and makes an empty range inside the other
  // overlap too.
  const uint32_t D = In.U32(), S = In.U32();
  uint64_t DSize = In.U32(), SSize = In.U32();
  if (In.Bit()) DSize &= 0xFF, SSize &= 0xFF;
  DSize = std::min<uint64_t>(DSize, (1ull << 32) - D);
  SSize = std::min<uint64_t>(SSize, (1ull << 32) - S);
  const bool Expect = (S <= D && D < S + SSize) || (D <= S && S < D + DSize);
  if (DSize != 0 && SSize != 0) FUZZ_CHECK(Expect == ModelOverlap(D, DSize, S, SSize), "the overlap model");
  FUZZ_CHECK(bool(RangesOverlap(reinterpret_cast<const VOID*>(uintptr_t(D)), uint32_t(DSize),
                                reinterpret_cast<const VOID*>(uintptr_t(S)), uint32_t(SSize))) == Expect,
             "RangesOverlap");
}

void FuzzCopy(fuzz::FuzzInput& In) {
  const uint32_t N = 1 + In.Below16(600);
  Exact B(N);
  for (uint32_t I = 0; I < N; ++I) *B.At(I) = uint8_t(I * 7 + 3);
  const uint32_t DOff = In.Below16(N), SOff = In.Below16(N);
  const uint32_t Length = In.Below16(N - std::max(DOff, SOff) + 1);
  const std::vector<uint8_t> Before(B.At(0), B.At(N));
  std::vector<uint8_t> Want = Before;
  std::memmove(Want.data() + DOff, Before.data() + SOff, Length);
  const uint8_t Op = In.U8();
  if (Op & 1) {
    std::memset(Want.data() + DOff, 0, Length);
    FUZZ_CHECK(ZeroBytes(B.At(DOff), Length) == B.At(DOff), "ZeroBytes returns its buffer");
  } else if (Op & 2) {
    FUZZ_CHECK(CopyBytes(B.At(DOff), B.At(SOff), Length) == B.At(DOff), "CopyBytes returns its destination");
  } else {
    // The string-move form runs for every copy but one whose destination
    // starts inside its source: the same choice here (IA-32 builds; the
    // portable twin elsewhere).
    const bool Backward = DOff > SOff && DOff - SOff < Length;
    if (Backward)
      CopyBytes(B.At(DOff), B.At(SOff), Length);
    else
#if defined(__i386__)
      CopyForwardIa32(B.At(DOff), B.At(SOff), Length);
#else
      CopyForwardPortable(B.At(DOff), B.At(SOff), Length);
#endif
  }
  FUZZ_CHECK(std::memcmp(Want.data(), B.At(0), N) == 0, "a copy or fill differs from its model");
}

// ---- HOB search ----

constexpr EFI_GUID kName = {0x6D9D5F30, 0x1C2B, 0x4E1A, {0x9F, 0x33, 0x15, 0x4B, 0x7E, 0x20, 0xA1, 0xC8}};
constexpr GUID_WORDS kWords = WordsOf(kName);

// The model: the first GUID-extension HOB at or after From named kName
// (or Name) with at least MinLength bytes; the walk stops at the end HOB
// and at any HOB shorter than its header.
size_t ModelFind(const std::vector<uint8_t>& L, size_t From, const EFI_GUID* Name, uint32_t MinLength, bool AnyName) {
  for (size_t At = From;;) {
    const uint32_t Type = L[At] | L[At + 1] << 8, Length = L[At + 2] | L[At + 3] << 8;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < 8) return SIZE_MAX;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= MinLength &&
        (AnyName || std::memcmp(&L[At + 8], Name, 16) == 0))
      return At;
    At += Length;
  }
}

void FuzzHobs(fuzz::FuzzInput& In) {
  // HOBs of any type and length (the bytes behind each header are filled,
  // at least 8), then an end HOB; GUID-extension HOBs carry the name, a
  // name one bit off, or whatever fits.
  std::vector<uint8_t> L;
  std::vector<size_t> Starts;
  const uint32_t Count = In.Below(12);
  EFI_GUID Other = kName;
  for (uint32_t K = 0; K < Count; ++K) {
    const uint8_t Kind = In.U8();
    uint16_t Type = (Kind & 3) == 3 ? uint16_t(In.U16()) : Kind & 1 ? EFI_HOB_TYPE_GUID_EXTENSION : EFI_HOB_TYPE_MEMORY_POOL;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) Type = 0xFFFE;  // only the last one ends the list
    uint16_t Length = (Kind & 4) ? uint16_t(In.U16() % 400) : uint16_t(8 * (1 + In.Below(40)));
    if (Length < 8 && (Kind & 8) == 0) Length = 8;  // a short one ends the walk: not too often
    const size_t At = L.size();
    Starts.push_back(At);
    L.resize(At + std::max<uint16_t>(Length, 8), 0xA5);
    L[At] = uint8_t(Type), L[At + 1] = uint8_t(Type >> 8), L[At + 2] = uint8_t(Length), L[At + 3] = uint8_t(Length >> 8);
    if (Length > 8) {
      Other = kName;
      if (Kind & 0x10) reinterpret_cast<uint8_t*>(&Other)[In.Below(16)] ^= uint8_t(1 << In.Below(8));
      std::memcpy(&L[At + 8], &Other, std::min<size_t>(16, Length - 8u));
    }
  }
  const uint8_t End[8] = {uint8_t(EFI_HOB_TYPE_END_OF_HOB_LIST), uint8_t(EFI_HOB_TYPE_END_OF_HOB_LIST >> 8), 8, 0};
  L.insert(L.end(), End, End + 8);
  Starts.push_back(L.size() - 8);
  // A name to search for that is in the list, or not.
  const EFI_GUID* Asked = In.Bit() ? &kName : &Other;

  Exact B(L.size());
  std::memcpy(B.At(0), L.data(), L.size());
  const size_t From = Starts[In.Below(uint32_t(Starts.size()))];
  const VOID* Hob = B.At(From);
  auto Offset = [&](const void* P) { return P ? size_t(static_cast<const uint8_t*>(P) - B.At(0)) : SIZE_MAX; };

  const uint32_t Min = In.Bit() ? 284 : GUID_HOB_MIN_LENGTH;
  const size_t Want = ModelFind(L, From, &kName, Min, false);
  FUZZ_CHECK(Offset(FindGuidHobWords(Hob, kWords, Min)) == Want, "FindGuidHobWords");
  UINT32 Length = 0;
  const UINT8* Found = Min == 284 ? FindGuidHob<kWords, 284>(Hob, &Length) : FindGuidHob<kWords>(Hob, &Length);
  FUZZ_CHECK(Offset(Found) == Want, "FindGuidHob differs from the model");
  FUZZ_CHECK(Length == (Found ? HobLengthOf(Found) : 0u), "FindGuidHob: the found HOB's length");
  FUZZ_CHECK(Offset(NextExtensionHob(Hob)) == ModelFind(L, From, nullptr, 8, true), "NextExtensionHob");
  FUZZ_CHECK(Offset(NextHobWithGuid(Asked, Hob)) == ModelFind(L, From, Asked, GUID_HOB_MIN_LENGTH, false),
             "NextHobWithGuid");
  FUZZ_CHECK(FindGuidHobWords(nullptr, kWords) == nullptr && NextExtensionHob(nullptr) == nullptr,
             "a null list finds nothing");
  FUZZ_CHECK(std::memcmp(B.At(0), L.data(), L.size()) == 0, "a search wrote to the list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  for (int Step = 0; Step < 16 && !In.Empty(); ++Step) {
    switch (In.U8() % 5) {
      case 0: FuzzAscii(In); break;
      case 1: FuzzOverlap(In); break;
      case 2: FuzzCopy(In); break;
      case 3: FuzzHobs(In); break;
      default: FuzzAscii(In); break;
    }
  }
  return 0;
}
