// Platform variables served by the read-only variable PPI, read from a text
// file: one variable a line, "NAME GUID BYTES", bytes as hex pairs; '#'
// starts a comment.
//
//   # name       vendor GUID                            data
//   BootConfig   6E2D9F0A-3B41-4C55-9A77-1D2E3F405162   01 00 2A 00 10 27
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host_pi/guid_text.h"
#include "host_pi/le_bytes.h"

namespace emu {

struct Variable {
  std::u16string Name;
  Guid Vendor{};
  Bytes Data;
};

struct VariableFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws VariableFileError naming the line.
std::vector<Variable> ParseVariableFile(const std::string& Text, const std::string& FileName);

}  // namespace emu
