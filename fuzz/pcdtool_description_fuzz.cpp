// Fuzz target: pcdtool's platform-description parser and build on arbitrary
// text.
//
// Any text either builds or is refused with a DescriptionError whose message
// names the file; nothing else may escape. What builds is an image in which
// pcdtool's own check finds no error.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/pcdtool/description/build_image.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {
constexpr const char* kTargetName = "pcdtool_description_fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  pcdtool::BuiltImage B;
  try {
    B = pcdtool::BuildImage(pcdtool::LoadDescription(Text, "fuzz.yaml"), "fuzz.yaml");
  } catch (const pcdtool::DescriptionError& E) {
    FUZZ_CHECK(std::string(E.what()).rfind("fuzz.yaml", 0) == 0, "an error that does not name the file");
    return 0;
  } catch (const std::exception& E) {
    fuzz::Fail(kTargetName, (std::string("an exception that is not a DescriptionError: ") + E.what()).c_str());
  }
  FUZZ_CHECK(!pcd_image::HasErrors(pcd_image::CheckImage(B.Image)), "a built image the check refuses");
  return 0;
}
