// Decode: tokens and SKU changes of builder images, and the guard that
// decoding only follows what the check has passed.
#include <gtest/gtest.h>

#include <cstring>

#include "check_fixture.h"
#include "pei_support/unaligned.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/pcd_image_decode.h"

namespace {

using namespace check_fixture;
using pcd_image::Decode;

TEST(ImageDecode, TokensCarryTheirDescription) {
  Sound S;
  const BuildResult R = Build(S.Db);
  const pcd_image::DecodedImage D = Decode(R.Image);
  ASSERT_EQ(D.Tokens.size(), 6u);
  const auto& Debug = D.Tokens[R.Local(S.Debug) - 1];
  EXPECT_EQ(std::string(pcd_image::TypeName(Debug)), "bool");
  EXPECT_EQ(Debug.Value, Bytes{1});
  EXPECT_EQ(Debug.SpaceName + "." + Debug.Name, "Core.Debug");
  EXPECT_FALSE(Debug.SpaceToken);
  const auto& Str = D.Tokens[R.Local(S.Str) - 1];
  EXPECT_EQ(Str.Storage, STORAGE_STRING);
  EXPECT_EQ(Str.Value, AsciiZ("abc"));
  EXPECT_EQ(Str.MaxSize, 8);
  EXPECT_EQ(Str.Size, 4u);
  const auto& Hii = D.Tokens[R.Local(S.Hii) - 1];
  EXPECT_EQ(Hii.HiiName, u"Setup");
  EXPECT_EQ(pcd_image::GuidText(D.Guids.at(Hii.HiiSpaceIndex)), "5E7A5E7A-0102-0304-0102-030405060708");
  EXPECT_EQ(Hii.VarOffset, 2);
  EXPECT_EQ(Hii.Value, Le16(7));
  const auto& Serial = D.Tokens[R.Local(S.Serial) - 1];
  EXPECT_EQ(Serial.VpdOffset, 0x10u);
  EXPECT_EQ(Serial.Size, 12u);  // a VPD pointer reports MaxSize
  EXPECT_TRUE(Serial.Value.empty());
  const auto& Width = D.Tokens[R.Local(S.Width) - 1];
  EXPECT_EQ(Width.SpaceToken, 0x1001u);
  EXPECT_EQ(pcd_image::GuidText(D.Guids.at(*Width.SpaceIndex)), "11111111-2222-3333-4455-66778899AABB");
}

TEST(ImageDecode, SkuChangesAreTokenLevel) {
  Sound S;
  S.Db.Sku(7, {{S.Str, AsciiZ("abcd")}, {S.Hii, Le16(7)}});  // Hii keeps its default: no change
  S.Db.SkuList = std::vector<UINT64>{3, 7, 8};                // 8 is listed without a record
  const BuildResult R = Build(S.Db);
  const auto D = Decode(R.Image);
  ASSERT_EQ(D.Skus.size(), 3u);
  ASSERT_EQ(D.Skus[0].Changes.size(), 1u);
  EXPECT_EQ(D.Skus[0].Changes[0].Token, R.Local(S.Width));
  EXPECT_EQ(D.Skus[0].Changes[0].Before, Le32(800));
  EXPECT_EQ(D.Skus[0].Changes[0].After, Le32(1024));
  ASSERT_EQ(D.Skus[1].Changes.size(), 1u);
  EXPECT_EQ(D.Skus[1].Changes[0].After, AsciiZ("abcd"));  // CurSize grew with the value
  EXPECT_TRUE(D.Skus[1].OtherBytes.empty());
  EXPECT_FALSE(D.Skus[2].HasRecord);
  EXPECT_TRUE(D.Skus[2].Changes.empty());
}

TEST(ImageDecode, BytesOutsideTokensAreListed) {
  Sound S;
  S.Db.SkuList = std::vector<UINT64>{9};
  S.Db.RawRecord({.SkuId = 9, .Entries = {0x00000005u | 0xEEu << 24}});  // a producer byte
  const auto D = Decode(Build(S.Db).Image);
  ASSERT_EQ(D.Skus.size(), 1u);
  EXPECT_TRUE(D.Skus[0].Changes.empty());
  EXPECT_EQ(D.Skus[0].OtherBytes, std::vector<UINT32>{5});
}

// Single-byte corruptions of the header and tables: whatever the check
// passes, the decoder can follow without leaving the image.
TEST(ImageDecode, WhatTheCheckPassesDecodes) {
  const Bytes Image = Build(Sound().Db).Image;
  int Refused = 0;
  for (size_t I = 0; I < 200 && I < Image.size(); ++I)
    for (UINT8 Flip : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes Bad = Image;
      Bad[I] ^= Flip;
      if (!pcd_image::HasErrors(pcd_image::CheckImage(Bad))) {
        EXPECT_NO_THROW(Decode(Bad)) << "byte " << I << " ^ " << int(Flip);
      } else {
        EXPECT_THROW(Decode(Bad), std::runtime_error);
        ++Refused;
      }
    }
  EXPECT_GT(Refused, 0);
}

// The database HOB after a boot: the database with its zero tail as the
// services left it (a zero-fill value written, a SKU's delta applied,
// ActiveSku set) and no delta records behind it.
struct BootedHob {
  Sound S;
  TokenId Tail;
  BuildResult R;
  Bytes Hob;  // the HOB's data
  BootedHob() {
    Tail = S.Db.Token({.Name = "Counter", .Datum = DATUM_32, .InZeroFill = true});
    R = Build(S.Db);
    Hob = R.Database();
    const auto& Width = R.Tokens[S.Width], &Counter = R.Tokens[Tail];
    WriteLe32(&Hob[Width.DataOffset], 1024);    // SKU 3's value, as SetSku stores it
    WriteLe32(&Hob[Counter.DataOffset], 0x55);  // a write into the tail
    WriteLe64(&Hob[offsetof(PCD_DB_HEADER, ActiveSku)], 3);
  }
};

TEST(ImageDecode, DatabaseHobShowsTheValuesTheBootLeft) {
  const BootedHob B;
  ASSERT_GT(B.R.ZeroFillSize, 0u);
  // Read as an image, the HOB breaks the rules of one before the boot.
  EXPECT_TRUE(pcd_image::HasErrors(pcd_image::CheckImage(B.Hob)));
  EXPECT_TRUE(pcd_image::CheckImage(B.Hob, pcd_image::ImageForm::DatabaseHob).empty());
  const pcd_image::DecodedImage D = Decode(B.Hob, pcd_image::ImageForm::DatabaseHob);
  EXPECT_EQ(D.Header.ActiveSku, 3u);
  EXPECT_EQ(D.Tokens[B.R.Local(B.S.Width) - 1].Value, Le32(1024));
  EXPECT_EQ(D.Tokens[B.R.Local(B.Tail) - 1].Value, Le32(0x55));  // the tail read, not taken for zeros
  ASSERT_EQ(D.Skus.size(), 1u);
  EXPECT_EQ(D.Skus[0].Id, 3u);
  EXPECT_FALSE(D.Skus[0].HasRecord);
  // A HOB that does not hold the tail it names is refused, not read beyond.
  const Bytes Short(B.Hob.begin(), B.Hob.end() - 1);
  EXPECT_TRUE(pcd_image::HasErrors(pcd_image::CheckImage(Short, pcd_image::ImageForm::DatabaseHob)));
  EXPECT_THROW(Decode(Short, pcd_image::ImageForm::DatabaseHob), std::runtime_error);
}

TEST(ImageDecode, DatabaseHobDataTakesOnlyTheDatabaseHob) {
  const BootedHob B;
  Bytes Hob(24, 0);
  WriteLe16(&Hob[0], 0x0004);
  WriteLe16(&Hob[2], UINT16(24 + B.Hob.size()));
  std::memcpy(&Hob[8], &PCD_DB_HOB_GUID, 16);
  Hob.insert(Hob.end(), B.Hob.begin(), B.Hob.end());
  Hob.resize(Hob.size() + 4, 0xEE);  // bytes behind the HOB, as in a HOB list
  const auto Data = pcd_image::DatabaseHobData(Hob);
  EXPECT_TRUE(Bytes(Data.begin(), Data.end()) == B.Hob);
  auto Damaged = [&](size_t At, UINT8 Value) {
    Bytes D = Hob;
    D[At] = Value;
    return D;
  };
  EXPECT_THROW(pcd_image::DatabaseHobData(Damaged(0, 0x03)), std::runtime_error);   // another HOB type
  EXPECT_THROW(pcd_image::DatabaseHobData(Damaged(8, 0x00)), std::runtime_error);   // another name
  EXPECT_THROW(pcd_image::DatabaseHobData(Damaged(3, 0xFF)), std::runtime_error);   // longer than the bytes
  EXPECT_THROW(pcd_image::DatabaseHobData(Bytes(Hob.begin(), Hob.begin() + 23)), std::runtime_error);
}

}  // namespace
