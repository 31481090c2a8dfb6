// The bounded ASCII operations. Texts and destinations are placed against the
// edge of a guard page, so reading or writing one byte beyond what a case
// allows faults; every other byte of the page must come out unchanged.
#include "pei_support/ascii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "guard_page.h"

using namespace std::string_literals;

namespace {

size_t OffsetIn(const GuardPage& Page, const void* P) { return size_t(static_cast<const UINT8*>(P) - Page.Begin()); }

void Clear(GuardPage& Page) { std::memset(Page.Begin(), GuardPage::kGuard, Page.Size()); }

// Stores Bytes so that they end at the page's end; nullopt gives null, an
// empty string the (inaccessible) end itself.
CHAR8* PlaceAtEnd(GuardPage& Page, const std::optional<std::string>& Bytes) {
  if (!Bytes) return nullptr;
  return reinterpret_cast<CHAR8*>(Page.Put(Page.Tail(Bytes->size()), Bytes->data(), Bytes->size()));
}

// ---- RangesOverlap ----

TEST(RangesOverlap, SharedBytesOnly) {
  struct Case {
    const char* Name;
    UINTN D;
    UINT32 DS;
    UINTN S;
    UINT32 SS;
    bool Overlap;
  };
  const Case Cases[] = {
      {"equal starts, sizes 0 and 5", 0x1000, 0, 0x1000, 5, true},
      {"equal starts, sizes 5 and 0", 0x1000, 5, 0x1000, 0, true},
      {"equal starts, both sizes 0", 0x1000, 0, 0x1000, 0, false},
      {"source ends where the destination begins", 0x1000, 16, 0x0FF0, 16, false},
      {"destination ends where the source begins", 0x1000, 16, 0x1010, 4, false},
      {"last source byte is the first destination byte", 0x1000, 16, 0x0FF1, 16, true},
      {"first source byte is the last destination byte", 0x1000, 16, 0x100F, 1, true},
      {"source inside the destination", 0x1000, 16, 0x1004, 4, true},
      {"destination inside the source", 0x1004, 4, 0x1000, 16, true},
      {"empty source starting inside the destination", 0x1000, 16, 0x1004, 0, true},
      {"empty destination starting inside the source", 0x1004, 0, 0x1000, 16, true},
      {"far apart", 0x1000, 16, 0x8000, 16, false},
      {"destination at the top of memory, source at zero", 0xFFFFFFF0, 16, 0, 16, false},
      // Distances, not end addresses: a range that ends at the top of the
      // 32-bit space still holds its last bytes.
      {"source reaching the top of memory holds the destination", 0xFFFFFFFF, 1, 0xFFFFFFF0, 16, true},
      {"destination reaching the top of memory holds the source", 0xFFFFFFF0, 16, 0xFFFFFFFE, 1, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Overlap, bool(RangesOverlap(reinterpret_cast<const VOID*>(C.D), C.DS,
                                            reinterpret_cast<const VOID*>(C.S), C.SS)));
    EXPECT_EQ(C.Overlap, bool(RangesOverlap(reinterpret_cast<const VOID*>(C.S), C.SS,
                                            reinterpret_cast<const VOID*>(C.D), C.DS)));
  }
}

// X64 addresses are compared whole: ranges whose low 32 bits would overlap
// but which lie 4 GiB apart share no byte.
TEST(RangesOverlap, AddressesAreComparedAtTheirFullWidth) {
  if (sizeof(UINTN) == 4) GTEST_SKIP() << "IA-32 addresses are 32 bits wide";
  const UINT64 Low = 0x7F0000001000ull, High = Low + (1ull << 32);
  const VOID* D = reinterpret_cast<const VOID*>(UINTN(Low));
  const VOID* S = reinterpret_cast<const VOID*>(UINTN(High));
  EXPECT_FALSE(RangesOverlap(D, 16, S, 16));
  EXPECT_FALSE(RangesOverlap(S, 16, D, 16));
  EXPECT_TRUE(RangesOverlap(S, 16, reinterpret_cast<const VOID*>(UINTN(High + 8)), 16));
}

// ---- AsciiLengthBounded ----

TEST(AsciiLengthBounded, StopsAtTerminatorOrLimit) {
  struct Case {
    const char* Name;
    std::optional<std::string> Stored;  // the only readable bytes of the text
    UINT32 ScanLimit;
    UINT32 Length;
  };
  const Case Cases[] = {
      {"three characters, limit 4", "abc\0"s, 4, 3},
      {"three characters, limit 3", "abc\0"s, 3, 3},
      {"three characters, limit 2", "abc\0"s, 2, 2},
      {"three characters, limit 1", "abc\0"s, 1, 1},
      {"limit 0 reads nothing", ""s, 0, 0},
      {"unterminated, limit equal to the readable bytes", "abc"s, 3, 3},
      {"empty text, large limit", "\0"s, 100, 0},
      {"empty text, limit 1", "\0"s, 1, 0},
      {"first of two terminators", "a\0c\0"s, 4, 1},
      {"largest limit", "abcdefg\0"s, 0xFFFFFFFF, 7},
      {"null text", std::nullopt, 10, 0},
      {"null text, limit 0", std::nullopt, 0, 0},
  };
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear(Page);
    EXPECT_EQ(C.Length, AsciiLengthBounded(PlaceAtEnd(Page, C.Stored), C.ScanLimit));
  }
}

