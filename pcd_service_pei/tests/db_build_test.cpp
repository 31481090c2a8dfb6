// The database build (the two HOBs, byte for byte) and the lookups.
#include "pcd_service_pei/pcd_db.h"
#include "pcd_test.h"

namespace pcd_test {
namespace {

using DbBuildTest = PcdTest;

// The four tokens cover a byte, a 64-bit value, a pointer and a string. The tests ask for the
// first three by literal numbers 1, 2 and 3, in the order added here, so inserting a token before
// them would break those calls. The string is reached through space A as token 9.
PcdDbDescription Mixed() {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  D.Token({.Name = "B", .Datum = DATUM_8, .Value = {0x5A}});
  D.Token({.Name = "Q", .Datum = DATUM_64, .Value = Le64(0x0102030405060708ull)});
  D.Token({.Name = "P", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 8});
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("x"), .MaxSize = 4});
  D.SpaceToken(S, 0, 9);
  return D;
}

TEST_F(DbBuildTest, HobsHoldTheImageZeroTailAndAnEmptyTable) {
  PcdDbDescription D = Mixed();
  D.ZeroFillSize = 16;
  D.Sku(3, {{0, {0x77}}});
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const Bytes Expected = R.Database();
  ASSERT_EQ(R.DbLength + R.ZeroFillSize, Expected.size());
  ASSERT_GT(R.FullImageLength, R.DbLength) << "the section carries delta records";
  EXPECT_EQ(Expected, DbCopy());
  // The zero tail reads 0 although the section holds delta records there.
  for (UINT32 I = R.DbLength; I < Expected.size(); ++I) EXPECT_EQ(0, Db()[I]) << I;

  const auto Hobs = Pei.HobsNamed(PCD_DB_HOB_GUID);
  const auto Tables = Pei.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID);
  ASSERT_EQ(1u, Hobs.size());
  ASSERT_EQ(1u, Tables.size());
  EXPECT_LT(Hobs[0], Tables[0]) << "database first, then the notification table";
  EXPECT_EQ(24 + Expected.size(), fake_pei::Le32(Hobs[0]) >> 16);
  EXPECT_EQ(EFI_HOB_TYPE_GUID_EXTENSION, fake_pei::Le32(Tables[0]) & 0xFFFF);
  ASSERT_EQ(4u * NOTIFY_BYTES_PER_TOKEN, NotifyTable().size());
  for (UINT8 B : NotifyTable()) EXPECT_EQ(0, B);  // the fake fills new HOBs with 0xCC
}

// At any placement and under either form of the section header.
TEST(DbBuild, ImageWithoutZeroFillIsCopiedExactly) {
  // The first row spells out std::pair so that the loop can deduce the type; the other braced rows
  // convert to it. Odd placements such as 1 and 3 leave the image's multi-byte header fields
  // unaligned in the section.
  for (auto [Misalign, Extended] : {std::pair{0u, false}, {1u, false}, {3u, true}, {6u, false}, {0u, true}}) {
    SCOPED_TRACE(testing::Message() << Misalign << (Extended ? ", extended header" : ""));
    fake_pei::FakePei P;
    const BuildResult R = Build(Mixed());
    // With no zero tail the HOB data is exactly DbLength bytes long, which the whole-vector
    // comparison below relies on.
    ASSERT_EQ(0u, R.ZeroFillSize);
    EFI_PEI_FILE_HANDLE F = P.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, R.Image, Extended}}, Misalign);
    ASSERT_EQ(EFI_SUCCESS, PcdServiceEntry(F, P.Services()));
    const auto Data = P.FirstHobData(PCD_DB_HOB_GUID);
    EXPECT_EQ(Bytes(R.Image.begin(), R.Image.begin() + R.DbLength), Bytes(Data.begin(), Data.end()));
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    EXPECT_EQ(0x0102030405060708ull, Svc->Get64(2));
    EXPECT_EQ(0x5A, Svc->Get8(1));
  }
}

// The filler moves the tables away from the header, so they are found only through the offsets the
// header gives. A reader that took a fixed position, or gave the producer bytes a meaning, would
// return 0xFF or 0xEE data or miss the token.
TEST_F(DbBuildTest, ProducerBytesAndBytesBeforeTheTablesAreNotRead) {
  PcdDbDescription D = Mixed();
  D.Producer.fill(0xFF);
  D.PreTableBytes = Bytes(13, 0xEE);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  EXPECT_EQ(0x5A, Svc().Get8(1));
  EXPECT_EQ(0x0102030405060708ull, Svc().Get64(2));
  // The current size is reported: three value bytes, not the MaxSize of 8.
  EXPECT_EQ(3u, Svc().GetSize(3));
  EXPECT_STREQ("x", static_cast<const char*>(Svc().GetPtrInSpace(&kSpaceA, 9)));
}

// Zero tokens is a valid database. The table then has no entries, so its HOB is the 24 header
// bytes alone, and the start still succeeds.
TEST_F(DbBuildTest, NoTokensStillGivesAnEmptyNotificationTable) {
  PcdDbDescription D;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const auto Tables = Pei.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID);
  ASSERT_EQ(1u, Tables.size());
  EXPECT_EQ(24u, fake_pei::Le32(Tables[0]) >> 16);
}

