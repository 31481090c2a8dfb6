// Escape hatches for malformed images, and descriptions the builder refuses.
#include <gtest/gtest.h>

#include "image_reader.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "test_guids.h"

namespace {

using namespace pcd_db_builder;
using image_reader::Reader;

TEST(BuilderOptions, OverridesPatchesAndRawBytesLandWhereAsked) {
  PcdDbDescription Db;
  Db.Producer[0] = 0xEE;
  Db.PreTableBytes = {0xA5, 0xA5, 0xA5};
  TokenId T = Db.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(5), .RawDescriptor = 0x54000123});
  // Header overrides change only the header fields as written; placement still uses the computed
  // values, which the later DbLength comparison confirms.
  Db.Header.TokenCount = 9;
  Db.Header.ActiveSku = 0x100000002ull;
  Db.Header.DbLength = 0xFFFF0000;
  // An explicit list replaces the one derived from the records, so two ids appear although the
  // description has no record.
  Db.SkuList = std::vector<UINT64>{7, 8};
  // A first build gives the image size, so that the patch can be aimed at the last two bytes;
  // patching does not change the size, as checked at the end.
  BuildResult Plain = Build(Db);
  Db.Patches.push_back({UINT32(Plain.Image.size() - 2), {0xDE, 0xAD}});
  BuildResult R = Build(Db);
  Reader Rd{R.Image};
  EXPECT_EQ(R.Image[0], 0xEE);
  // The three extra bytes move the first table from 74 to 77.
  EXPECT_EQ(Rd.TokenInfo(), 77u);
  EXPECT_EQ(R.Image[74], 0xA5);
  EXPECT_EQ(Rd.U32(77), 0x54000123u);
  EXPECT_EQ(R.Tokens[T].Descriptor, 0x54000123u);
  EXPECT_EQ(Rd.TokenCount(), 9);
  EXPECT_EQ(Rd.ActiveSku(), 0x100000002ull);
  EXPECT_EQ(Rd.DbLength(), 0xFFFF0000u);
  EXPECT_EQ(R.DbLength, Plain.DbLength);  // the layout itself is unchanged
  EXPECT_EQ(Rd.U64(Rd.SkuList()), 2u);
  // Eight bytes of count and eight of the first id precede the second id.
  EXPECT_EQ(Rd.U64(Rd.SkuList() + 16), 8u);
  EXPECT_EQ(Rd.U16(UINT32(R.Image.size() - 2)), 0xADDE);
  EXPECT_EQ(R.Image.size(), Plain.Image.size());
}

struct RefusedCase {
  const char* Name;
  // A plain function pointer suffices because the lambdas capture nothing.
  void (*Describe)(PcdDbDescription&);
  const char* Message;  // part of the error text
  // Most cases add a single token, whose id is 0; std::nullopt marks errors tied to no existing
  // token.
  std::optional<size_t> Token = 0;  // the TokenId the error carries
};

const RefusedCase kRefused[] = {
    {"fixed value of the wrong size",
     [](PcdDbDescription& Db) { Db.Token({.Name = "Wide", .Datum = DATUM_16, .Value = Le32(1)}); },
     "'Wide': value of 4 bytes for a 2-byte token"},
    {"pointer value above MaxSize",
     [](PcdDbDescription& Db) { Db.Token({.Name = "Long", .Datum = DATUM_PTR, .Value = Bytes(5), .MaxSize = 4}); },
     "'Long': value of 5 bytes exceeds MaxSize 4"},
    {"pointer without size",
     [](PcdDbDescription& Db) { Db.Token({.Name = "Empty", .Datum = DATUM_PTR}); }, "'Empty': pointer token"},
    {"datum kind 3", [](PcdDbDescription& Db) { Db.Token({.Name = "Odd", .Datum = 3}); }, "'Odd': datum kind 3"},
    {"unknown storage",
     [](PcdDbDescription& Db) { Db.Token({.Name = "Where", .Storage = 0x50000000}); }, "'Where': storage kind"},
    {"non-zero value in the zero tail",
     [](PcdDbDescription& Db) { Db.Token({.Name = "Tail", .Value = Le32(1), .InZeroFill = true}); },
     "'Tail': a value in the zero tail"},
    {"SKU value of a VPD token",
     [](PcdDbDescription& Db) {
       TokenId T = Db.Token({.Name = "Vpd", .Storage = STORAGE_VPD});
       // Describing the SKU is expected to succeed; the mismatch surfaces in Build, whose error
       // puts the SKU id before the token label.
       Db.Sku(1, {{T, Le32(1)}});
     },
     "SKU 1, token 0 'Vpd'"},
    {"SKU value of the wrong size",
     [](PcdDbDescription& Db) {
       TokenId T = Db.Token({.Name = "W"});
       Db.Sku(2, {{T, Le16(1)}});
     },
     "SKU 2, token 0 'W': SKU value of 2 bytes"},
    {"SKU value of an unknown token", [](PcdDbDescription& Db) { Db.Sku(2, {{4, Le16(1)}}); }, "no such token",
     std::nullopt},
    {"patch beyond the image",
     [](PcdDbDescription& Db) { Db.Patches.push_back({100000, {1}}); }, "outside the", std::nullopt},
};

TEST(BuilderOptions, RefusedDescriptionsNameTheTokenAndTheFault) {
  for (const RefusedCase& C : kRefused) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription Db;
    C.Describe(Db);
    try {
      Build(Db);
      // Reached only when Build accepts the description, which fails the case without ending the
      // loop.
      ADD_FAILURE() << "built";
    } catch (const BuildError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
      EXPECT_EQ(E.Token, C.Token);
    }
  }
  PcdDbDescription Db;
  // Here the refusal comes while describing, before any Build: there is neither a token 0 nor a
  // space 0 to join.
  EXPECT_THROW(Db.SpaceToken(0, 0, 1), BuildError);
}

TEST(BuilderOptions, EmptyDescriptionGivesAMinimalImage) {
  BuildResult R = Build(PcdDbDescription{});
  Reader Rd{R.Image};
  EXPECT_EQ(Rd.TokenCount(), 0);
  EXPECT_EQ(Rd.SkuList(), 74u);  // descriptors, map, GUIDs and size pairs are all empty
  EXPECT_EQ(Rd.U64(74), 0u);
  // The 74-byte header plus the SKU list's eight-byte count; everything else is empty.
  EXPECT_EQ(Rd.DbLength(), 82u);
  EXPECT_EQ(R.Image.size(), 82u);
}

}  // namespace
