// The text forms that the checks' lines, the decoder's refusals and the dumps
// share, so that a value reads the same wherever it is printed.
#pragma once

#include <string>

#include "pi/guid.h"

namespace pcd_image {

std::string Hex(UINT64 V);                // "0x1bb": lower case, no padding
std::string GuidText(const EFI_GUID& G);  // registry form, upper case

}  // namespace pcd_image
