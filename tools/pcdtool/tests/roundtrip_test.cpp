// build -> dump round trip: the JSON dump of a built description gives back
// every token and every SKU value of the description.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tools/pcdtool/description/yaml_description.h"
#include "tools/pcdtool/dump/dump.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {

using nlohmann::json;
using namespace pcd_db_builder;

// A file that cannot be opened inserts no characters, so the result is then an empty text, not an
// exception.
std::string ReadExample() {
  std::ifstream F(PCDTOOL_EXAMPLE);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

// Writes lower-case digits without leading zeros, so 2 gives "0x2". The dump is compared as text,
// so case and padding count.
std::string HexText(UINT64 V) {
  std::ostringstream S;
  S << "0x" << std::hex << V;
  return S.str();
}

// What the dump must show for a value described as V: 64-bit values as hex
// texts, so that no JSON reader rounds them.
json Expected(const TokenSpec& T, const Bytes& V) {
  // The bytes of a ptr value become a JSON array of numbers, in order.
  if (T.Datum == DATUM_PTR) return json(V);
  UINT64 N = 0;
  // The lowest byte comes first: {0x20, 0x03} gives 0x20 | 0x300 = 800. The widening to 64 bits
  // must come before the shift, which reaches 56 for the last byte of an eight-byte value.
  for (size_t I = 0; I < V.size(); ++I) N |= UINT64(V[I]) << (8 * I);
  if (T.Datum == DATUM_64) return json(HexText(N));
  return T.Boolean ? json(N == 1) : json(N);
}

// Every number in the document is one a double holds exactly.
void ExpectNoNumberAbove2To53(const json& J) {
  // Texts, booleans and nulls take neither branch, so a large value passes when it is written as a
  // hex text.
  if (J.is_number()) {
    EXPECT_LE(J.get<double>(), 9007199254740992.0) << J.dump();
  } else if (J.is_structured()) {
    // Iterating over a JSON object visits its values, so one loop serves arrays and objects.
    for (const json& E : J) ExpectNoNumberAbove2To53(E);
  }
}

// Boolean is asked first because the switch sees the datum alone and would name a bool by an
// integer type.
const char* TypeOf(const TokenSpec& T) {
  if (T.Boolean) return "bool";
  switch (T.Datum) {
    case DATUM_PTR: return "ptr";
    case DATUM_8: return "uint8";
    case DATUM_16: return "uint16";
    case DATUM_32: return "uint32";
    default: return "uint64";
  }
}

// The last name is the fallback: any storage other than the four compared here counts as
// "hii-string", so a new kind needs its own branch.
const char* StorageOf(UINT32 S) {
  return S == STORAGE_DATA ? "data" : S == STORAGE_STRING ? "string" : S == STORAGE_VPD ? "vpd"
                                    : S == STORAGE_HII    ? "hii"
                                                          : "hii-string";
}

// Checks the round trip of one description; returns the dump for further checks.
json ExpectRoundTrip(const std::string& Yaml) {
  // The checks below use EXPECT throughout, because a gtest ASSERT returns without a value and
  // does not compile in a function that returns json.
  const pcdtool::PlatformDescription D = pcdtool::LoadDescription(Yaml, "x.yaml");
  const BuildResult R = Build(D.Db);
  EXPECT_TRUE(pcd_image::CheckImage(R.Image).empty());
  // Text that is not valid JSON throws here and fails the calling test.
  const json J = json::parse(pcdtool::DumpJson(pcd_image::Decode(R.Image)));
  ExpectNoNumberAbove2To53(J);
  EXPECT_EQ(J["tokens"].size(), D.Db.Tokens.size());
  for (TokenId T = 0; T < D.Db.Tokens.size(); ++T) {
    const TokenSpec& S = D.Db.Tokens[T];
    SCOPED_TRACE(D.TokenLabels[T]);
    // The dump is indexed by local token number, which starts at 1, and not by the position T in
    // the description. Local number 1 is therefore element 0, and at() throws when the dump is too
    // short.
    const json& Jt = J["tokens"].at(R.Local(T) - 1);
    EXPECT_EQ(Jt["number"], R.Local(T));
    if (D.Db.Names) {
      EXPECT_EQ(Jt["name"], S.Name);
      // A token with a Space index takes its space name from the Spaces table; any other token
      // carries the name itself.
      EXPECT_EQ(Jt["space"], S.Space ? D.Db.Spaces[*S.Space].Name : S.SpaceName);
    }
    EXPECT_EQ(Jt["type"], TypeOf(S));
    EXPECT_EQ(Jt["storage"], StorageOf(S.Storage));
    if (S.Space) {
      EXPECT_EQ(Jt["spaceToken"], S.SpaceToken);
      EXPECT_EQ(Jt["spaceGuid"], pcd_image::GuidText(D.Db.Spaces[*S.Space].Guid));
    } else {
      EXPECT_TRUE(Jt["spaceToken"].is_null());
    }
    if (S.Datum == DATUM_PTR) {
      // A MaxSize of 0 means that none was given, and the size of the value then counts. HiiPtr
      // below has two bytes and max-size 5, so 5 is expected.
      EXPECT_EQ(Jt["maxSize"], S.MaxSize ? S.MaxSize : S.Value.size());
    }
    if (S.Storage == STORAGE_VPD) {
      EXPECT_EQ(Jt["vpdOffset"], S.VpdOffset);
      EXPECT_TRUE(Jt["value"].is_null());
    } else {
      // An empty value with a nonzero Datum stands for that many zero bytes, so Datum doubles as
      // the width here.
      EXPECT_EQ(Jt["value"], Expected(S, S.Value.empty() && S.Datum ? Bytes(S.Datum, 0) : S.Value));
    }
    if (S.Storage == STORAGE_HII || S.Storage == STORAGE_HII_STRING) {
      // The name is narrowed unit by unit, which gives the right text for ASCII variable names
      // only.
      EXPECT_EQ(Jt["hii"]["variable"], std::string(S.Hii.Name.begin(), S.Hii.Name.end()));
      EXPECT_EQ(Jt["hii"]["guid"], pcd_image::GuidText(S.Hii.Guid));
      EXPECT_EQ(Jt["hii"]["offset"], S.Hii.VarOffset);
    } else {
      EXPECT_TRUE(Jt["hii"].is_null());
    }
  }
  EXPECT_EQ(J["skus"].size(), D.Db.Records.size());
  // The size check above does not stop the function, so the loop is bounded by the dump's size as
  // well.
  for (size_t I = 0; I < D.Db.Records.size() && I < J["skus"].size(); ++I) {
    const DeltaRecordSpec& Rec = D.Db.Records[I];
    const json& Js = J["skus"][I];
    SCOPED_TRACE("sku " + std::to_string(Rec.SkuId));
    EXPECT_EQ(Js["id"], HexText(Rec.SkuId));
    EXPECT_TRUE(Js["hasRecord"].get<bool>());
    EXPECT_TRUE(Js["otherBytes"].empty());
    // Collects the local numbers of the tokens that really change. A set counts a token once even
    // if the record lists it twice.
    std::set<UINT32> Changed;
    for (const SkuValue& V : Rec.Values) {
      const TokenSpec& S = D.Db.Tokens[V.Token];
      // The default is widened to zero bytes by the same rule as above; otherwise a SKU value of
      // zeros would wrongly count as a change.
      const Bytes Base = S.Value.empty() && S.Datum ? Bytes(S.Datum, 0) : S.Value;
      if (V.Value == Base) continue;  // a SKU value equal to the default changes nothing
      Changed.insert(R.Local(V.Token));
      bool Found = false;
      // The change is looked up by token number, so the test does not depend on the order of the
      // dump's list.
      for (const json& C : Js["changes"])
        if (C["number"] == R.Local(V.Token)) {
          Found = true;
          EXPECT_EQ(C["after"], Expected(S, V.Value));
          EXPECT_EQ(C["before"], Expected(S, Base));
        }
      EXPECT_TRUE(Found) << D.TokenLabels[V.Token];
    }
    // The loop above proves that each expected change is listed; equal counts prove that the dump
    // lists no others.
    EXPECT_EQ(Js["changes"].size(), Changed.size());
  }
  return J;
}

TEST(PcdtoolRoundTrip, ExamplePlatformComesBackAsDescribed) {
  const json J = ExpectRoundTrip(ReadExample());
  // Spot checks against the example's own text.
  bool Width = false;
  // Width stays false when the change is missing, so the check below fails for an absent entry as
  // well as for a wrong value.
  for (const json& C : J["skus"][0]["changes"])
    if (C["name"] == "Video.Width") Width = C["after"] == 1024 && C["before"] == 800;
  EXPECT_TRUE(Width);
  EXPECT_EQ(J["skus"][1]["id"], "0x2");
}

// jq and JavaScript read JSON numbers as doubles: 0xfedcba9876543210 would
// come back as 18364758544493064000. The dump writes such values as texts.
TEST(PcdtoolJsonDump, SixtyFourBitValuesKeepEveryDigit) {
  // Both values lie above 2^53 and would be rounded as doubles: 0x8000000000000001 would lose its
  // final 1.
  const pcdtool::PlatformDescription D = pcdtool::LoadDescription(
      "tokens:\n  - {name: Big, type: uint64, value: 0xFEDCBA9876543210}\n"
      "skus:\n  - id: 0xFFFFFFFF\n    values: {Big: 0x8000000000000001}\n",
      "x.yaml");
  const std::string Text = pcdtool::DumpJson(pcd_image::Decode(Build(D.Db).Image));
  // The raw text is searched, not the parsed document, so the quotes around the value and the
  // space after the colon are part of what is tested.
  EXPECT_NE(Text.find(R"("value": "0xfedcba9876543210")"), std::string::npos) << Text;
  EXPECT_NE(Text.find(R"("after": "0x8000000000000001")"), std::string::npos) << Text;
  EXPECT_NE(Text.find(R"("id": "0xffffffff")"), std::string::npos) << Text;
  ExpectNoNumberAbove2To53(json::parse(Text));
}

TEST(PcdtoolRoundTrip, EveryKindWithoutNames) {
  // Two SKU values repeat their defaults, B8 with 0xFE and ExStr with the empty text, so no change
  // may be listed for them. HiiPtr grows from two bytes to its full five. With names off,
  // ExpectRoundTrip skips the name and space comparisons.
  ExpectRoundTrip(R"(
options: {names: false, zero-fill-size: 32}
spaces:
  - {name: S, guid: 00000001-0002-0003-0405-060708090A0B}
vpd-base: 0xFEE00000
tokens:
  - {name: B8, type: uint8, value: 0xFE}
  - {name: Z64, type: uint64, zero-fill: true}
  - {name: HiiPtr, type: ptr, storage: hii, max-size: 5, value: [9, 8], hii: {variable: V, guid: S, offset: 3}}
  - {name: HiiZero, type: uint32, storage: hii, zero-fill: true, hii: {variable: W, guid: S}}
  - {name: Vpd8, type: uint8, storage: vpd, vpd-offset: 0x21}
  - {name: Ex64, space: S, number: 0xFFFFFFFF, type: uint64, value: 0xFFFFFFFFFFFFFFFF}
  - {name: ExStr, space: S, number: 2, type: ptr, storage: string, value: ""}
skus:
  - id: 0xFFFFFFFF
    values: {B8: 0xFE, Z64: 5, HiiPtr: [1, 2, 3, 4, 5], HiiZero: 0x01000000, Ex64: 0, ExStr: ""}
)");
}

// The check refuses such names, but the dump takes any decoded bytes: each
// byte outside ASCII becomes \u00XX, the same every time.
TEST(PcdtoolJsonDump, NameBytesOutsideUtf8AreEscaped) {
  PcdDbDescription Db;
  Db.Token({.Name = "N", .SpaceName = "S", .Datum = DATUM_8, .Storage = STORAGE_HII, .Hii = {u"V", {}, 0}});
  // The names are altered after decoding, so neither the builder nor CheckImage ever sees them.
  pcd_image::DecodedImage D = pcd_image::Decode(Build(Db).Image);
  ASSERT_EQ(D.Tokens.size(), 1u);
  D.Tokens[0].Name = "A\x95\xff";
  D.Tokens[0].SpaceName = "\xc3";
  // Holds two cases: 0xE9 is a valid character and is escaped as it is, while 0xD800 is half of a
  // surrogate pair with no partner and becomes U+FFFD.
  D.Tokens[0].HiiName = u"V\xe9\xd800";
  std::string Text;
  ASSERT_NO_THROW(Text = pcdtool::DumpJson(D));
  EXPECT_NE(Text.find(R"("name": "A\u0095\u00ff")"), std::string::npos) << Text;
  EXPECT_NE(Text.find(R"("space": "\u00c3")"), std::string::npos) << Text;
  EXPECT_NE(Text.find(R"("variable": "V\u00e9\ufffd")"), std::string::npos) << Text;
  // Parsing gives back the code points U+0095 and U+00FF, not the two single bytes that were put
  // in.
  EXPECT_EQ(json::parse(Text)["tokens"][0]["name"], "A\u0095\u00ff");
  EXPECT_EQ(pcdtool::DumpJson(D), Text);
}

}  // namespace
