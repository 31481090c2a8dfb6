// The image format's reader on builder-made images: it reads what the
// builder placed, and on bytes cut anywhere and laid against an inaccessible
// page no accessor reads past what it was given.
#include <string>

#include "pcd_service_pei/pcd_db.h"
#include "pcd_service_pei/pcd_db_reader.h"
#include "pcd_test.h"
#include "pei_support/tests/guard_page.h"

namespace pcd_test {
namespace {

// Pointer tokens between fixed ones, two spaces, names, a SKU list and records.
struct ReaderDb {
  PcdDbDescription D;
  std::vector<TokenId> Tokens;
  ReaderDb() {
    D.Space("Gfx", kSpaceA);
    D.Space("Net", kSpaceB);
    Tokens.push_back(D.Token({.Name = "P1", .SpaceName = "Board", .Datum = DATUM_PTR, .Value = {1}, .MaxSize = 5}));
    Tokens.push_back(D.Token({.Name = "W", .SpaceName = "Board", .Datum = DATUM_32, .Value = Le32(7)}));
    Tokens.push_back(D.Token({.Name = "S", .SpaceName = "Board", .Datum = DATUM_PTR, .Storage = STORAGE_STRING,
                              .Value = AsciiZ("ab"), .MaxSize = 6}));
    Tokens.push_back(D.Token({.Name = "B", .SpaceName = "Board", .Datum = DATUM_8}));
    Tokens.push_back(D.Token({.Name = "Width", .Datum = DATUM_16}));
    Tokens.push_back(D.Token({.Name = "Mac", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 6}));
    D.SpaceToken(Tokens[4], 0, 0x51);
    D.SpaceToken(Tokens[5], 1, 0x61);
    D.Sku(3, {{Tokens[1], Le32(9)}});
    D.Sku(5, {{Tokens[3], {1}}});
  }
};

std::string PoolText(const BuildResult& R, UINT32 Offset) {
  return reinterpret_cast<const char*>(R.Image.data() + R.Header.StringPoolOffset + Offset);
}

TEST(DbReader, ReadsWhatTheBuilderPlaced) {
  ReaderDb Db;
  const BuildResult R = Build(Db.D);
  const PCD_DB_VIEW View = {R.Image.data(), R.DbLength};
  ASSERT_TRUE(PcdDbHeaderFits(View));
  EXPECT_EQ(R.Tokens.size(), PcdDbTokenCount(View));
  EXPECT_EQ(2u, PcdDbExMapCount(View));
  EXPECT_EQ(R.Header.StringPoolOffset, PcdDbStringPool(View));
  for (TokenId T : Db.Tokens) {
    const TokenPlacement& P = R.Tokens[T];
    SCOPED_TRACE(Db.D.Tokens[T].Name);
    UINT32 Descriptor = 0;
    ASSERT_TRUE(PcdDbDescriptor(View, P.LocalToken, &Descriptor));
    EXPECT_EQ(P.Descriptor, Descriptor);
    EXPECT_EQ(P.ValueOffset, PcdLocationOf(Descriptor));
    EXPECT_EQ(Db.D.Tokens[T].Storage, PcdStorageOf(Descriptor));
    EXPECT_EQ(Db.D.Tokens[T].Datum, PcdDatumOf(Descriptor));
    if (Db.D.Tokens[T].Datum == DATUM_PTR) {
      UINT32 Pair = 0;
      ASSERT_TRUE(PcdDbSizePair(View, P.LocalToken, &Pair, &Descriptor));
      EXPECT_EQ(P.SizePairOffset, Pair);
      EXPECT_EQ(P.DataSize, PcdMaxSize(View, Pair));
    }
    UINT32 Space = 0, Name = 0;
    ASSERT_TRUE(PcdDbNamePair(View, P.LocalToken, &Space, &Name));
    EXPECT_EQ(Db.D.Tokens[T].Name, PoolText(R, Name));
    const auto& Spec = Db.D.Tokens[T];
    EXPECT_EQ(Spec.Space ? Db.D.Spaces[*Spec.Space].Name : Spec.SpaceName, PoolText(R, Space));
  }
  UINT32 Unused = 0;
  for (UINT32 N : {0u, UINT32(R.Tokens.size() + 1), 0xFFFFFFFFu}) {
    EXPECT_FALSE(PcdDbDescriptor(View, N, &Unused)) << N;
    EXPECT_FALSE(PcdDbNamePair(View, N, &Unused, &Unused)) << N;
  }

  // The ex map in image order: (space token, local token, space index).
  ASSERT_EQ(2u, PcdDbExMapInside(View));
  const UINT8* E = PcdDbExEntry(View, 1);
  EXPECT_EQ(0x61u, PcdExSpaceToken(E));
  EXPECT_EQ(R.Local(Db.Tokens[5]), PcdExLocalToken(E));
  EXPECT_EQ(1u, PcdExSpaceIndex(E));
  EXPECT_EQ(2u, PcdDbSpaceGuidsInside(View));
  EXPECT_EQ(0, std::memcmp(View.Base + PcdDbSpaceGuid(View, 1), &kSpaceB, sizeof(EFI_GUID)));

  EXPECT_TRUE(PcdDbSkuListed(View, 3));
  EXPECT_TRUE(PcdDbSkuListed(View, 5));
  EXPECT_FALSE(PcdDbSkuListed(View, 4));

  // The walk visits every record in order and ends where the area does.
  std::vector<UINT32> Seen;
  UINT32 At = 0;
  auto Visit = [&](const UINT8* Record, UINT32 Length) {
    Seen.push_back(UINT32(Record - R.Image.data()));
    EXPECT_EQ(1u, PcdSkuRecordEntries(Length)) << "one byte differs in each SKU";
    return false;
  };
  EXPECT_EQ(PCD_SKU_WALK_DONE,
            PcdSkuDeltaWalk(R.Image.data(), UINT32(R.Image.size()), R.DbLength, R.FullImageLength, Visit, &At));
  EXPECT_EQ(R.RecordOffsets, Seen);
  EXPECT_EQ(R.FullImageLength, At);
  // Stopped by the visitor at the second record.
  auto Second = [&](const UINT8* Record, UINT32) { return PcdSkuRecordSkuId(Record) == 5; };
  EXPECT_EQ(PCD_SKU_WALK_STOPPED,
            PcdSkuDeltaWalk(R.Image.data(), UINT32(R.Image.size()), R.DbLength, R.FullImageLength, Second, &At));
  EXPECT_EQ(R.RecordOffsets[1], At);
  EXPECT_EQ(R.Tokens[Db.Tokens[3]].DataOffset, PcdSkuDeltaOffset(PcdSkuRecordEntry(R.Image.data() + At, 0)));
  EXPECT_EQ(1, PcdSkuDeltaValue(PcdSkuRecordEntry(R.Image.data() + At, 0)));
}

// The record SetSku takes is the first of its id with BaseSku 0, and it is
// inside a database only when every entry is. The size-pair, name-pair and
// SKU-list offsets agree with what the builder placed.
TEST(DbReader, TheRecordSetSkuTakesAndTheTableOffsets) {
  ReaderDb Db;
  Db.D.Records.clear();
  Db.D.RawRecord({.SkuId = 3, .BaseSku = 1, .Entries = {0x11000050}});  // passed over: BaseSku is not 0
  Db.D.RawRecord({.SkuId = 5, .Entries = {0x22000050}});
  Db.D.RawRecord({.SkuId = 3, .Entries = {0x33000050, 0x34000051}});
  Db.D.RawRecord({.SkuId = 3, .Entries = {0x44000050}});                // a later record of the same SKU
  Db.D.RawRecord({.SkuId = 5 + 0x100000000ull, .Entries = {0x55FFFFFF}});  // names a byte outside
  const BuildResult R = Build(Db.D);
  const UINT32 Size = UINT32(R.Image.size());
  UINT32 At = 0, Length = 0;
  ASSERT_TRUE(PcdSkuRecordOf(R.Image.data(), Size, R.DbLength, R.FullImageLength, 3, &At, &Length));
  EXPECT_EQ(R.RecordOffsets[2], At);
  EXPECT_EQ(SKU_DELTA_RECORD_HEADER_SIZE + 8, Length);
  ASSERT_TRUE(PcdSkuRecordOf(R.Image.data(), Size, R.DbLength, R.FullImageLength, 5, &At, &Length));
  EXPECT_EQ(R.RecordOffsets[1], At);
  EXPECT_FALSE(PcdSkuRecordOf(R.Image.data(), Size, R.DbLength, R.FullImageLength, 4, &At, &Length));
  // Bounded like the walk: a FullImageLength short of the record finds none.
  EXPECT_FALSE(PcdSkuRecordOf(R.Image.data(), Size, R.DbLength, R.RecordOffsets[2] + 4, 3, &At, &Length));

  std::vector<UINT8> Bytes(R.Image.begin(), R.Image.begin() + R.DbLength);
  ASSERT_TRUE(PcdSkuRecordOf(R.Image.data(), Size, R.DbLength, R.FullImageLength, 3, &At, &Length));
  EXPECT_TRUE(PcdSkuRecordInside(R.Image.data() + At, Length, UINT32(Bytes.size())));
  EXPECT_FALSE(PcdSkuRecordInside(R.Image.data() + At, Length, 0x51)) << "the second entry names byte 0x51";
  PcdSkuStoreRecord(Bytes.data(), R.Image.data() + At, Length);
  EXPECT_EQ(0x33, Bytes[0x50]);
  EXPECT_EQ(0x34, Bytes[0x51]);
  ASSERT_TRUE(PcdSkuRecordOf(R.Image.data(), Size, R.DbLength, R.FullImageLength, 5 + 0x100000000ull, &At, &Length));
  EXPECT_FALSE(PcdSkuRecordInside(R.Image.data() + At, Length, UINT32(Bytes.size())));

  const PCD_DB_VIEW View = {R.Image.data(), R.DbLength};
  UINT32 Pointers = 0;
  for (UINT32 N = 1; N <= PcdDbTokenCount(View); ++N) {
    SCOPED_TRACE(N);
    UINT32 Descriptor = 0, Pair = 0, Space = 0, Name = 0;
    ASSERT_TRUE(PcdDbDescriptor(View, N, &Descriptor));
    EXPECT_EQ(Pointers * sizeof(PCD_SIZE_PAIR), PcdDbSizePairsBelow(View, N));
    if (PcdDatumOf(Descriptor) == DATUM_PTR) {
      ASSERT_TRUE(PcdDbSizePair(View, N, &Pair, &Descriptor));
      EXPECT_EQ(R.Tokens[R.ByLocalToken[N - 1]].SizePairOffset, Pair);
      ++Pointers;
    }
    ASSERT_TRUE(PcdDbNamePairAt(View, N, &Pair));
    ASSERT_TRUE(PcdDbNamePair(View, N, &Space, &Name));
    EXPECT_EQ(R.Header.NamePairOffset + (N - 1) * sizeof(PCD_NAME_PAIR), Pair);
    EXPECT_EQ(ReadLe32(R.Image.data() + Pair + offsetof(PCD_NAME_PAIR, TokenNameOffset)), Name);
  }
  EXPECT_EQ(3u, Pointers);
  EXPECT_EQ(Pointers * sizeof(PCD_SIZE_PAIR), PcdDbSizePairsBelow(View, PcdDbTokenCount(View) + 1));

  // The SKU list as ReaderDb describes it: ids 3 and 5.
  const BuildResult Listed = Build(ReaderDb().D);
  const PCD_DB_VIEW ListView = {Listed.Image.data(), Listed.DbLength};
  EXPECT_EQ(2u, PcdDbSkuCount(ListView));
  EXPECT_EQ(Listed.Header.SkuListOffset + 16, PcdDbSkuIdAt(ListView, 1));
  EXPECT_EQ(3u, ReadLe64(ListView.Base + PcdDbSkuIdAt(ListView, 0)));
  EXPECT_EQ(5u, ReadLe64(ListView.Base + PcdDbSkuIdAt(ListView, 1)));
}

// Damaged delta areas end the walk at the damage, and the bytes given bound
// it as FullImageLength does.
TEST(DbReader, DeltaWalkEndsAtDamageAndAtTheBytesGiven) {
  struct Case {
    const char* Name;
    std::vector<RawDeltaRecord> Records;
    INT32 CutImage;                // bytes cut from the image handed to the walk
    PCD_SKU_WALK_END End;
    size_t Visited;                // records handed to the visitor; a damaged walk ends at the next
  };
  const Case Cases[] = {
      {"RecordLength 0", {{.SkuId = 4}, {.SkuId = 4, .RecordLength = 0}}, 0, PCD_SKU_WALK_DAMAGED, 1},
      {"RecordLength 19", {{.SkuId = 4, .RecordLength = 19}}, 0, PCD_SKU_WALK_DAMAGED, 0},
      {"record past FullImageLength", {{.SkuId = 4, .RecordLength = 400}}, 0, PCD_SKU_WALK_DAMAGED, 0},
      {"image cut inside the last record", {{.SkuId = 4}, {.SkuId = 4, .Entries = {1, 2}}}, 4, PCD_SKU_WALK_DAMAGED,
       1},
      {"image cut at the last record's header", {{.SkuId = 4}, {.SkuId = 4}}, 20, PCD_SKU_WALK_DONE, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ReaderDb Db;
    Db.D.Records.clear();
    for (const RawDeltaRecord& Rec : C.Records) Db.D.RawRecord(Rec);
    BuildResult R = Build(Db.D);
    const UINT32 Given = UINT32(R.Image.size()) - C.CutImage;
    GuardPage Page;
    ASSERT_TRUE(Page.Ok());
    const UINT8* Image = Page.Put(Page.Tail(Given), R.Image.data(), Given);
    UINT32 At = 0;
    size_t Visits = 0;
    auto Count = [&](const UINT8*, UINT32) { return ++Visits, false; };
    EXPECT_EQ(C.End, PcdSkuDeltaWalk(Image, Given, R.DbLength, R.FullImageLength, Count, &At));
    if (C.End == PCD_SKU_WALK_DAMAGED) EXPECT_EQ(R.RecordOffsets[C.Visited], At);
    else EXPECT_EQ(Given, At) << "the walk ends where the bytes do";
    EXPECT_EQ(C.Visited, Visits);
  }
}

// Every accessor on the database cut to every length, against the end of an
// accessible page: a read past the bytes given would fault.
TEST(DbReader, NoReadPastTheBytesGiven) {
  ReaderDb Db;
  const BuildResult R = Build(Db.D);
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (UINT32 N = 0; N <= R.Image.size(); ++N) {
    SCOPED_TRACE(N);
    const PCD_DB_VIEW View = {Page.Put(Page.Tail(N), R.Image.data(), N), N};
    UINT32 At = 0;
    auto WhollyGiven = [&](const UINT8* Record, UINT32 Length) {
      EXPECT_LE(UINT32(Record - View.Base) + Length, N) << "a record handed out runs past the bytes given";
      return false;
    };
    PcdSkuDeltaWalk(View.Base, N, R.DbLength, R.FullImageLength, WhollyGiven, &At);
    if (!PcdDbHeaderFits(View)) continue;
    // What lies inside the bytes given is read, and only that.
    auto Inside = [&](UINT32 Offset, UINT32 Length) { return Offset + Length <= N; };
    UINT32 A = 0, B = 0;
    for (UINT32 T = 0; T <= PcdDbTokenCount(View) + 1; ++T) {
      const bool Exists = T >= 1 && T <= PcdDbTokenCount(View);
      EXPECT_EQ(Exists && Inside(R.Header.TokenInfoOffset, 4 * T), PcdDbDescriptor(View, T, &A)) << T;
      if (PcdDbSizePair(View, T, &A, &B)) {
        EXPECT_TRUE(Inside(A, sizeof(PCD_SIZE_PAIR)));
        PcdMaxSize(View, A);
        PcdCurSize(View, A);
      }
      EXPECT_EQ(Exists && Inside(R.Header.NamePairOffset, 8 * T), PcdDbNamePair(View, T, &A, &B)) << T;
    }
    const UINT32 ExInside = N < R.Header.ExMapOffset ? 0 : std::min<UINT32>(2, (N - R.Header.ExMapOffset) / 8);
    EXPECT_EQ(ExInside, PcdDbExMapInside(View));
    for (UINT32 I = 0; I < PcdDbExMapInside(View); ++I) PcdExSpaceIndex(PcdDbExEntry(View, I));
    PcdDbSpaceGuidsInside(View);
    EXPECT_EQ(Inside(R.Header.SkuListOffset, 8 + 8 * 2), PcdDbSkuListed(View, 5)) << "the second listed id";
  }
}

// The record's entries are taken two at a time after an odd first one: for
// every count from 0 to 7 and every position of a byte outside, the check
// refuses, and the store takes every entry in record order (a later entry
// for the same byte wins), for odd and even counts alike.
TEST(DbReader, EveryEntryOfARecordIsCheckedAndStoredInOrder) {
  constexpr UINT32 kSize = 0x40;
  for (UINT32 Count = 0; Count <= 7; ++Count) {
    SCOPED_TRACE("entries: " + std::to_string(Count));
    std::vector<UINT8> Record(SKU_DELTA_RECORD_HEADER_SIZE + 4 * Count, 0);
    const UINT32 Length = UINT32(Record.size());
    std::vector<UINT8> Want(kSize, 0xEE);
    for (UINT32 I = 0; I < Count; ++I) {
      // Entries 0, 2, 4, ... name byte 0x10 + I; every odd one names byte 0x10 again.
      const UINT32 Offset = I % 2 == 0 ? 0x10 + I : 0x10;
      const UINT32 Entry = UINT32(0xA0 + I) << SKU_DELTA_VALUE_SHIFT | Offset;
      for (UINT32 B = 0; B < 4; ++B) Record[SKU_DELTA_RECORD_HEADER_SIZE + 4 * I + B] = UINT8(Entry >> 8 * B);
      Want[Offset] = UINT8(0xA0 + I);
    }
    EXPECT_TRUE(PcdSkuRecordInside(Record.data(), Length, kSize));
    std::vector<UINT8> Db(kSize, 0xEE);
    PcdSkuStoreRecord(Db.data(), Record.data(), Length);
    EXPECT_EQ(Want, Db);
    for (UINT32 I = 0; I < Count; ++I) {
      SCOPED_TRACE("outside at entry " + std::to_string(I));
      std::vector<UINT8> Damaged = Record;
      Damaged[SKU_DELTA_RECORD_HEADER_SIZE + 4 * I] = kSize;  // the byte just past the database
      Damaged[SKU_DELTA_RECORD_HEADER_SIZE + 4 * I + 1] = 0;
      EXPECT_FALSE(PcdSkuRecordInside(Damaged.data(), Length, kSize));
      EXPECT_TRUE(PcdSkuRecordInside(Damaged.data(), Length, kSize + 1));
    }
  }
}

// The scan for a UTF-16 text's end in both its forms, the reader's and the
// IA-32 routine the target image runs, on the same bytes against the end of
// an accessible page: where the first unit of 0 lies decides, a unit of 0
// at an odd offset or beyond Units does not count, and no form reads a unit
// past the Units it is given.
TEST(DbReader, TextEndIsTheFirstUnitOfZeroWithinTheUnitsGiven) {
  struct Case {
    const char* Name;
    std::vector<UINT8> Bytes;  // placed against the page's end
    UINT32 Units;
    bool Ends;
  };
  const Case Cases[] = {
      {"no unit", {}, 0, false},
      {"one unit of 0", {0, 0}, 1, true},
      {"one unit, not 0", {'A', 0}, 1, false},
      {"NUL in the last unit", {'A', 0, 'B', 0, 0, 0}, 3, true},
      {"two zero bytes across a unit boundary", {'A', 0, 0, 'B'}, 2, false},
      {"a unit of 0 beyond the units given", {'A', 0, 0, 0}, 1, false},
      {"NUL in the first of many units", {0, 0, 'B', 0, 'C', 0}, 3, true},
  };
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Units beyond the given ones are left out of the page, so reading them faults.
    const size_t Given = std::min<size_t>(C.Bytes.size(), 2 * C.Units);
    const UINT8* P = Page.Put(Page.Tail(Given), C.Bytes.data(), Given);
    EXPECT_EQ(C.Ends, PcdUtf16EndsWithin(P, C.Units)) << "portable form";
#if defined(__i386__)
    EXPECT_EQ(C.Ends, Utf16EndsWithinIa32(P, C.Units) != FALSE) << "IA-32 form";
#endif
  }
}

}  // namespace
}  // namespace pcd_test
