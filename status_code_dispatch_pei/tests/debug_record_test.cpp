// Conversion of pointer-style debug records into inline ones: the format
// scan, the argument-area bound, the kept text, the choice of argument list,
// and formats that cannot be read. Every conversion buffer has guard bytes.
#include <string>

#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/tests/status_code_test.h"

namespace scd_test {
namespace {

constexpr UINT8 kFill = 0x5A;
constexpr UINT32 kGuard = 32;
// An address no test maps: reading it would fault.
const VOID* const kUnmapped = reinterpret_cast<const VOID*>(UINTN(0x10));

// What arguments take in a list and in the area, by the build's width: a
// 32-bit argument one slot (4 bytes on IA-32, 8 on X64), a 64-bit one 8.
constexpr UINT32 kSlot = DEBUG_ARGUMENT_SLOT;
constexpr UINT32 ArgBytes(UINT32 Narrow, UINT32 Wide = 0) { return Narrow * kSlot + Wide * 8; }
// 32-bit arguments that fill the area (24 on IA-32, 12 on X64), and that
// fill its last 8 bytes (2 or 1).
constexpr UINT32 kNarrowFill = DEBUG_ARGUMENT_AREA_SIZE / kSlot;
constexpr UINT32 kNarrowIn8 = 8 / kSlot;

std::string Repeat(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

// Two argument lists with different byte patterns, so that every byte in the
// area shows which list and which position it came from.
struct ARG_LISTS {
  alignas(8) UINT8 Va[128];
  alignas(8) UINT8 Base[128];
  ARG_LISTS() {
    for (UINT32 I = 0; I < 128; ++I) {
      Va[I] = UINT8(I * 5 + 1);
      Base[I] = UINT8(I * 7 + 0x80);
    }
  }
};

// A DEBUG_POINTER_RECORD laid out byte by byte, Shift bytes past an 8-byte
// boundary, its address fields at the build's width and offsets.
struct POINTER_RECORD {
  alignas(8) UINT8 Storage[64] = {};
  UINT8* R;
  POINTER_RECORD(UINT32 Shift, UINT16 Size, UINT32 ErrorLevel, const VOID* Format, const VOID* Va,
                 const VOID* Base = nullptr)
      : R(Storage + Shift) {
    R[0] = 0xEE;  // HeaderSize is not read
    R[2] = UINT8(Size);
    R[3] = UINT8(Size >> 8);
    std::memcpy(R + 4, &DEBUG_POINTER_DATA_GUID, 16);
    std::memcpy(R + offsetof(DEBUG_POINTER_RECORD, ErrorLevel), &ErrorLevel, 4);
    const UINTN Fields[] = {UINTN(Format), UINTN(Va), UINTN(Base)};
    std::memcpy(R + offsetof(DEBUG_POINTER_RECORD, Format), Fields, sizeof Fields);
  }
};
static_assert(offsetof(DEBUG_POINTER_RECORD, BaseArgs) == offsetof(DEBUG_POINTER_RECORD, Format) + 2 * sizeof(UINTN));

// The 280-byte conversion buffer between two guard areas.
struct GUARDED_BUFFER {
  UINT8 Bytes[kGuard + DEBUG_RECORD_BUFFER_SIZE + kGuard];
  GUARDED_BUFFER() { std::memset(Bytes, kFill, sizeof Bytes); }
  UINT8* B() { return Bytes + kGuard; }
  bool GuardsIntact() const {
    for (UINT32 I = 0; I < kGuard; ++I) {
      if (Bytes[I] != kFill || Bytes[kGuard + DEBUG_RECORD_BUFFER_SIZE + I] != kFill) return false;
    }
    return true;
  }
};

UINT32 Le16(const UINT8* P) { return UINT32(P[0] | P[1] << 8); }

// Checks an inline record: header, level, the first ArgBytes of Args, the
// text. When Unwritten is given, the bytes behind the last argument and behind
// the terminator must still hold it.
void ExpectInlineRecord(const UINT8* B, UINT32 ErrorLevel, const std::string& Text, const UINT8* Args,
                        UINT32 ArgBytes, const UINT8* Unwritten = nullptr) {
  EXPECT_EQ(20u, Le16(B));
  EXPECT_EQ(101u + Text.size(), Le16(B + 2));
  EXPECT_EQ(0, std::memcmp(B + 4, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, 16));
  EXPECT_EQ(ErrorLevel, Le32(B + 20));
  EXPECT_EQ(std::vector<UINT8>(Args, Args + ArgBytes), std::vector<UINT8>(B + 24, B + 24 + ArgBytes));
  EXPECT_EQ(Text, std::string(reinterpret_cast<const char*>(B + 120)));
  if (Unwritten != nullptr) {
    for (UINT32 I = 24 + ArgBytes; I < 120; ++I) ASSERT_EQ(Unwritten[I], B[I]) << "argument area byte " << I;
    for (UINT32 I = 121 + UINT32(Text.size()); I < DEBUG_RECORD_BUFFER_SIZE; ++I)
      ASSERT_EQ(Unwritten[I], B[I]) << "byte behind the text " << I;
  }
}

// The arguments the format takes, as counts of 32-bit (Narrow) and 64-bit
// (Wide) arguments, and the record's Size; the kept text is the format's
// first 155 characters. The outcome follows from the bytes they take: the
// conversion fails when they exceed the area.
struct SCAN_CASE {
  const char* Name;
  std::string Format;
  UINT32 Narrow;
  UINT32 Wide;
  UINT32 Size;
  UINT32 Bytes() const { return ArgBytes(Narrow, Wide); }
  EFI_STATUS Status() const { return Bytes() <= DEBUG_ARGUMENT_AREA_SIZE ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }
};

const SCAN_CASE kScanCases[] = {
    {"plain text", "boot", 0, 0, 105},
    {"empty text", "", 0, 0, 101},
    {"decimal and ascii string", "%d %a", 2, 0, 106},
    {"long d", "%ld", 0, 1, 104},
    {"long x", "%lx", 0, 1, 104},
    {"long X", "%lX", 0, 1, 104},
    {"capital L u", "%Lu", 0, 1, 104},
    {"long p", "%lp", 0, 1, 104},
    {"long double l", "%lld", 0, 1, 105},
    {"long s stays narrow", "%ls", 1, 0, 104},
    {"long c stays narrow", "%lc", 1, 0, 104},
    {"long a stays narrow", "%la", 1, 0, 104},
    {"d", "%d", 1, 0, 103},
    {"u", "%u", 1, 0, 103},
    {"x", "%x", 1, 0, 103},
    {"X", "%X", 1, 0, 103},
    {"p", "%p", 1, 0, 103},
    {"a", "%a", 1, 0, 103},
    {"c", "%c", 1, 0, 103},
    {"g", "%g", 1, 0, 103},
    {"r", "%r", 1, 0, 103},
    {"s", "%s", 1, 0, 103},
    {"S", "%S", 1, 0, 103},
    {"t", "%t", 1, 0, 103},
    {"flags width precision", "%-08.3x", 1, 0, 108},
    {"plus and space flags", "%+ d", 1, 0, 105},
    {"star width then value", "%*d", 2, 0, 104},
    {"two stars then string", "%-*.*s", 3, 0, 107},
    {"star then long value", "%*ld", 1, 1, 105},
    {"star then argumentless i", "%*i", 1, 0, 104},
    {"percent percent", "%%", 0, 0, 103},
    {"i", "%i", 0, 0, 103},
    {"f with width and precision", "%5.2f", 0, 0, 106},
    {"hash ends the directive", "%#x", 0, 0, 104},
    {"o", "%o", 0, 0, 103},
    {"e", "%e", 0, 0, 103},
    {"percent conversion opens no directive", "%%d", 0, 0, 104},
    {"percent after flags opens none", "%5%d", 0, 0, 105},
    {"text ends in percent", "abc%", 0, 0, 105},
    {"text ends in l", "x%l", 0, 0, 104},
    {"text ends in star", "%*", 1, 0, 103},
    {"text ends in l star", "%l*", 1, 0, 104},
    {"text ends in flags", "%-5", 0, 0, 104},
    {"value then trailing percent", "%d%", 1, 0, 104},
    {"mixed widths in order", "%a:%ld:%c:%*x", 4, 1, 114},
    {"d fill the area exactly", Repeat("%d", kNarrowFill), kNarrowFill, 0, 101 + 2 * kNarrowFill},
    {"one d more exceeds the area", Repeat("%d", kNarrowFill + 1), kNarrowFill + 1, 0, 0},
    {"11 lx and d in the last 8 bytes fit", Repeat("%lx", 11) + Repeat("%d", kNarrowIn8), kNarrowIn8, 11,
     101 + 33 + 2 * kNarrowIn8},
    {"11 lx and one d more do not", Repeat("%lx", 11) + Repeat("%d", kNarrowIn8 + 1), kNarrowIn8 + 1, 11, 0},
    {"12 ld fit", Repeat("%ld", 12), 0, 12, 137},
    {"13 ld do not", Repeat("%ld", 13), 0, 13, 0},
    {"d and ld fit", Repeat("%d", kNarrowFill - kNarrowIn8) + "%ld", kNarrowFill - kNarrowIn8, 1,
     101 + 2 * (kNarrowFill - kNarrowIn8) + 3},
    {"one d more and ld do not", Repeat("%d", kNarrowFill - kNarrowIn8 + 1) + "%ld", kNarrowFill - kNarrowIn8 + 1, 1,
     0},
    {"full area then a star", Repeat("%d", kNarrowFill) + "%*i", kNarrowFill + 1, 0, 0},
    {"full area then argumentless conversions", Repeat("%d", kNarrowFill) + "%% %i %5.2f %#x %l", kNarrowFill, 0,
     101 + 2 * kNarrowFill + 18},
    {"200 characters cut after 155", "%d" + Repeat("a", 153) + "%d%d" + Repeat("b", 41), 1, 0, 256},
    {"conversion is the 155th character", Repeat("a", 153) + "%d" + "%d", 1, 0, 256},
    {"cut after a directive's percent", Repeat("a", 154) + "%ld" + Repeat("c", 10), 0, 0, 256},
    {"cut after a directive's l", Repeat("a", 153) + "%ld" + Repeat("c", 10), 0, 0, 256},
    {"cut after a directive's star", Repeat("a", 153) + "%*d" + Repeat("c", 10), 1, 0, 256},
};

std::string Kept(const std::string& Format) { return Format.substr(0, DEBUG_TEXT_MAX); }

TEST(InlineDebugArgsTest, FormatScanTable) {
  ARG_LISTS Args;
  for (const SCAN_CASE& C : kScanCases) {
    SCOPED_TRACE(C.Name);
    for (UINT32 Shift : {0u, 1u, 3u}) {
      SCOPED_TRACE(Shift);
      POINTER_RECORD Record(Shift, 12, 0x80000040u, C.Format.c_str(), Args.Va);
      GUARDED_BUFFER Buffer;
      UINT8 Before[DEBUG_RECORD_BUFFER_SIZE];
      std::memcpy(Before, Buffer.B(), sizeof Before);
      const EFI_STATUS_CODE_DATA* const Sentinel = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&Record);
      const EFI_STATUS_CODE_DATA* Converted = Sentinel;

      ASSERT_EQ(C.Status(), InlineDebugArgs(Record.R, Buffer.B(), &Converted));
      EXPECT_TRUE(Buffer.GuardsIntact());
      if (C.Status() != EFI_SUCCESS) {
        EXPECT_EQ(Sentinel, Converted);
        continue;
      }
      EXPECT_EQ(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Buffer.B()), Converted);
      EXPECT_EQ(C.Size, Le16(Buffer.B() + 2));
      ExpectInlineRecord(Buffer.B(), 0x80000040u, Kept(C.Format), Args.Va, C.Bytes(), Before);
    }
  }
}

// Every character as the one after '%' and after "%l", with a "%d" behind
// it: what it takes follows from the character classes of the scan rules,
// spelled out here as lists.
TEST(InlineDebugArgsTest, EveryCharacterAfterThePercent) {
  const std::string Passed = ".-+ 0123456789lL";  // the directive goes on, and ends at the next '%'
  const std::string Sized = "duxXp";              // a slot, 8 bytes after a long flag
  const std::string Fixed = "acgrsSt";            // a slot whatever the flag
  ARG_LISTS Args;
  for (int C = 1; C < 256; ++C) {
    const char Ch = char(C);
    for (const bool Long : {false, true}) {
      const std::string Format = std::string(Long ? "%l" : "%") + Ch + "%d";
      SCOPED_TRACE(testing::Message() << "character " << C << (Long ? " after %l" : " after %"));
      UINT32 Expected = kSlot;  // the conversion takes nothing, the %d behind it a slot
      if (Passed.find(Ch) != std::string::npos) Expected = 0;  // "%d" is the rest of the directive
      if (Ch == '*') Expected = kSlot;                           // its slot, then '%' ends the directive
      if (Sized.find(Ch) != std::string::npos) Expected = (Long ? 8 : kSlot) + kSlot;
      if (Fixed.find(Ch) != std::string::npos) Expected = kSlot + kSlot;
      POINTER_RECORD Record(1, 12, 7, Format.c_str(), Args.Va);
      GUARDED_BUFFER Buffer;
      UINT8 Before[DEBUG_RECORD_BUFFER_SIZE];
      std::memcpy(Before, Buffer.B(), sizeof Before);
      const EFI_STATUS_CODE_DATA* Converted = nullptr;
      ASSERT_EQ(EFI_SUCCESS, InlineDebugArgs(Record.R, Buffer.B(), &Converted));
      ExpectInlineRecord(Buffer.B(), 7, Format, Args.Va, Expected, Before);
      EXPECT_TRUE(Buffer.GuardsIntact());
    }
  }
}

TEST(InlineDebugArgsTest, TwoHundredCharacterTextGivesTheLargestSize) {
  ARG_LISTS Args;
  const std::string Format = Repeat("0123456789", 20);
  POINTER_RECORD Record(0, 12, 1, Format.c_str(), Args.Va);
  GUARDED_BUFFER Buffer;
  const EFI_STATUS_CODE_DATA* Converted = nullptr;
  ASSERT_EQ(EFI_SUCCESS, InlineDebugArgs(Record.R, Buffer.B(), &Converted));
  EXPECT_EQ(256u, Le16(Buffer.B() + 2));
  EXPECT_EQ(0, Buffer.B()[120 + 155]);
  EXPECT_EQ(Format.substr(0, 155), std::string(reinterpret_cast<const char*>(Buffer.B() + 120)));
  EXPECT_TRUE(Buffer.GuardsIntact());
}

// Which list the arguments come from, by the incoming Size and BaseArgs.
// BaseArgs is part of the record from Size 16 on IA-32, 28 on X64.
struct SOURCE_CASE {
  const char* Name;
  UINT16 Size;
  bool BaseSet;
  bool FromBase;
};

constexpr UINT16 kWithBase = DEBUG_POINTER_BASE_ARGS_SIZE;
const SOURCE_CASE kSourceCases[] = {
    {"size without the field ignores the bytes there", UINT16(kWithBase - 4), true, false},
    {"size one short of the field ignores the bytes there", UINT16(kWithBase - 1), true, false},
    {"size with the field, BaseArgs null", kWithBase, false, false},
    {"size with the field and BaseArgs", kWithBase, true, true},
    {"larger size with BaseArgs", UINT16(kWithBase + 4), true, true},
};

TEST(InlineDebugArgsTest, ArgumentListSelection) {
  ARG_LISTS Args;
  for (const SOURCE_CASE& C : kSourceCases) {
    SCOPED_TRACE(C.Name);
    // The list that must not be read is unmapped where the choice leaves no
    // doubt (BaseArgs chosen); otherwise both are real and the bytes tell.
    const VOID* Va = C.FromBase ? kUnmapped : Args.Va;
    POINTER_RECORD Record(1, C.Size, 7, "%lx %d %a", Va, C.BaseSet ? Args.Base : nullptr);
    GUARDED_BUFFER Buffer;
    const EFI_STATUS_CODE_DATA* Converted = nullptr;
    ASSERT_EQ(EFI_SUCCESS, InlineDebugArgs(Record.R, Buffer.B(), &Converted));
    ExpectInlineRecord(Buffer.B(), 7, "%lx %d %a", C.FromBase ? Args.Base : Args.Va, ArgBytes(2, 1));
    EXPECT_TRUE(Buffer.GuardsIntact());
  }
}

// Formats that cannot be copied: a null address, or a text that lies in the
// conversion buffer. Both are taken as an empty text; the conversion succeeds
// and reads no argument. Offsets are relative to the buffer start.
struct UNREADABLE_CASE {
  const char* Name;
  bool Null;
  INT32 Offset;
};

const UNREADABLE_CASE kUnreadableCases[] = {
    {"null format address", true, 0},
    {"text at the buffer start", false, 0},
    {"text in the argument area", false, 30},
    {"text in the text field", false, 130},
    {"text in the last bytes of the buffer", false, 276},
    {"text running from below into the buffer", false, -4},
};

TEST(InlineDebugArgsTest, UnreadableFormatIsTakenAsEmptyText) {
  for (const UNREADABLE_CASE& C : kUnreadableCases) {
    SCOPED_TRACE(C.Name);
    GUARDED_BUFFER Buffer;
    // Seed what a copy would find: directives everywhere, ended in the
    // guard behind the buffer.
    for (UINT32 I = 0; I < DEBUG_RECORD_BUFFER_SIZE + 4; I += 2) {
      Buffer.Bytes[kGuard - 4 + I] = '%';
      Buffer.Bytes[kGuard - 4 + I + 1] = 'd';
    }
    Buffer.Bytes[kGuard + DEBUG_RECORD_BUFFER_SIZE + 8] = 0;
    UINT8 Before[sizeof Buffer.Bytes];
    std::memcpy(Before, Buffer.Bytes, sizeof Before);

    const VOID* Format = C.Null ? nullptr : Buffer.B() + C.Offset;
    POINTER_RECORD Record(0, 12, 9, Format, kUnmapped);
    const EFI_STATUS_CODE_DATA* Converted = nullptr;
    ASSERT_EQ(EFI_SUCCESS, InlineDebugArgs(Record.R, Buffer.B(), &Converted));
    EXPECT_EQ(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Buffer.B()), Converted);
    ExpectInlineRecord(Buffer.B(), 9, "", nullptr, 0, Before + kGuard);
    EXPECT_EQ(0, std::memcmp(Buffer.Bytes, Before, kGuard));
    EXPECT_EQ(0, std::memcmp(Buffer.B() + DEBUG_RECORD_BUFFER_SIZE, Before + kGuard + DEBUG_RECORD_BUFFER_SIZE,
                             kGuard));
  }
}

