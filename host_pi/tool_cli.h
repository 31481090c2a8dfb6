// What every command-line tool of the tree shares: one exit-status scheme,
// the block of --help that states it, the --version line, and strict
// number parsing for option values.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace emu {

// 0 success, 1 findings or guest failure, 2 usage, 3 bad input, 4 guest fault.
constexpr int kExitSuccess = 0, kExitFindings = 1, kExitUsage = 2, kExitInput = 3, kExitFault = 4;

// The exit-status block of a tool's --help, the same in every tool; Note
// says what 1 means for this one.
inline std::string ExitStatusHelp(const std::string& Note) {
  return "exit status:\n"
         "  0  success\n"
         "  1  findings or guest failure (" + Note + ")\n"
         "  2  usage error\n"
         "  3  bad input: a file refused (the message names it and the offset or line)\n"
         "  4  guest fault (the report names the module and the offset in its image)\n";
}

// The tools' version: the commit they were built from (tool_version.cpp).
const char* ToolsVersion();

// "TOOL VERSION", what --version prints.
inline std::string VersionLine(const std::string& Tool) { return Tool + " " + ToolsVersion(); }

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