// ---- AsciiAppendBounded ----

// Destination and source each end at the end of their own page. Refusals
// leave the destination as it was.
TEST(AsciiAppendBounded, TableOfCases) {
  struct Case {
    const char* Name;
    std::optional<std::string> Dest;  // bytes of the destination buffer
    UINT32 DestMax;
    std::optional<std::string> Source;  // readable bytes of the source
    EFI_STATUS Status;
    std::string After;  // destination after the call
  };
  const Case Cases[] = {
      // Successes.
      {"two characters onto two fill the buffer", "ab\0\0\0"s, 5, "cd\0"s, EFI_SUCCESS, "abcd\0"s},
      {"empty source changes nothing", "ab\0\0\0"s, 5, "\0"s, EFI_SUCCESS, "ab\0\0\0"s},
      {"into an empty destination, exact fit", "\0\0\0\0"s, 4, "abc\0"s, EFI_SUCCESS, "abc\0"s},
      {"DestMax 1, empty text, empty source", "\0"s, 1, "\0"s, EFI_SUCCESS, "\0"s},
      {"bytes behind the new terminator are kept", "a\0xyz"s, 5, "b\0"s, EFI_SUCCESS, "ab\0yz"s},
      {"destination terminated on its last byte, empty source", "abcd\0"s, 5, "\0"s, EFI_SUCCESS, "abcd\0"s},
      // Refusals, in the order they are tested.
      {"null destination", std::nullopt, 5, "ab\0"s, EFI_INVALID_PARAMETER, ""},
      {"null source", "ab\0\0\0"s, 5, std::nullopt, EFI_INVALID_PARAMETER, "ab\0\0\0"s},
      {"null source before an unterminated destination", "abcde"s, 5, std::nullopt, EFI_INVALID_PARAMETER, "abcde"s},
      {"DestMax 0 reads nothing", ""s, 0, "ab\0"s, EFI_INVALID_PARAMETER, ""s},
      {"DestMax one above the limit reads nothing", ""s, ASCII_BUFFER_LIMIT + 1, "ab\0"s, EFI_INVALID_PARAMETER, ""s},
      {"largest DestMax reads nothing", ""s, 0xFFFFFFFF, "ab\0"s, EFI_INVALID_PARAMETER, ""s},
      {"unterminated destination", "abcde"s, 5, "x\0"s, EFI_BAD_BUFFER_SIZE, "abcde"s},
      {"unterminated destination, empty source", "abcde"s, 5, "\0"s, EFI_BAD_BUFFER_SIZE, "abcde"s},
      {"unterminated destination before a source too long", "abcde"s, 5, "xyz\0"s, EFI_BAD_BUFFER_SIZE, "abcde"s},
      {"terminator only just beyond DestMax", "abcd\0"s, 4, "x\0"s, EFI_BAD_BUFFER_SIZE, "abcd\0"s},
      {"three characters onto two, one over", "ab\0\0\0"s, 5, "cde\0"s, EFI_BUFFER_TOO_SMALL, "ab\0\0\0"s},
      {"unterminated source read only as far as the room", "ab\0\0\0"s, 5, "cde"s, EFI_BUFFER_TOO_SMALL, "ab\0\0\0"s},
      {"into an empty destination, one over", "\0\0\0\0"s, 4, "abcd\0"s, EFI_BUFFER_TOO_SMALL, "\0\0\0\0"s},
      {"destination already full", "abcd\0"s, 5, "x\0"s, EFI_BUFFER_TOO_SMALL, "abcd\0"s},
      {"DestMax 1, one character", "\0"s, 1, "a\0"s, EFI_BUFFER_TOO_SMALL, "\0"s},
  };
  GuardPage DestPage, SourcePage;
  ASSERT_TRUE(DestPage.Ok() && SourcePage.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear(DestPage);
    Clear(SourcePage);
    CHAR8* D = PlaceAtEnd(DestPage, C.Dest);
    const CHAR8* S = PlaceAtEnd(SourcePage, C.Source);
    std::vector<UINT8> Expected = DestPage.Snapshot();
    if (D != nullptr) std::copy(C.After.begin(), C.After.end(), Expected.begin() + OffsetIn(DestPage, D));
    const std::vector<UINT8> SourceBefore = SourcePage.Snapshot();

    EXPECT_EQ(C.Status, AsciiAppendBounded(D, C.DestMax, S));
    EXPECT_TRUE(PageHolds(DestPage, Expected));
    EXPECT_TRUE(PageHolds(SourcePage, SourceBefore));
  }
}