TEST(InlineDebugArgsTest, TextsRightNextToTheBufferAreCopied) {
  ARG_LISTS Args;
  for (bool Below : {true, false}) {
    SCOPED_TRACE(Below ? "ends just below the buffer" : "starts just behind the buffer");
    GUARDED_BUFFER Buffer;
    UINT8* Text = Below ? Buffer.B() - 3 : Buffer.B() + DEBUG_RECORD_BUFFER_SIZE;
    std::memcpy(Text, "%d", 3);
    UINT8 Before[sizeof Buffer.Bytes];
    std::memcpy(Before, Buffer.Bytes, sizeof Before);
    POINTER_RECORD Record(0, 12, 9, Text, Args.Va);
    const EFI_STATUS_CODE_DATA* Converted = nullptr;
    ASSERT_EQ(EFI_SUCCESS, InlineDebugArgs(Record.R, Buffer.B(), &Converted));
    ExpectInlineRecord(Buffer.B(), 9, "%d", Args.Va, ArgBytes(1), Before + kGuard);
    EXPECT_EQ(0, std::memcmp(Buffer.Bytes, Before, kGuard));
  }
}

using DebugReportTest = StatusCodeTest;

// The same table through the foundation's report service: handlers receive
// the converted record, or nothing at all when the conversion fails.
TEST_F(DebugReportTest, HandlersReceiveTheConvertedRecordOrNothing) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[1]));
  ARG_LISTS Args;
  for (const SCAN_CASE& C : kScanCases) {
    SCOPED_TRACE(C.Name);
    gCalls.clear();
    POINTER_RECORD Record(3, kWithBase, 0x400, C.Format.c_str(), kUnmapped, Args.Base);
    const std::vector<UINT8> RecordBefore(Record.Storage, Record.Storage + sizeof Record.Storage);

    ASSERT_EQ(C.Status(), Report(0x00010000, Record.R, EFI_DEBUG_CODE));
    EXPECT_EQ(RecordBefore, std::vector<UINT8>(Record.Storage, Record.Storage + sizeof Record.Storage));
    if (C.Status() != EFI_SUCCESS) {
      EXPECT_TRUE(gCalls.empty());
      continue;
    }
    ASSERT_EQ(2u, gCalls.size());
    EXPECT_NE(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Record.R), gCalls[0].Data);
    EXPECT_EQ(gCalls[0].Data, gCalls[1].Data);
    for (const CALL& Call : gCalls) {
      ASSERT_EQ(20u + C.Size, Call.Record.size());
      ExpectInlineRecord(Call.Record.data(), 0x400, Kept(C.Format), Args.Base, C.Bytes());
    }
  }
}

