// Each storage kind's value location, resolved by the independent reader the
// way the module resolves it.
#include <gtest/gtest.h>

#include "image_reader.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "test_guids.h"

namespace {

using namespace pcd_db_builder;
using image_reader::Reader;

struct KindCase {
  const char* Name;
  TokenSpec Spec;
  Bytes Expect;  // what a read of the token yields from the image
};

std::vector<KindCase> KindCases() {
  const HiiVariable Setup{u"Setup", kSetupGuid, 6};
  return {
      {"data 16", {.Name = "D16", .Datum = DATUM_16, .Value = Le16(0xBEEF)}, Le16(0xBEEF)},
      {"data empty value reads 0", {.Name = "D32", .Datum = DATUM_32}, Le32(0)},
      {"data pointer", {.Name = "DP", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 9}, {1, 2, 3}},
      {"string", {.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("board"),
                  .MaxSize = 16}, AsciiZ("board")},
      {"hii 32", {.Name = "H", .Datum = DATUM_32, .Storage = STORAGE_HII, .Value = Le32(77), .Hii = Setup},
       Le32(77)},
      {"hii pointer", {.Name = "HP", .Datum = DATUM_PTR, .Storage = STORAGE_HII, .Value = {5, 6}, .MaxSize = 4,
                       .Hii = Setup}, {5, 6}},
      {"hii string", {.Name = "HS", .Datum = DATUM_PTR, .Storage = STORAGE_HII_STRING,
                      .Value = Utf16Z(u"en"), .MaxSize = 10, .Hii = Setup}, Utf16Z(u"en")},
  };
}

TEST(BuilderStorageKinds, EachKindResolvesToItsValue) {
  for (const KindCase& C : KindCases()) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription Db;
    Db.Token({.Name = "Before", .Datum = DATUM_8, .Value = {0x5A}});
    TokenId T = Db.Token(C.Spec);
    BuildResult R = Build(Db);
    Reader Rd{R.Image};
    const UINT32 N = R.Local(T);
    EXPECT_EQ(Rd.Storage(N), C.Spec.Storage);
    EXPECT_EQ(Rd.Datum(N), C.Spec.Datum);
    EXPECT_EQ(Rd.Value(N), C.Expect);
    EXPECT_EQ(Rd.ValueAt(N), R.Tokens[T].DataOffset);
    if (C.Spec.Storage == STORAGE_STRING || C.Spec.Storage == STORAGE_HII_STRING) {
      // The value bytes lie in the string pool, inside the database.
      EXPECT_GE(Rd.ValueAt(N), Rd.Pool());
      EXPECT_LE(Rd.ValueAt(N) + R.Tokens[T].DataSize, Rd.DbLength());
    }
    EXPECT_EQ(Rd.Value(1), Bytes{0x5A});
  }
}

TEST(BuilderStorageKinds, HiiDescriptorNamesVariableGuidAndOffset) {
  PcdDbDescription Db;
  Db.Space("Gfx", kGfxGuid);
  TokenId A = Db.Token({.Name = "A", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(3),
                        .Hii = {u"Setup", kSetupGuid, 4}});
  // The same vendor GUID is found in the table, and a space's GUID serves as vendor GUID too.
  TokenId B = Db.Token({.Name = "B", .Datum = DATUM_8, .Storage = STORAGE_HII, .Hii = {u"Other", kSetupGuid, 9}});
  TokenId C = Db.Token({.Name = "C", .Datum = DATUM_8, .Storage = STORAGE_HII_STRING, .Value = {4},
                        .Hii = {u"Gfx", kGfxGuid, 1}});
  BuildResult R = Build(Db);
  Reader Rd{R.Image};
  EXPECT_EQ(Rd.GuidCount(), 2);
  struct {
    TokenId T;
    const char16_t* Name;
    const EFI_GUID* Guid;
    UINT16 VarOffset;
  } const Expect[] = {{A, u"Setup", &kSetupGuid, 4}, {B, u"Other", &kSetupGuid, 9}, {C, u"Gfx", &kGfxGuid, 1}};
  for (const auto& E : Expect) {
    const UINT32 Desc = Rd.Location(R.Local(E.T));
    EXPECT_EQ(Rd.Utf16(Rd.Pool() + Rd.U32(Desc)), E.Name);
    EXPECT_EQ(Rd.Guid(Rd.U16(Desc + 8)), GuidBytes(*E.Guid));
    EXPECT_EQ(Rd.U16(Desc + 10), E.VarOffset);
  }
  // HII: DefaultOffset names the default in the database; HII_STRING: a u32 holding a pool offset.
  EXPECT_EQ(Rd.U16(Rd.U32(Rd.Location(R.Local(A)) + 4)), 3);
  const UINT32 Word = Rd.U32(Rd.Location(R.Local(C)) + 4);
  EXPECT_LT(Word, Rd.Pool());
  EXPECT_EQ(Rd.Db.at(Rd.Pool() + Rd.U32(Word)), 4);
}

}  // namespace