// The image's size is the RAW section's, read from the header in front of
// its data: the 4-byte form (type RAW, Size below 0xFFFFFF) or the 8-byte
// form (type RAW and Size 0xFFFFFF, then ExtendedSize); a header of any
// other type, or a size below its own header, gives no image. The 8 bytes
// in front of the data are written for each row (the section is laid out
// with the 8-byte header, so both words are its own).
TEST(DbBuild, RawImageSizeComesFromEitherFormOfTheSectionHeader) {
  struct Case {
    const char* Name;
    UINT32 Word0, Word1;  // the u32s 8 and 4 bytes in front of the data
    bool Found;
    UINT32 Size;
  };
  constexpr UINT32 kExtended = 0x19FFFFFFu;  // type RAW, Size 0xFFFFFF
  // The reported size leaves out the header: 0x19000024 has Size 36, less 4 gives 32, while an
  // ExtendedSize of 40 less 8 also gives 32. A header of exactly 4 or 8 bytes is therefore a found
  // image of size 0, and one byte less is refused. In the row "another type", Word0 is 0x19FFFFFE,
  // one short of the mark of the 8-byte form, so it does not count as one.
  const Case Cases[] = {
      {"4-byte form", 0, 0x19000000u | 36, true, 32},
      {"4-byte form of its header alone", 0, 0x19000004u, true, 0},
      {"4-byte form shorter than its header", 0, 0x19000003u, false, 0},
      {"4-byte form of Size 0", 0, 0x19000000u, false, 0},
      {"4-byte form, largest Size", 0, 0x19FFFFFEu, true, 0xFFFFFAu},
      {"another type", kExtended - 1, 0x10000024u, false, 0},
      {"type above RAW", 0, 0x1A000024u, false, 0},
      {"type below RAW, Size 0xFFFFFF", 0, 0x18FFFFFFu, false, 0},
      {"Size 0xFFFFFF without the 8-byte form", 0x10FFFFFFu, kExtended, false, 0},
      {"8-byte form", kExtended, 40, true, 32},
      {"8-byte form of its header alone", kExtended, 8, true, 0},
      {"8-byte form shorter than its header", kExtended, 7, false, 0},
      {"8-byte form whose ExtendedSize has a RAW top byte", kExtended, 0x19FFFFFFu, true, 0x19FFFFF7u},
      {"8-byte form whose ExtendedSize has another top byte", kExtended, 0x1A000010u, true, 0x1A000008u},
      {"8-byte form whose ExtendedSize is below RAW", kExtended, 0x18FFFFFFu, true, 0x18FFFFF7u},
  };
  fake_pei::FakePei P;
  EFI_PEI_FILE_HANDLE F = P.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, Bytes(32, 0x5A), true}});
  PCD_IMAGE Image = {};
  // This first lookup, with the header as laid out, gives the data address. The rows then
  // overwrite the header in place through it, and each expects the same address back.
  ASSERT_TRUE(FindRawImage(F, &Image));
  ASSERT_EQ(32u, Image.Size);
  UINT8* const Data = const_cast<UINT8*>(Image.Base);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memcpy(Data - 8, &C.Word0, 4);
    std::memcpy(Data - 4, &C.Word1, 4);
    // The marker values show that a failed lookup leaves the output alone.
    PCD_IMAGE Got = {nullptr, 0xEEEEEEEEu};
    EXPECT_EQ(C.Found, FindRawImage(F, &Got));
    if (C.Found) {
      EXPECT_EQ(Data, Got.Base);
      // The size is what the header claims. Some rows claim far more than the 32 bytes present, so
      // the data itself must not be read here.
      EXPECT_EQ(C.Size, Got.Size);
    } else {
      EXPECT_EQ(nullptr, Got.Base) << "untouched";
      EXPECT_EQ(0xEEEEEEEEu, Got.Size);
    }
  }
}

// The table size is in bytes and is rounded down to whole 16-byte GUIDs: 40 bytes cover two
// entries, 15 cover none. A null GUID matches nothing.
TEST(DbLookup, FindGuidInTableCoversWholeEntriesInOrder) {
  const EFI_GUID Table[3] = {kSpaceA, kSpaceB, kSpaceA};
  const UINT8* T = reinterpret_cast<const UINT8*>(Table);
  EXPECT_EQ(T, FindGuidInTable(T, 48, &kSpaceA)) << "first match wins";
  EXPECT_EQ(T + 16, FindGuidInTable(T, 40, &kSpaceB));
  const EFI_GUID Third[3] = {kSpaceA, kSpaceB, kSpaceC};
  const UINT8* U = reinterpret_cast<const UINT8*>(Third);
  EXPECT_EQ(nullptr, FindGuidInTable(U, 40, &kSpaceC)) << "40 bytes: two entries";
  EXPECT_EQ(U + 32, FindGuidInTable(U, 48, &kSpaceC));
  EXPECT_EQ(nullptr, FindGuidInTable(U, 15, &kSpaceA));
  EXPECT_EQ(nullptr, FindGuidInTable(U, 48, nullptr));
}