TEST_F(DebugReportTest, NullFormatIsDeliveredAsAnEmptyText) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  POINTER_RECORD Record(0, 12, 5, nullptr, kUnmapped);
  ASSERT_EQ(EFI_SUCCESS, Report(1, Record.R, EFI_DEBUG_CODE));
  ASSERT_EQ(1u, gCalls.size());
  ExpectInlineRecord(gCalls[0].Record.data(), 5, "", nullptr, 0);
}

TEST_F(DebugReportTest, NestedReportsHaveTheirOwnBuffers) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[0]));
  ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[1]));
  ARG_LISTS Args;
  // One 32-bit argument in a slot of the list's width.
  const UINTN Inner[] = {0xCAFEF00D};
  std::vector<UINT8> OuterAfterNesting;
  gActions[0] = [&](const CALL& C) {
    if (C.Value != 1) return;
    POINTER_RECORD Nested(1, 12, 2, "inner %x", Inner);
    EXPECT_EQ(EFI_SUCCESS, Report(2, Nested.R, EFI_DEBUG_CODE));
    const UINT8* Outer = reinterpret_cast<const UINT8*>(C.Data);
    OuterAfterNesting.assign(Outer, Outer + C.Record.size());
  };
  POINTER_RECORD Outer(0, 12, 1, "outer %ld %a", Args.Va);
  ASSERT_EQ(EFI_SUCCESS, Report(1, Outer.R, EFI_DEBUG_CODE));

  ASSERT_EQ(4u, gCalls.size());
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), CalledHandlers());
  EXPECT_EQ(1u, gCalls[0].Value);
  EXPECT_EQ(2u, gCalls[1].Value);
  EXPECT_NE(gCalls[0].Data, gCalls[1].Data);
  ExpectInlineRecord(gCalls[1].Record.data(), 2, "inner %x", reinterpret_cast<const UINT8*>(Inner), ArgBytes(1));
  // The outer record is intact after the nested report, and handler 1 still
  // receives it.
  EXPECT_EQ(gCalls[0].Record, OuterAfterNesting);
  EXPECT_EQ(gCalls[0].Data, gCalls[3].Data);
  EXPECT_EQ(gCalls[0].Record, gCalls[3].Record);
  ExpectInlineRecord(gCalls[3].Record.data(), 1, "outer %ld %a", Args.Va, ArgBytes(1, 1));
}