TEST(AsciiAppendBounded, LargestDestMaxPassesTheSizeTest) {
  std::vector<CHAR8> Buffer(ASCII_BUFFER_LIMIT, 0);
  Buffer[0] = 'a';
  EXPECT_EQ(EFI_SUCCESS, AsciiAppendBounded(Buffer.data(), ASCII_BUFFER_LIMIT, "bc"));
  EXPECT_EQ("abc", std::string(Buffer.data()));
  // Filled to the last byte: the scan covers all of it and finds no terminator.
  std::fill(Buffer.begin(), Buffer.end(), 'x');
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, AsciiAppendBounded(Buffer.data(), ASCII_BUFFER_LIMIT, ""));
  EXPECT_EQ(ASCII_BUFFER_LIMIT, UINT32(std::count(Buffer.begin(), Buffer.end(), 'x')));
}

// Source and destination in one page. The region starts 4 bytes below the
// 8-byte destination and ends 4 bytes above it; the source lies at Offset in
// the region. The whole destination buffer counts, not only its free part.
TEST(AsciiAppendBounded, SourceOverlappingTheDestinationIsRefused) {
  struct Case {
    const char* Name;
    std::string Region;
    size_t SourceOffset;
    EFI_STATUS Status;
    std::string After;
  };
  const std::string Plain = "ab\0\0\0\0\0\0"s;
  const Case Cases[] = {
      {"source is the destination's text", "zzzz"s + Plain + "zzzz", 4, EFI_ACCESS_DENIED, "zzzz"s + Plain + "zzzz"},
      {"source in the free part behind the text", "zzzz" "ab\0\0xy\0\0" "zzzz"s, 8, EFI_ACCESS_DENIED,
       "zzzz" "ab\0\0xy\0\0" "zzzz"s},
      {"source's terminator is the destination's last byte", "zzzz" "ab\0\0\0xy\0" "zzzz"s, 9, EFI_ACCESS_DENIED,
       "zzzz" "ab\0\0\0xy\0" "zzzz"s},
      {"source's terminator is the destination's first byte", "zzxy" "\0\0\0\0\0\0\0\0" "zzzz"s, 2,
       EFI_ACCESS_DENIED, "zzxy" "\0\0\0\0\0\0\0\0" "zzzz"s},
      {"source running from below into the destination", "zzzx"s + Plain + "zzzz", 3, EFI_ACCESS_DENIED,
       "zzzx"s + Plain + "zzzz"},
      {"too long is told before overlapping", "wxyz"s + Plain + "zzzz", 0, EFI_BUFFER_TOO_SMALL,
       "wxyz"s + Plain + "zzzz"},
      {"source beginning right after the destination", "zzzz"s + Plain + "xy\0z"s, 12, EFI_SUCCESS,
       "zzzz" "abxy\0\0\0\0" "xy\0z"s},
      {"source ending right below the destination", "zxy\0"s + Plain + "zzzz", 1, EFI_SUCCESS,
       "zxy\0" "abxy\0\0\0\0" "zzzz"s},
  };
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear(Page);
    UINT8* Region = Page.Put(Page.Begin() + 60, C.Region.data(), C.Region.size());
    std::vector<UINT8> Expected = Page.Snapshot();
    std::copy(C.After.begin(), C.After.end(), Expected.begin() + OffsetIn(Page, Region));
    EXPECT_EQ(C.Status, AsciiAppendBounded(reinterpret_cast<CHAR8*>(Region + 4), 8,
                                           reinterpret_cast<const CHAR8*>(Region + C.SourceOffset)));
    EXPECT_TRUE(PageHolds(Page, Expected));
  }
}

// ---- AsciiCopyBounded ----