// An entry matches only when both the space and the token in it agree. Local token numbers start
// at 1, which leaves 0 free to mean that nothing was found.
TEST_F(DbBuildTest, MapSpaceTokenByGuidAndSpaceToken) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  D.Space("B", kSpaceB);
  D.Space("Unused", kSpaceC);
  TokenId Plain = D.Token({.Name = "Plain"});
  TokenId A5 = D.Token({.Name = "A5"});
  TokenId B5 = D.Token({.Name = "B5"});
  TokenId A6 = D.Token({.Name = "A6"});
  D.SpaceToken(A5, 0, 5);
  D.SpaceToken(B5, 1, 5);
  D.SpaceToken(A6, 0, 6);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  EXPECT_EQ(1u, Local(Plain));
  EXPECT_EQ(Local(A5), MapSpaceToken(&kSpaceA, 5));
  EXPECT_EQ(Local(B5), MapSpaceToken(&kSpaceB, 5)) << "same space token, other space";
  EXPECT_EQ(Local(A6), MapSpaceToken(&kSpaceA, 6));
  EXPECT_EQ(0u, MapSpaceToken(&kSpaceB, 6));
  EXPECT_EQ(0u, MapSpaceToken(&kSpaceC, 5)) << "GUID in the table, no entry";
  EXPECT_EQ(0u, MapSpaceToken(&kUnknownGuid, 5));
  EXPECT_EQ(0u, MapSpaceToken(nullptr, 5));
}

TEST(DbLookup, EmptyMapOrGuidTableMapsNothing) {
  struct Case {
    const char* Name;
    // An empty optional keeps the count the builder computed, so each row zeroes one count only.
    std::optional<UINT16> ExMapCount, SpaceGuidCount;
  };
  for (const Case& C : {Case{"ExMapCount 0", 0, std::nullopt}, Case{"SpaceGuidCount 0", std::nullopt, 0}}) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    D.Space("A", kSpaceA);
    D.SpaceToken(D.Token({.Name = "T", .Value = Le32(7)}), 0, 5);
    D.Header.ExMapCount = C.ExMapCount;
    D.Header.SpaceGuidCount = C.SpaceGuidCount;
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    EXPECT_EQ(0u, MapSpaceToken(&kSpaceA, 5));
    // The token's value is 7, so a read of 0 shows that the lookup failed and did not reach the
    // token past a zero count.
    EXPECT_EQ(0u, PpiIn<EFI_PEI_PCD_PPI>(P, EFI_PEI_PCD_PPI_GUID)->Get32(&kSpaceA, 5));
  }
}

TEST_F(DbBuildTest, SizePairsBelongToPointerTokensInOrder) {
  PcdDbDescription D;
  D.Token({.Name = "P1", .Datum = DATUM_PTR, .Value = {1}, .MaxSize = 5});
  D.Token({.Name = "F4", .Datum = DATUM_32});
  D.Token({.Name = "P3", .Datum = DATUM_PTR, .Value = {1, 2}, .MaxSize = 6});
  D.Token({.Name = "F1", .Datum = DATUM_8});
  TokenId P5 = D.Token({.Name = "P5", .Datum = DATUM_PTR, .Value = {1, 2, 3, 4}, .MaxSize = 16});
  TokenId V = D.Token({.Name = "V", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 16, .CurSize = 4});
  D.VpdBase(0x1000);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  PCD_DB View;
  ASSERT_TRUE(OpenPcdDb(&View));
  // Token 1 has the first pair; token 5 the third (pointer tokens 1 and 3 below it).
  const UINT32 Table = ReadLe32(View.Base + offsetof(PCD_DB_HEADER, PtrSizeOffset));
  UINT32 Pair = 0, Descriptor = 0;
  ASSERT_TRUE(PcdDbSizePair(View, 1, &Pair, &Descriptor));
  EXPECT_EQ(Table, Pair);
  ASSERT_TRUE(PcdDbSizePair(View, 5, &Pair, &Descriptor));
  EXPECT_EQ(Table + 8, Pair);
  EXPECT_EQ(R.Tokens[P5].SizePairOffset, Table + 8);
  UINT32 Max = 0;
  ASSERT_TRUE(ReadTokenDescriptor(View, Local(P5), &Descriptor));
  EXPECT_EQ(4u, QueryPtrSize(View, Local(P5), &Max)) << "CurSize";
  EXPECT_EQ(16u, Max);
  Max = 0;
  ASSERT_TRUE(ReadTokenDescriptor(View, Local(V), &Descriptor));
  EXPECT_EQ(16u, QueryPtrSize(View, Local(V), &Max)) << "a VPD pointer token reports MaxSize";
  EXPECT_EQ(16u, Max);
  EXPECT_EQ(View.Base, LocatePcdDbHob().Hob + sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_EQ(Db().data(), View.Base);
  EXPECT_EQ(Db().size(), View.Size);
}

}  // namespace
}  // namespace pcd_test
