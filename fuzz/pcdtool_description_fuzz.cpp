// Fuzz target: pcdtool's platform-description parser on arbitrary text.
//
// Any text either loads or is refused with a DescriptionError whose message
// names the file; nothing else may escape. A description that loads and that
// the builder lays out must give an image that pcdtool's own check passes.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/fuzz_input.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "tools/pcdtool/description/yaml_description.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {
constexpr const char* kTargetName = "pcdtool_description_fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  pcdtool::PlatformDescription P;
  try {
    P = pcdtool::LoadDescription(Text, "fuzz.yaml");
  } catch (const pcdtool::DescriptionError& E) {
    FUZZ_CHECK(std::string(E.what()).rfind("fuzz.yaml", 0) == 0, "an error that does not name the file");
    return 0;
  } catch (const std::exception& E) {
    fuzz::Fail(kTargetName, (std::string("an exception that is not a DescriptionError: ") + E.what()).c_str());
  }
  pcd_db_builder::BuildResult R;
  try {
    R = pcd_db_builder::Build(P.Db);
  } catch (const pcd_db_builder::BuildError&) {
    return 0;
  }
  FUZZ_CHECK(pcd_image::CheckImage(R.Image).empty(), "a loaded description built an image the check refuses");
  return 0;
}
