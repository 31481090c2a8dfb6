// Header, tables and token numbering of built images, read back with the
// independent reader.
#include <gtest/gtest.h>

#include "image_reader.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "test_guids.h"

namespace {

using namespace pcd_db_builder;
using image_reader::Reader;

// Two tokens without a space, interleaved with three tokens of two spaces.
struct Mixed {
  PcdDbDescription Db;
  TokenId Width, Local8, Mac, Local64, Ptr;
  SpaceId Gfx, Net;
  Mixed() {
    Gfx = Db.Space("Gfx", kGfxGuid);
    Net = Db.Space("Net", kNetGuid);
    // Width gets id 0 but local token 3, because the two tokens without a space are numbered
    // first.
    Width = Db.Token({.Name = "Width", .Datum = DATUM_32, .Value = Le32(800)});
    Db.SpaceToken(Width, Gfx, 0x1001);
    Local8 = Db.Token({.Name = "Debug", .SpaceName = "Core", .Datum = DATUM_8, .Boolean = true, .Value = {1}});
    // The only pointer token here: six bytes used out of eight reserved, so its CurSize and
    // MaxSize differ.
    Mac = Db.Token({.Name = "Mac", .Datum = DATUM_PTR, .Value = {1, 2, 3, 4, 5, 6}, .MaxSize = 8});
    Db.SpaceToken(Mac, Net, 7);
    Local64 = Db.Token({.Name = "Base", .SpaceName = "Core", .Datum = DATUM_64, .Value = Le64(0x1122334455667788)});
    // Despite its field name this is a fixed 16-bit token, so it adds no size pair.
    Ptr = Db.Token({.Name = "Height", .Datum = DATUM_16, .Value = Le16(600)});
    Db.SpaceToken(Ptr, Gfx, 0x1002);
  }
};

TEST(BuilderLayout, HeaderPointsAtTablesInsideTheDatabase) {
  Mixed M;
  BuildResult R = Build(M.Db);
  Reader Rd{R.Image};
  EXPECT_EQ(R.Image.size(), Rd.DbLength());  // no SKU records: the image is the database
  EXPECT_EQ(Rd.FullImageLength(), Rd.DbLength());
  EXPECT_EQ(Rd.ActiveSku(), 0u);
  EXPECT_EQ(Rd.TokenCount(), 5);
  EXPECT_EQ(Rd.ExMapCount(), 3);
  EXPECT_EQ(Rd.GuidCount(), 2);
  EXPECT_EQ(Rd.TokenInfo(), 74u);  // the first table follows the 74-byte header
  // Each table ends where the next begins, and all lie inside DbLength.
  EXPECT_EQ(Rd.ExMap(), Rd.TokenInfo() + 4 * 5);
  EXPECT_EQ(Rd.GuidTable(), Rd.ExMap() + 8 * 3);
  EXPECT_EQ(Rd.PtrSizes(), Rd.GuidTable() + 16 * 2);
  EXPECT_EQ(Rd.SkuList(), Rd.PtrSizes() + 4 * 1);
  // With no SKU records the list is still eight bytes long, holding a count of zero.
  EXPECT_EQ(Rd.NamePairs(), Rd.SkuList() + 8);
  // Strictly less, since the value area lies between the name pairs and the pool.
  EXPECT_LT(Rd.NamePairs() + 8 * 5, Rd.Pool());
  EXPECT_LT(Rd.Pool(), Rd.DbLength());
  EXPECT_EQ(Rd.U64(Rd.SkuList()), 0u);
  EXPECT_EQ(Rd.Guid(0), GuidBytes(kGfxGuid));
  EXPECT_EQ(Rd.Guid(1), GuidBytes(kNetGuid));
}

TEST(BuilderLayout, TokensWithoutSpaceComeFirstAndSpaceTokensFormTheExMap) {
  Mixed M;
  BuildResult R = Build(M.Db);
  Reader Rd{R.Image};
  // Local numbering: Debug, Base (no space), then Width, Mac, Height.
  EXPECT_EQ(R.Local(M.Local8), 1u);
  EXPECT_EQ(R.Local(M.Local64), 2u);
  struct {
    TokenId Token;
    UINT32 SpaceToken;
    UINT16 SpaceIndex;
  } const Expected[] = {{M.Width, 0x1001, 0}, {M.Mac, 7, 1}, {M.Ptr, 0x1002, 0}};
  for (UINT32 I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    auto E = Rd.Ex(I);
    EXPECT_EQ(E.SpaceToken, Expected[I].SpaceToken);
    EXPECT_EQ(E.SpaceIndex, Expected[I].SpaceIndex);
    EXPECT_EQ(E.Local, R.Local(Expected[I].Token));
    EXPECT_GT(E.Local, Rd.TokenCount() - Rd.ExMapCount());
    EXPECT_LE(E.Local, Rd.TokenCount());
  }
  EXPECT_EQ(Rd.Value(R.Local(M.Width)), Le32(800));
  EXPECT_EQ(Rd.Value(R.Local(M.Local64)), Le64(0x1122334455667788));
  EXPECT_EQ(Rd.Value(R.Local(M.Ptr)), Le16(600));
  // Six bytes come back although eight are reserved, because the reader takes a pointer token's
  // length from CurSize.
  EXPECT_EQ(Rd.Value(R.Local(M.Mac)), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Rd.Descriptor(1) & TOKEN_BOOL_FLAG, TOKEN_BOOL_FLAG);
  EXPECT_EQ(Rd.Descriptor(2) & TOKEN_BOOL_FLAG, 0u);
  // Ties the reported descriptors to the image by way of ByLocalToken, which is indexed by local
  // token minus one.
  for (UINT32 N = 1; N <= 5; ++N) EXPECT_EQ(R.Tokens[R.ByLocalToken[N - 1]].Descriptor, Rd.Descriptor(N));
}

TEST(BuilderLayout, OneSizePairPerPointerTokenInLocalOrder) {
  // Datum kinds [pointer, 4, pointer, 1, pointer]: pairs 0, 1, 2 belong to tokens 1, 3, 5.
  PcdDbDescription Db;
  struct Row {
    UINT32 Datum;
    Bytes Value;
    UINT16 MaxSize;
    // Unset means the current size follows the value. The three pointer rows cover a value shorter
    // than MaxSize (4 and 3), an explicit CurSize that overrides the value's single byte (16 and
    // 12), and no MaxSize, where the value's length serves as both (5 and 5).
    std::optional<UINT16> CurSize;
  } const Rows[] = {{DATUM_PTR, {9, 9, 9}, 4, {}},
                    {DATUM_32, Le32(5), 0, {}},
                    {DATUM_PTR, {1}, 16, UINT16(12)},
                    {DATUM_8, {7}, 0, {}},
                    {DATUM_PTR, {1, 2, 3, 4, 5}, 0, {}}};
  for (const Row& Rw : Rows)
    Db.Token({.Name = "T", .Datum = Rw.Datum, .Value = Rw.Value, .MaxSize = Rw.MaxSize, .CurSize = Rw.CurSize});
  BuildResult R = Build(Db);
  Reader Rd{R.Image};
  // The SKU list follows the size pairs directly, so the distance is the pair table's length:
  // three pairs of four bytes, none for the fixed tokens.
  EXPECT_EQ(Rd.SkuList() - Rd.PtrSizes(), 3u * 4);
  const UINT16 ExpectMax[] = {4, 16, 5}, ExpectCur[] = {3, 12, 5};
  const UINT32 PointerTokens[] = {1, 3, 5};
  for (UINT32 K = 0; K < 3; ++K) {
    SCOPED_TRACE(K);
    EXPECT_EQ(Rd.U16(Rd.PtrSizes() + 4 * K), ExpectMax[K]);
    EXPECT_EQ(Rd.U16(Rd.PtrSizes() + 4 * K + 2), ExpectCur[K]);
    EXPECT_EQ(R.Tokens[R.ByLocalToken[PointerTokens[K] - 1]].SizePairOffset, Rd.PtrSizes() + 4 * K);
  }
  // A DATA pointer token reserves MaxSize bytes at its value location: the next
  // value starts MaxSize bytes later, the unused room is zero.
  EXPECT_EQ(Rd.Location(2), Rd.Location(1) + 4);
  // Three value bytes of 9 and one unused zero byte, read little-endian.
  EXPECT_EQ(Rd.U32(Rd.Location(1)), 0x00090909u);
  EXPECT_EQ(Rd.Location(4), Rd.Location(3) + 16);
}

TEST(BuilderLayout, ValuesArePackedWithoutAlignment) {
  PcdDbDescription Db;
  Db.Token({.Name = "A", .Datum = DATUM_8, .Value = {0xAA}});
  Db.Token({.Name = "B", .Datum = DATUM_32, .Value = Le32(0xB0B1B2B3)});
  Db.Token({.Name = "C", .Datum = DATUM_64, .Value = Le64(0xC0C1C2C3C4C5C6C7), .PadBefore = 2});
  BuildResult R = Build(Db);
  Reader Rd{R.Image};
  EXPECT_EQ(Rd.Location(2), Rd.Location(1) + 1);
  EXPECT_EQ(Rd.Location(3), Rd.Location(2) + 4 + 2);
  // Three descriptors end at 86, the empty SKU list at 94 and three name pairs at 118, so A lies
  // at 118 and B at 119.
  EXPECT_NE(Rd.Location(2) % 4, 0u);  // 74-byte header plus tables: the packing leaves B unaligned
  EXPECT_EQ(Rd.U32(Rd.Location(2)), 0xB0B1B2B3u);
  EXPECT_EQ(Rd.U64(Rd.Location(3)), 0xC0C1C2C3C4C5C6C7ull);
}

TEST(BuilderLayout, NamePairsNameEveryTokenOrNothing) {
  Mixed M;
  BuildResult R = Build(M.Db);
  Reader Rd{R.Image};
  const char* Expect[][2] = {{"Core", "Debug"}, {"Core", "Base"}, {"Gfx", "Width"}, {"Net", "Mac"}, {"Gfx", "Height"}};
  for (UINT32 N = 1; N <= 5; ++N) {
    EXPECT_EQ(Rd.SpaceName(N), Expect[N - 1][0]);
    EXPECT_EQ(Rd.TokenName(N), Expect[N - 1][1]);
  }
  // Building the same description again with names off isolates their effect: no pair table, no
  // name items in the pool, and a zero offset in the header.
  M.Db.Names = false;
  BuildResult NoNames = Build(M.Db);
  Reader Rn{NoNames.Image};
  EXPECT_EQ(Rn.NamePairs(), 0u);
  EXPECT_LT(NoNames.Image.size(), R.Image.size());
  // Values are unchanged without the names.
  for (UINT32 N = 1; N <= 5; ++N) EXPECT_EQ(Rn.Value(N), Rd.Value(N));
}

TEST(BuilderLayout, ZeroFillHoldsTailValuesAndGrowsToFitThem) {
  PcdDbDescription Db;
  // Less than the tail values need, so the layout has to raise it to 8 + 6 = 14.
  Db.ZeroFillSize = 3;
  TokenId A = Db.Token({.Name = "A", .Datum = DATUM_32, .Value = Le32(1)});
  // An empty value passes the all-zeros rule; its eight bytes are reserved from the datum size.
  TokenId Z = Db.Token({.Name = "Z", .Datum = DATUM_64, .InZeroFill = true});
  TokenId P = Db.Token({.Name = "P", .Datum = DATUM_PTR, .MaxSize = 6, .InZeroFill = true});
  BuildResult R = Build(Db);
  Reader Rd{R.Image};
  EXPECT_EQ(Rd.ZeroFillSize(), 8u + 6u);
  EXPECT_EQ(Rd.Location(R.Local(Z)), Rd.DbLength());
  EXPECT_EQ(Rd.Location(R.Local(P)), Rd.DbLength() + 8);
  EXPECT_LT(Rd.Location(R.Local(A)), Rd.DbLength());
  EXPECT_EQ(R.Database().size(), Rd.DbLength() + Rd.ZeroFillSize());

  // The opposite case: four bytes needed and 40 requested leaves 40.
  PcdDbDescription Big;
  Big.ZeroFillSize = 40;
  Big.Token({.Name = "Z", .Datum = DATUM_32, .InZeroFill = true});
  EXPECT_EQ(Reader{Build(Big).Image}.ZeroFillSize(), 40u);
}

TEST(BuilderLayout, VpdBaseIsA64BitTokenOfTheVpdSpace) {
  PcdDbDescription Db;
  Db.Token({.Name = "Serial", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 12, .VpdOffset = 0x40});
  // Adds a token with a space, so it takes map entry 0 and the last local number, while Serial
  // stays local token 1.
  TokenId Base = Db.VpdBase(0xFFD00000);
  BuildResult R = Build(Db);
  Reader Rd{R.Image};
  ASSERT_EQ(Rd.ExMapCount(), 1);
  auto E = Rd.Ex(0);
  EXPECT_EQ(E.SpaceToken, 0x30006u);
  EXPECT_EQ(E.Local, R.Local(Base));
  EXPECT_EQ(Rd.Guid(E.SpaceIndex), GuidBytes(VPD_BASE_SPACE_GUID));
  EXPECT_EQ(Rd.Datum(E.Local), 8u);
  EXPECT_EQ(Rd.Storage(E.Local), STORAGE_DATA);
  EXPECT_EQ(Rd.U64(Rd.Location(E.Local)), 0xFFD00000u);
  EXPECT_EQ(Rd.Storage(1), STORAGE_VPD);
  // For VPD the value location holds a word with the VPD offset, not the value.
  EXPECT_EQ(Rd.U32(Rd.Location(1)), 0x40u);
  EXPECT_EQ(Rd.MaxSize(1), 12);
}

}  // namespace
