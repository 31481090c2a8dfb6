// A loaded description built into its RAW-section image, with every refusal
// of the layout, of the HOB limits and of the image checks turned into a
// DescriptionError that names the description's file, line and column and
// says what to change. The placeholder VPD base 0 (the packer writes the
// real one) draws no warning; a SKU value of the base that the packer's
// write would mix with the address does.
#pragma once

#include <string>
#include <vector>

#include "tools/pcdtool/description/yaml_description.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace pcdtool {

struct BuiltImage {
  std::vector<UINT8> Image;
  std::vector<UINT8> Vpd;  // the VPD area's bytes from the vpd tokens' values (empty without vpd tokens)
  std::vector<pcd_image::Problem> Warnings;  // what the check finds suspect in the image
};

// Target: the processor of the module that is to serve the image, whose
// rules the image is checked by (build refuses what that module refuses).
BuiltImage BuildImage(const PlatformDescription& D, const std::string& FileName,
                      pcd_image::Arch Target = pcd_image::Arch::Ia32);

}  // namespace pcdtool
