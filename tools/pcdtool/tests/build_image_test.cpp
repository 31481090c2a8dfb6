// BuildImage: what the layout and the HOB limits refuse comes back as an
// error at the description's line that says what to change.
#include <gtest/gtest.h>

#include <functional>

#include "tools/pcdtool/description/build_image.h"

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

}  // namespace
