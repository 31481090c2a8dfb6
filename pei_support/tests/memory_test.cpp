// CopyBytes, ZeroBytes, GuidCopy and IsSameGuid (guid_words.h). Every destination sits in a
// guard page: the bytes around it must come out as they went in, and a buffer
// placed against the page's edge makes any access beyond it fault.
#include "pei_support/memory.h"
#include "pei_support/guid_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guard_page.h"

namespace {

size_t OffsetIn(const GuardPage& Page, const UINT8* P) { return size_t(P - Page.Begin()); }

// Source bytes that are never zero and never the guard byte.
UINT8 Pattern(size_t I) { return UINT8(0x80 + I); }

// Copy is CopyBytes, or the IA-32 string-move form of its forward copy
// that the target images run, given the same buffers.
template <typename COPY>
void CheckNonOverlappingCopies(COPY Copy) {
  GuardPage Src, Dst;
  ASSERT_TRUE(Src.Ok() && Dst.Ok());
  for (UINT32 Length = 0; Length <= 40; ++Length) {
    for (size_t SrcGap = 0; SrcGap < 4; ++SrcGap) {
      for (size_t DstGap = 0; DstGap < 4; ++DstGap) {
        SCOPED_TRACE(testing::Message() << "length " << Length << ", gaps " << SrcGap << "/" << DstGap);
        std::memset(Dst.Begin(), GuardPage::kGuard, Dst.Size());
        UINT8* S = Src.Tail(Length, SrcGap);
        for (size_t I = 0; I < Length; ++I) S[I] = Pattern(I);
        UINT8* D = Dst.Tail(Length, DstGap);
        const std::vector<UINT8> SrcBefore = Src.Snapshot();
        std::vector<UINT8> Expected = Dst.Snapshot();
        for (size_t I = 0; I < Length; ++I) Expected[OffsetIn(Dst, D) + I] = Pattern(I);

        Copy(D, S, Length);
        ASSERT_TRUE(PageHolds(Dst, Expected));
        ASSERT_TRUE(PageHolds(Src, SrcBefore));
      }
    }
  }
}

TEST(CopyBytes, NonOverlappingEverySizeAndAlignment) {
  CheckNonOverlappingCopies([](UINT8* D, const UINT8* S, UINT32 Length) { EXPECT_EQ(D, CopyBytes(D, S, Length)); });
}

#if defined(__i386__)
TEST(CopyBytes, StringMoveFormCopiesAsThePortableForm) {
  CheckNonOverlappingCopies([](UINT8* D, const UINT8* S, UINT32 Length) { CopyForwardIa32(D, S, Length); });
  // A destination just below its source, as CopyBytes copies forward too.
  UINT8 Buffer[24];
  for (size_t I = 0; I < sizeof Buffer; ++I) Buffer[I] = Pattern(I);
  CopyForwardIa32(Buffer, Buffer + 3, 21);
  for (size_t I = 0; I < 21; ++I) EXPECT_EQ(Pattern(I + 3), Buffer[I]) << I;
}
#endif

// The overlap cases by name, each against a page edge.
TEST(CopyBytes, OverlappingRanges) {
  struct Case {
    const char* Name;
    const char* Before;
    size_t DstOffset, SrcOffset;
    UINT32 Length;
    const char* After;
  };
  const Case Cases[] = {
      {"8 bytes up by one: destination inside the source", "ABCDEFGHI", 1, 0, 8, "AABCDEFGH"},
      {"8 bytes down by one", "ABCDEFGHI", 0, 1, 8, "BCDEFGHII"},
      {"8 bytes up by four", "ABCDEFGHIJKL", 4, 0, 8, "ABCDABCDEFGH"},
      {"8 bytes down by four", "ABCDEFGHIJKL", 0, 4, 8, "EFGHIJKLIJKL"},
      {"7 bytes up by three", "ABCDEFGHIJ", 3, 0, 7, "ABCABCDEFG"},
      {"7 bytes down by three", "ABCDEFGHIJ", 0, 3, 7, "DEFGHIJHIJ"},
      {"destination on the last source byte", "ABCDEFG", 3, 0, 4, "ABCABCD"},
      {"destination just past the last source byte", "ABCDEFGH", 4, 0, 4, "ABCDABCD"},
      {"exact overlap", "ABCDEFGH", 0, 0, 8, "ABCDEFGH"},
  };
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t N = std::strlen(C.Before);
    for (UINT8* Base : {Page.Begin(), Page.Tail(N)}) {
      std::memset(Page.Begin(), GuardPage::kGuard, Page.Size());
      Page.Put(Base, C.Before, N);
      std::vector<UINT8> Expected = Page.Snapshot();
      std::memcpy(&Expected[OffsetIn(Page, Base)], C.After, N);
      EXPECT_EQ(Base + C.DstOffset, CopyBytes(Base + C.DstOffset, Base + C.SrcOffset, C.Length));
      EXPECT_TRUE(PageHolds(Page, Expected));
    }
  }
}

