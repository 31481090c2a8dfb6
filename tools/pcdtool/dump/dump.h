// The dump of a decoded image: a text for people and a JSON document whose
// keys and order are stable for scripts.
#pragma once

#include <string>

#include "tools/pcdtool/image_check/pcd_image_decode.h"

namespace pcdtool {

std::string DumpText(const pcd_image::DecodedImage& Image);
std::string DumpJson(const pcd_image::DecodedImage& Image);
// The layout of the image (or HOB) as an SVG picture, to scale; Title heads it.
std::string DumpSvg(const pcd_image::DecodedImage& Image, const std::string& Title);

}  // namespace pcdtool