// The debug path walks the tables with a loop of its own: every handler of
// every table, in order, with the caller's arguments and the converted
// record, while handlers change the registry.
TEST_F(DebugReportTest, EveryHandlerOfEveryTableReceivesTheConvertedRecord) {
  ASSERT_EQ(EFI_SUCCESS, Start());
  for (int I = 0; I < 130; ++I) ASSERT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[I]));
  for (int I : {0, 63, 64, 101}) ASSERT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[I]));
  // Handler 2 removes one later in its table and one in the next; handler
  // 128 registers one that takes the first table's cleared slot 0, which the
  // walk has passed.
  gActions[2] = [this](const CALL&) {
    EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[40]));
    EXPECT_EQ(EFI_SUCCESS, UnregisterHandler(kRecorders[70]));
  };
  gActions[128] = [this](const CALL&) { EXPECT_EQ(EFI_SUCCESS, RegisterHandler(kRecorders[150])); };

  ARG_LISTS Args;
  constexpr EFI_GUID kCaller = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  POINTER_RECORD Record(1, 12, 0x80000000, "%a %d", Args.Va);
  ASSERT_EQ(EFI_SUCCESS, Report(0x03101019, Record.R, EFI_DEBUG_CODE, &kCaller, 9));

  std::vector<int> Expected;
  for (int I = 0; I < 130; ++I) {
    if (I != 0 && I != 63 && I != 64 && I != 101 && I != 40 && I != 70) Expected.push_back(I);
  }
  EXPECT_EQ(Expected, CalledHandlers());
  EXPECT_EQ(UINTN(kRecorders[150]), Slot(0, 0));
  for (const CALL& C : gCalls) {
    EXPECT_EQ(Pei.Services(), C.Services);
    EXPECT_EQ(EFI_DEBUG_CODE, C.Type);
    EXPECT_EQ(0x03101019u, C.Value);
    EXPECT_EQ(9u, C.Instance);
    EXPECT_EQ(&kCaller, C.CallerId);
    EXPECT_EQ(gCalls[0].Data, C.Data);
    ASSERT_EQ(20u + 106u, C.Record.size());
    ExpectInlineRecord(C.Record.data(), 0x80000000, "%a %d", Args.Va, ArgBytes(2));
  }
}

}  // namespace
}  // namespace scd_test
