// BuildImage: what the layout and the HOB limits refuse comes back as an
// error at the description's line that says what to change.
#include <gtest/gtest.h>

#include <functional>

#include "tools/pcdtool/description/build_image.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {

using pcdtool::BuildImage;
using pcdtool::DescriptionError;
using pcdtool::LoadDescription;

std::string Refusal(const std::string& Yaml) {
  try {
    BuildImage(LoadDescription(Yaml, "b.yaml"), "b.yaml");
  } catch (const DescriptionError& E) {
    return E.what();
  }
  return "(built)";
}

std::string Tokens(size_t Count, const std::function<std::string(size_t)>& Line) {
  std::string S = "options: {names: false}\ntokens:\n";
  for (size_t I = 0; I < Count; ++I) S += Line(I) + "\n";
  return S;
}

TEST(PcdtoolBuildImage, DatabaseTooLargeNamesWhatToChange) {
  const struct {
    const char* Name;
    std::string Yaml;
    const char* Start;  // where the line points
    const char* Fix;
  } Cases[] = {
      {"one large value", "tokens:\n  - {name: A, type: uint8}\n  - {name: Big, type: ptr, max-size: 65500}\n",
       "b.yaml:3:5: token 'Big': the database takes ", "make its max-size or value "},
      {"the zero-fill-size option",
       "options: {zero-fill-size: 65500}\ntokens:\n  - {name: A, type: ptr, max-size: 100}\n",
       "b.yaml:1:27: the database takes ", "lower zero-fill-size to at most "},
      {"many small values",
       Tokens(2047, [](size_t I) { return "  - {name: T" + std::to_string(I) + ", type: ptr, max-size: 30}"; }),
       "b.yaml:", "this token's value crosses the limit: leave out tokens, shorten values, or the names"},
      {"values far beyond what offsets reach",
       Tokens(20, [](size_t I) { return "  - {name: T" + std::to_string(I) + ", type: ptr, max-size: 60000}"; }),
       "b.yaml:3:5: token 'T0': the token values alone take 1200000 bytes", "make values and max-sizes smaller"},
      {"a token too many", Tokens(2048, [](size_t I) { return "  - {name: T" + std::to_string(I) + ", type: uint8}"; }),
       "b.yaml:2050:5: token 'T2047': token 2048 of the description: a database holds at most 2047 tokens", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string E = Refusal(C.Yaml);
    EXPECT_EQ(E.rfind(C.Start, 0), 0u) << E;
    EXPECT_NE(E.find(C.Fix), std::string::npos) << E;
  }
}

// The limit is the foundation's: 65528 bytes of HOB, 24 of them its header.
TEST(PcdtoolBuildImage, DatabaseOf65504BytesIsTheLargest) {
  auto Yaml = [](unsigned Max) {
    return "tokens:\n  - {name: Big, type: ptr, max-size: " + std::to_string(Max) + "}\n";
  };
  const size_t Overhead = BuildImage(LoadDescription(Yaml(100), "b.yaml"), "b.yaml").Image.size() - 100;
  EXPECT_EQ(BuildImage(LoadDescription(Yaml(65504 - Overhead), "b.yaml"), "b.yaml").Image.size(), 65504u);
  EXPECT_NE(
      Refusal(Yaml(65505 - Overhead)).find("65505 bytes (DbLength 65505 + ZeroFillSize 0), 1 more than the 65504"),
      std::string::npos);
}

// The VPD image: each vpd token's value at its offset, a pointer's room
// zero-filled behind its value, the bytes no token takes erased (0xFF).
TEST(PcdtoolBuildImage, VpdImageHoldsTheVpdValues) {
  const std::string Head =
      "vpd-base: 0\n"
      "tokens:\n"
      "  - {name: Serial, type: uint32, storage: vpd, vpd-offset: 2, value: 0x11223344}\n"
      "  - {name: Tag, type: ptr, storage: vpd, vpd-offset: 8, max-size: 4, value: \"ab\"}\n"
      "  - {name: Unset, type: uint16, storage: vpd, vpd-offset: 13}\n";
  const auto Built = BuildImage(LoadDescription(Head, "b.yaml"), "b.yaml");
  EXPECT_EQ(Built.Vpd, (std::vector<UINT8>{0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 'a', 'b', 0, 0, 0xFF, 0, 0}));
  // vpd-size pads with erased bytes, and must hold every value.
  EXPECT_EQ(BuildImage(LoadDescription("options: {vpd-size: 20}\n" + Head, "b.yaml"), "b.yaml").Vpd.size(), 20u);
  EXPECT_EQ(Refusal("options: {vpd-size: 14}\n" + Head).rfind("b.yaml:6:5: token 'Unset': VPD bytes end at offset 15, beyond the VPD area's 14 bytes", 0), 0u);
  EXPECT_EQ(Refusal(Head + "  - {name: Over, type: uint16, storage: vpd, vpd-offset: 5}\n")
                .rfind("b.yaml:6:5: token 'Over': VPD bytes at offset 5 overlap those of token 'Serial' (up to offset 6)", 0),
            0u);
  // Without vpd tokens there is no VPD image.
  EXPECT_TRUE(BuildImage(LoadDescription("tokens:\n  - {name: A, type: uint8}\n", "b.yaml"), "b.yaml").Vpd.empty());
}

// The documented placeholder vpd-base: 0 builds without a warning; a SKU
// whose own base the packer's write would mix with the address is warned
// about; a base of 4 GiB or more described by hand still is.
TEST(PcdtoolBuildImage, PlaceholderVpdBaseWarnsOnlyOfWhatThePackerWouldMix) {
  auto Warnings = [](const std::string& Yaml) {
    std::vector<std::string> Lines;
    for (const auto& P : BuildImage(LoadDescription(Yaml, "b.yaml"), "b.yaml").Warnings)
      Lines.push_back(pcd_image::FormatProblem(P));
    return Lines;
  };
  const std::string Vpd = "tokens:\n  - {name: S, type: uint8, storage: vpd, vpd-offset: 0}\n";
  EXPECT_TRUE(Warnings("vpd-base: 0\n" + Vpd).empty());
  EXPECT_TRUE(Warnings("vpd-base: 0\n" + Vpd + "skus:\n  - {id: 1, values: {VpdBase: 0xFFD1C2B3}}\n").empty());
  const auto Mixed = Warnings("vpd-base: 0\n" + Vpd + "skus:\n  - {id: 1, values: {VpdBase: 0xFFD00000}}\n");
  ASSERT_EQ(Mixed.size(), 1u);
  EXPECT_NE(Mixed[0].find("warning: token 2 (VpdBaseSpace.VpdBase), SKU 1: value at "), std::string::npos) << Mixed[0];
  EXPECT_NE(Mixed[0].find("VPD base 0xffd00000 has 0 in byte(s) 0, 1 of its low half"), std::string::npos) << Mixed[0];
  // A real base: the SKU's bytes that equal it are the address's anyway, so nothing to say.
  EXPECT_TRUE(Warnings("vpd-base: 0xFFD00060\n" + Vpd + "skus:\n  - {id: 1, values: {VpdBase: 0xFFD00000}}\n").empty());
}

}  // namespace
