// Validation of a database image against every rule the PCD module relies on
// but does not test itself. Works on untrusted bytes: nothing is read outside
// the span, and every walk is bounded, so it can run on any input.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pi/base.h"

namespace pcd_image {

struct Problem {
  UINT32 Token = 0;       // local token number; 0 when the problem is not a token's
  std::string TokenName;  // "Space.Name" when the image carries usable names
  std::string Where;      // the structure: "header", "ex map entry 2", "SKU record at 0x1e8"
  std::string Field;      // the field, by its format name
  UINT64 Offset = 0;      // image offset of the field
  std::string Message;
};

// One line: "token 3 (Gfx.Width): TokenDescriptor at 0x5a: ...".
std::string FormatProblem(const Problem& P);

// Every problem found in a RAW-section image (database, then delta records).
std::vector<Problem> CheckImage(std::span<const UINT8> Image);

}  // namespace pcd_image