// Every length and every shift of the destination against the source, with
// the two ranges against the low and then the high edge of the page; the
// expected bytes are those of a copy through a separate buffer.
TEST(CopyBytes, OverlapSweepMatchesCopyThroughTemporary) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (UINT32 Length = 1; Length <= 24; ++Length) {
    for (int Shift = -int(Length) - 1; Shift <= int(Length) + 1; ++Shift) {
      const size_t Span = Length + size_t(Shift < 0 ? -Shift : Shift);
      for (bool AtHighEdge : {false, true}) {
        SCOPED_TRACE(testing::Message() << "length " << Length << ", shift " << Shift << (AtHighEdge ? ", high" : ", low"));
        for (size_t I = 0; I < Page.Size(); ++I) Page.Begin()[I] = Pattern(I % 64);
        UINT8* Low = AtHighEdge ? Page.Tail(Span) : Page.Begin();
        UINT8* S = Shift < 0 ? Low - Shift : Low;
        UINT8* D = S + Shift;
        std::vector<UINT8> Expected = Page.Snapshot();
        const std::vector<UINT8> Temporary(Expected.begin() + OffsetIn(Page, S),
                                           Expected.begin() + OffsetIn(Page, S) + Length);
        std::copy(Temporary.begin(), Temporary.end(), Expected.begin() + OffsetIn(Page, D));

        EXPECT_EQ(D, CopyBytes(D, S, Length));
        ASSERT_TRUE(PageHolds(Page, Expected));
      }
    }
  }
}

// Nothing is read or written: the addresses given are inaccessible or read-only.
TEST(CopyBytes, CopiesNothingForLengthZeroOrSameAddress) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  EXPECT_EQ(Page.End(), CopyBytes(Page.End(), nullptr, 0));
  EXPECT_EQ(Page.End(), CopyBytes(Page.End(), Page.Begin() - 16, 0));
  Page.ReadOnly();
  EXPECT_EQ(Page.Begin() + 3, CopyBytes(Page.Begin() + 3, Page.Begin() + 3, 64));
}

// Fill is ZeroBytes (one form for every build), given buffers of every
// length to 40 at every alignment, against either edge of the page.
template <typename FILL>
void CheckFills(FILL Fill) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (UINT32 Length = 0; Length <= 40; ++Length) {
    for (size_t Gap = 0; Gap < 4; ++Gap) {
      for (bool AtHighEdge : {false, true}) {
        SCOPED_TRACE(testing::Message() << "length " << Length << ", gap " << Gap << (AtHighEdge ? ", high" : ", low"));
        std::memset(Page.Begin(), GuardPage::kGuard, Page.Size());
        UINT8* B = AtHighEdge ? Page.Tail(Length, Gap) : Page.Begin() + Gap;
        std::vector<UINT8> Expected = Page.Snapshot();
        std::fill_n(Expected.begin() + OffsetIn(Page, B), Length, UINT8(0));
        Fill(B, Length);
        ASSERT_TRUE(PageHolds(Page, Expected));
      }
    }
  }
  Fill(Page.End(), 0);
}

TEST(ZeroBytes, EverySizeAndAlignment) {
  CheckFills([](UINT8* B, UINT32 Length) { EXPECT_EQ(B, ZeroBytes(B, Length)); });
}


constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Guid, CopyToAnyAlignmentMakesEqualGuid) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  UINT8 Source[16 + 3];
  for (size_t SrcShift = 0; SrcShift < 4; ++SrcShift) {
    std::memcpy(Source + SrcShift, &kGuid, 16);
    for (size_t Gap = 0; Gap < 4; ++Gap) {
      for (bool AtHighEdge : {false, true}) {
        SCOPED_TRACE(testing::Message() << "source shift " << SrcShift << ", gap " << Gap << (AtHighEdge ? ", high" : ", low"));
        std::memset(Page.Begin(), GuardPage::kGuard, Page.Size());
        UINT8* D = AtHighEdge ? Page.Tail(16, Gap) : Page.Begin() + Gap;
        std::vector<UINT8> Expected = Page.Snapshot();
        std::memcpy(&Expected[OffsetIn(Page, D)], &kGuid, 16);
        EXPECT_EQ(static_cast<VOID*>(D), GuidCopy(D, Source + SrcShift));
        EXPECT_TRUE(PageHolds(Page, Expected));
        EXPECT_TRUE(IsSameGuid(D, Source + SrcShift));
        EXPECT_TRUE(IsSameGuid(Source + SrcShift, D));
      }
    }
  }
}

TEST(Guid, EqualOnlyWhenEveryByteMatches) {
  EXPECT_TRUE(IsSameGuid(&kGuid, &kGuid));
  UINT8 Same[17];
  std::memcpy(Same + 1, &kGuid, 16);
  EXPECT_TRUE(IsSameGuid(Same + 1, &kGuid));
  for (size_t Byte = 0; Byte < 16; ++Byte) {
    for (UINT8 Flip : {UINT8(0x01), UINT8(0x80)}) {
      SCOPED_TRACE(testing::Message() << "byte " << Byte << " ^ " << int(Flip));
      UINT8 Other[17];
      std::memcpy(Other + 1, &kGuid, 16);
      Other[1 + Byte] ^= Flip;
      EXPECT_FALSE(IsSameGuid(Other + 1, &kGuid));
      EXPECT_FALSE(IsSameGuid(&kGuid, Other + 1));
    }
  }
}

// The compare stops at the first word that differs: a GUID whose later words
// lie beyond the page is never read there.
TEST(Guid, EqualStopsAtTheFirstDifferentWord) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (size_t Words = 1; Words <= 4; ++Words) {
    SCOPED_TRACE(testing::Message() << Words << " readable words");
    UINT8* A = Page.Tail(4 * Words);
    std::memcpy(A, &kGuid, 4 * Words);
    A[4 * Words - 1] ^= 0xFF;
    EXPECT_FALSE(IsSameGuid(A, &kGuid));
  }
}

}  // namespace