// The destination ends at the end of its page and starts out full of '#'
// (its old content is ignored); a success writes the copied text and its
// terminator and nothing else.
TEST(AsciiCopyBounded, TableOfCases) {
  struct Case {
    const char* Name;
    bool NullDest;
    UINT32 DestMax;
    UINT32 Limit;
    std::optional<std::string> Source;
    EFI_STATUS Status;
    std::string Written;  // bytes stored from the destination's start
  };
  const std::string S155(155, 's');
  const Case Cases[] = {
      {"156/155: 200 characters are cut after 155", false, 156, 155, std::string(200, 's') + "\0"s, EFI_SUCCESS,
       S155 + "\0"s},
      {"156/155: unterminated source read no further than 155", false, 156, 155, S155, EFI_SUCCESS, S155 + "\0"s},
      {"156/155: 154 characters", false, 156, 155, S155.substr(1) + "\0"s, EFI_SUCCESS, S155.substr(1) + "\0"s},
      {"156/155: empty source", false, 156, 155, "\0"s, EFI_SUCCESS, "\0"s},
      {"4/3: exact fit", false, 4, 3, "abc\0"s, EFI_SUCCESS, "abc\0"s},
      {"4/3: one over is cut", false, 4, 3, "abcd\0"s, EFI_SUCCESS, "abc\0"s},
      {"4/2: limit below the room", false, 4, 2, "abc\0"s, EFI_SUCCESS, "ab\0"s},
      {"1/0: only a terminator", false, 1, 0, "abc\0"s, EFI_SUCCESS, "\0"s},
      {"null destination", true, 156, 155, "abc\0"s, EFI_INVALID_PARAMETER, ""},
      {"null source", false, 156, 155, std::nullopt, EFI_INVALID_PARAMETER, ""},
      // Outside what callers pass (limit below DestMax), refused rather than
      // left to overrun.
      {"limit equal to DestMax", false, 4, 4, "abc\0"s, EFI_INVALID_PARAMETER, ""},
      {"limit above DestMax", false, 4, 100, "abc\0"s, EFI_INVALID_PARAMETER, ""},
      {"DestMax 0", false, 0, 0, "abc\0"s, EFI_INVALID_PARAMETER, ""},
  };
  GuardPage DestPage, SourcePage;
  ASSERT_TRUE(DestPage.Ok() && SourcePage.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear(DestPage);
    Clear(SourcePage);
    CHAR8* D = C.NullDest ? nullptr : PlaceAtEnd(DestPage, std::string(C.DestMax, '#'));
    const CHAR8* S = PlaceAtEnd(SourcePage, C.Source);
    std::vector<UINT8> Expected = DestPage.Snapshot();
    if (D != nullptr) std::copy(C.Written.begin(), C.Written.end(), Expected.begin() + OffsetIn(DestPage, D));
    const std::vector<UINT8> SourceBefore = SourcePage.Snapshot();

    EXPECT_EQ(C.Status, AsciiCopyBounded(D, C.DestMax, S, C.Limit));
    EXPECT_TRUE(PageHolds(DestPage, Expected));
    EXPECT_TRUE(PageHolds(SourcePage, SourceBefore));
  }
}

// A 156-byte destination filled with '#' at a fixed place in the page; the
// source text is stored at Offset from the destination's start.
TEST(AsciiCopyBounded, SourceOverlappingTheDestinationIsRefused) {
  struct Case {
    const char* Name;
    long Offset;
    std::string Source;
    EFI_STATUS Status;
    std::string Written;
  };
  const Case Cases[] = {
      {"source at the destination", 0, "hello\0"s, EFI_ACCESS_DENIED, ""},
      {"source starting inside the destination", 100, "hello\0"s, EFI_ACCESS_DENIED, ""},
      {"source's terminator on the destination's last byte", 150, "hello\0"s, EFI_ACCESS_DENIED, ""},
      {"source running from below into the destination", -5, "hello"s, EFI_ACCESS_DENIED, ""},
      {"source's terminator on the destination's first byte", -5, "hello\0"s, EFI_ACCESS_DENIED, ""},
      {"source beginning right after the destination", 156, "hello\0"s, EFI_SUCCESS, "hello\0"s},
      {"source ending right below the destination", -6, "hello\0"s, EFI_SUCCESS, "hello\0"s},
  };
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear(Page);
    CHAR8* D = reinterpret_cast<CHAR8*>(Page.Begin() + 64);
    std::memset(D, '#', 156);
    CHAR8* S = D + C.Offset;
    std::memcpy(S, C.Source.data(), C.Source.size());
    std::vector<UINT8> Expected = Page.Snapshot();
    std::copy(C.Written.begin(), C.Written.end(), Expected.begin() + OffsetIn(Page, D));
    EXPECT_EQ(C.Status, AsciiCopyBounded(D, 156, S, 155));
    EXPECT_TRUE(PageHolds(Page, Expected));
  }
}

}  // namespace
