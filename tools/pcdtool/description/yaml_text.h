// Internal: what the YAML library would take in silence but a description
// must not hold, checked on the text as written: bytes that are no YAML text
// (a NUL, say, where the library would stop reading), a key given twice in
// one mapping (the library keeps the first), and a second document (the
// library reads the first only). Each refusal is a DescriptionError at the
// line and column of the offending byte, key or document.
#pragma once

#include <string>

#include "tools/pcdtool/description/yaml_values.h"

namespace pcdtool::detail {

void CheckYamlText(const Source& S, const std::string& Text);

}  // namespace pcdtool::detail
