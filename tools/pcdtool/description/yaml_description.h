// The readable platform description (YAML) turned into a builder description.
// Every error names the file, line and column and, where there is one, the
// token: "platform.yaml:12:12: token 'Gfx.Width': value 70000 does not fit uint16".
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pcd_db_builder/pcd_db_builder.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace pcdtool {

struct SourceMark {
  int Line = 0;    // 1-based
  int Column = 0;  // 1-based
};

class DescriptionError : public std::runtime_error {
 public:
  explicit DescriptionError(const std::string& What) : std::runtime_error(What) {}
};

struct PlatformDescription {
  pcd_db_builder::PcdDbDescription Db;
  std::vector<SourceMark> TokenMarks;    // by TokenId: where the token's entry starts
  std::vector<std::string> TokenLabels;  // by TokenId: "Space.Name" or "Name"
  SourceMark ZeroFillSizeMark;           // options: zero-fill-size; Line 0 when not given
};

// Parses Text; FileName only labels the errors. Target is the processor of
// the module that is to serve the image: a VPD base at or above 4 GiB is
// refused for IA-32, whose module takes its low 32 bits, and kept for X64.
PlatformDescription LoadDescription(const std::string& Text, const std::string& FileName,
                                    pcd_image::Arch Target = pcd_image::Arch::Ia32);

}  // namespace pcdtool
