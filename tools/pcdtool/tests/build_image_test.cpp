// BuildImage: what the layout and the HOB limits refuse comes back as an
// error at the description's line that says what to change.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tools/pcdtool/description/build_image.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/pcd_image_decode.h"

namespace {

using pcdtool::BuildImage;
using pcdtool::DescriptionError;
using pcdtool::LoadDescription;

// The answer for an image that was built cannot start with "b.yaml:", so a missing refusal fails
// the comparison. Exceptions of other types are not caught and fail the test.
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

// Small values cross the limit through what surrounds them: 2047 tokens of 30 bytes are 61410
// bytes, under 65504, but a 4-byte descriptor for each adds 8188 and gives 69598.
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
    // An empty Fix is found at 0, so that case rests on Start alone.
    EXPECT_NE(E.find(C.Fix), std::string::npos) << E;
  }
}

// The limit is the foundation's: 65528 bytes of HOB, 24 of them its header.
TEST(PcdtoolBuildImage, DatabaseOf65504BytesIsTheLargest) {
  auto Yaml = [](unsigned Max) {
    return "tokens:\n  - {name: Big, type: ptr, max-size: " + std::to_string(Max) + "}\n";
  };
  // Everything but the value bytes, measured on a small build. It carries over to the large builds
  // only while it does not vary with max-size; 65504 - Overhead then lands exactly on the limit,
  // and one byte more is refused.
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

// The processor the image is built for: a VPD base at or above 4 GiB is
// kept for X64, whose module takes it whole, and refused for IA-32 in one
// line naming the description's line, the value and why; one database of
// 1024 tokens is too many for the X64 module's notification table.
TEST(PcdtoolBuildImage, EachProcessorsModuleDecidesWhatBuilds) {
  using pcd_image::Arch;
  const std::string Vpd = "tokens:\n  - {name: S, type: uint8, storage: vpd, vpd-offset: 0}\n";
  const std::string HighToken =
      "spaces:\n  - {name: VpdBaseSpace, guid: A1AFF049-FDEB-442A-B320-13AB4CB72BBC}\n"
      "tokens:\n  - {name: Base, space: VpdBaseSpace, number: 0x30006, type: uint64, value: 0x1FFFC0060}\n";
  const struct {
    const char* Name;
    std::string Yaml;
    UINT64 Base;           // the VPD base the X64 image holds (0: no VPD base)
    UINT64 SkuBase;        // and under SKU 1 (0: no SKU)
    std::string Ia32;      // the start of the IA-32 refusal ("" builds)
    std::string X64;       // the start of the X64 refusal ("" builds)
  } Cases[] = {
      {"vpd-base below 4 GiB", "vpd-base: 0xFFFC0060\n" + Vpd, 0xFFFC0060, 0, "", ""},
      {"vpd-base of 4 GiB", "vpd-base: 0x100000000\n" + Vpd, 0x100000000ull, 0,
       "b.yaml:1:11: vpd-base 0x100000000 is at or above 4 GiB: the IA-32 module takes the low 32 bits", ""},
      {"vpd-base near the top of the 64-bit space", "vpd-base: 0xFFFFFFFF00000060\n" + Vpd, 0xFFFFFFFF00000060ull, 0,
       "b.yaml:1:11: vpd-base 0xFFFFFFFF00000060 is at or above 4 GiB", ""},
      {"VPD base token described above 4 GiB", HighToken, 0x1FFFC0060ull, 0,
       "b.yaml:4:77: token 'VpdBaseSpace.Base': value 0x1FFFC0060 is at or above 4 GiB", ""},
      {"a SKU moving the VPD base above 4 GiB",
       "vpd-base: 0x1000\n" + Vpd + "skus:\n  - id: 1\n    values: {VpdBase: 0x100001000}\n", 0x1000, 0x100001000ull,
       "b.yaml:6:23: token 'VpdBaseSpace.VpdBase': value 0x100001000 is at or above 4 GiB", ""},
      {"1023 tokens", Tokens(1023, [](size_t I) { return "  - {name: T" + std::to_string(I) + ", type: uint8}"; }), 0, 0, "", ""},
      {"1024 tokens", Tokens(1024, [](size_t I) { return "  - {name: T" + std::to_string(I) + ", type: uint8}"; }), 0, 0, "",
       "b.yaml: the image built from the description fails the X64 module's check: header: TokenCount at 0x44: "
       "set-notification HOB of 65560 bytes"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const Arch A : {Arch::Ia32, Arch::X64}) {
      SCOPED_TRACE(pcd_image::ArchName(A));
      const std::string& Refused = A == Arch::X64 ? C.X64 : C.Ia32;
      try {
        const auto Built = BuildImage(LoadDescription(C.Yaml, "b.yaml", A), "b.yaml", A);
        EXPECT_EQ(Refused, "") << "built";
        EXPECT_TRUE(pcd_image::CheckImage(Built.Image, pcd_image::ImageForm::RawSection, A).empty());
        if (!C.Base) continue;
        // The base token is the last of the ex map's space tokens: found by its number.
        const auto D = pcd_image::Decode(Built.Image, pcd_image::ImageForm::RawSection, A);
        std::optional<UINT64> Base;
        for (const auto& T : D.Tokens)
          if (T.SpaceToken == 0x30006u) Base = pcd_image::FixedValue(T.Value);
        EXPECT_EQ(Base, C.Base);
        if (C.SkuBase) {
          ASSERT_EQ(D.Skus.size(), 1u);
          ASSERT_EQ(D.Skus[0].Changes.size(), 1u);
          EXPECT_EQ(pcd_image::FixedValue(D.Skus[0].Changes[0].After), C.SkuBase);
        }
      } catch (const DescriptionError& E) {
        EXPECT_NE(Refused, "") << E.what();
        EXPECT_EQ(std::string(E.what()).rfind(Refused, 0), 0u) << E.what();
        EXPECT_EQ(std::string(E.what()).find('\n'), std::string::npos) << "one line";
      }
    }
  }
}

}  // namespace
