// What the command-line tools share: one exit-code scheme, the version
// line, and strict number parsing for options.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace emu {

// 0 success, 1 findings or guest failure, 2 usage, 3 bad input, 4 guest fault.
constexpr int kExitSuccess = 0, kExitFindings = 1, kExitUsage = 2, kExitInput = 3, kExitFault = 4;

constexpr char kExitCodeHelp[] = R"(exit status:
  0  success
  1  findings or guest failure (%s)
  2  usage error
  3  bad input: a file refused (the message names it and the offset or line)
  4  guest fault (the report names the module and the offset in its image)
)";

#ifndef PEI_TOOLS_VERSION
#define PEI_TOOLS_VERSION "unknown"
#endif
constexpr char kToolsVersion[] = PEI_TOOLS_VERSION;

// A whole unsigned number, decimal or 0x-hex; no sign, no trailing text,
// nothing that overflows 64 bits.
inline std::optional<uint64_t> ParseCount(const std::string& Text) {
  if (Text.empty() || Text[0] < '0' || Text[0] > '9') return std::nullopt;
  errno = 0;
  char* End = nullptr;
  const unsigned long long V = std::strtoull(Text.c_str(), &End, 0);
  if (errno == ERANGE || *End) return std::nullopt;
  return uint64_t(V);
}

}  // namespace emu
