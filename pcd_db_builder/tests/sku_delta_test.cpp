// SKU delta records: placement, lengths, one entry per differing byte, and
// the database they produce when applied as the module applies them.
#include <gtest/gtest.h>

#include "image_reader.h"
#include "pcd_db_builder/pcd_db_builder.h"

namespace {

using namespace pcd_db_builder;
using image_reader::Reader;

struct SkuDb {
  PcdDbDescription Db;
  TokenId W, Flag, Name, Tail, Hii;
  SkuDb() {
    W = Db.Token({.Name = "W", .Datum = DATUM_32, .Value = Le32(0x11223344)});
    Flag = Db.Token({.Name = "F", .Datum = DATUM_8, .Boolean = true, .Value = {0}});
    Name = Db.Token({.Name = "N", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("abc"),
                     .MaxSize = 8});
    Tail = Db.Token({.Name = "Z", .Datum = DATUM_16, .InZeroFill = true});
    Hii = Db.Token({.Name = "H", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(1),
                    .Hii = {u"V", {}, 0}});
  }
};

TEST(BuilderSkuDelta, RecordsAre8AlignedBehindTheDatabaseWithExactLengths) {
  SkuDb S;
  S.Db.Sku(3, {{S.W, Le32(0x11AA3344)}});                       // one byte differs
  S.Db.Sku(5, {{S.W, Le32(0x55667788)}, {S.Flag, {1}}});         // five bytes
  S.Db.Sku(9, {});                                                // nothing differs
  BuildResult R = Build(S.Db);
  Reader Rd{R.Image};
  auto Recs = image_reader::Records(R.Image);
  ASSERT_EQ(Recs.size(), 3u);
  EXPECT_EQ(Recs[0].Offset, (Rd.DbLength() + 7) & ~7u);
  const UINT32 Counts[] = {1, 5, 0};
  const UINT64 Ids[] = {3, 5, 9};
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Recs[I].Offset % 8, 0u);
    EXPECT_EQ(Recs[I].SkuId, Ids[I]);
    EXPECT_EQ(Recs[I].BaseSku, 0u);
    EXPECT_EQ(Recs[I].Length, 20 + 4 * Counts[I]);
    EXPECT_EQ(Recs[I].Entries.size(), Counts[I]);
    EXPECT_EQ(R.RecordOffsets[I], Recs[I].Offset);
    for (UINT32 E : Recs[I].Entries) EXPECT_LT(E & 0xFFFFFF, Rd.DbLength() + Rd.ZeroFillSize());
  }
  EXPECT_EQ(Rd.FullImageLength(), Recs[2].Offset + 20);
  EXPECT_EQ(R.Image.size(), Rd.FullImageLength());
  // The one entry of SKU 3 is the third byte of W (little-endian 44 33 AA 11).
  EXPECT_EQ(Recs[0].Entries[0], (R.Tokens[S.W].DataOffset + 2) | 0xAAu << 24);
  // The SKU list holds the ids of the records, in order.
  EXPECT_EQ(Rd.U64(Rd.SkuList()), 3u);
  for (UINT32 I = 0; I < 3; ++I) EXPECT_EQ(Rd.U64(Rd.SkuList() + 8 + 8 * I), Ids[I]);
}

TEST(BuilderSkuDelta, AppliedRecordGivesTheSkuValuesOfEveryKind) {
  SkuDb S;
  S.Db.Sku(2, {{S.W, Le32(0x01020304)},
               {S.Name, AsciiZ("xy")},  // shorter: CurSize changes with the value
               {S.Tail, Le16(0xCAFE)},  // in the zero tail: offsets at or above DbLength
               {S.Hii, Le16(0x0102)}});
  BuildResult R = Build(S.Db);
  const Bytes Base = image_reader::DatabaseForSku(R.Image, 0);
  const Bytes Sku = image_reader::DatabaseForSku(R.Image, 2);
  Reader Rb{Base}, Rs{Sku};
  EXPECT_EQ(Rs.Value(R.Local(S.W)), Le32(0x01020304));
  EXPECT_EQ(Rs.Value(R.Local(S.Name)), AsciiZ("xy"));
  EXPECT_EQ(Rs.CurSize(R.Local(S.Name)), 3);
  EXPECT_EQ(Rb.CurSize(R.Local(S.Name)), 4);
  EXPECT_EQ(Rs.Value(R.Local(S.Tail)), Le16(0xCAFE));
  EXPECT_EQ(Rb.Value(R.Local(S.Tail)), Le16(0));
  EXPECT_EQ(Rs.Value(R.Local(S.Hii)), Le16(0x0102));
  EXPECT_EQ(Rs.Value(R.Local(S.Flag)), Rb.Value(R.Local(S.Flag)));
  // One entry per differing byte, and only those.
  size_t Differ = 0;
  for (size_t I = 0; I < Base.size(); ++I) Differ += Base[I] != Sku[I];
  auto Recs = image_reader::Records(R.Image);
  ASSERT_EQ(Recs.size(), 1u);
  EXPECT_EQ(Recs[0].Entries.size(), Differ);
  bool InTail = false;
  for (UINT32 E : Recs[0].Entries) InTail |= (E & 0xFFFFFF) >= Rb.DbLength();
  EXPECT_TRUE(InTail);
}

TEST(BuilderSkuDelta, RawRecordsKeepTheirPlaceAndFields) {
  SkuDb S;
  S.Db.RawRecord({.SkuId = 4, .BaseSku = 1, .Entries = {0x7F000010}});
  S.Db.Sku(4, {{S.Flag, {1}}});
  S.Db.RawRecord({.SkuId = 6, .Entries = {1, 2}, .RecordLength = 21});
  BuildResult R = Build(S.Db);
  Reader Rd{R.Image};
  auto Recs = image_reader::Records(R.Image);
  ASSERT_EQ(Recs.size(), 3u);
  EXPECT_EQ(Recs[0].BaseSku, 1u);
  EXPECT_EQ(Recs[0].Entries, std::vector<UINT32>{0x7F000010});
  EXPECT_EQ(Recs[1].SkuId, 4u);
  EXPECT_EQ(Recs[1].Offset, 0u + ((Recs[0].Offset + 24 + 7) & ~7u));
  EXPECT_EQ(Recs[2].Length, 21u);
  // Raw records do not enter the SKU list.
  EXPECT_EQ(Rd.U64(Rd.SkuList()), 1u);
  EXPECT_EQ(Rd.U64(Rd.SkuList() + 8), 4u);
  // The module's walk uses the record with BaseSku 0.
  EXPECT_EQ(Reader{image_reader::DatabaseForSku(R.Image, 4)}.Value(R.Local(S.Flag)), Bytes{1});
}

}  // namespace
