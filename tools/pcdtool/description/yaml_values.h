// Internal: scalar forms of the description (integers, GUIDs, token values),
// each turned into bytes or refused with a DescriptionError at the node.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "pcd_db_builder/pcd_db_builder.h"

namespace pcdtool::detail {

struct Source {
  std::string File;
  [[noreturn]] void Fail(const YAML::Node& At, const std::string& Token, const std::string& Message) const;
  [[noreturn]] void Fail(const YAML::Mark& At, const std::string& Token, const std::string& Message) const;
};

// Refuses keys of Map outside Allowed (a misspelt key would otherwise be
// ignored), naming them; What names the mapping in messages.
void OnlyKeys(const Source& S, const YAML::Node& Map, std::initializer_list<const char*> Allowed,
              const std::string& Token, const char* What);

// Decimal or 0x-prefixed hexadecimal, at most Max.
UINT64 ReadUnsigned(const Source& S, const YAML::Node& N, UINT64 Max, const std::string& Token, const char* What);
bool ReadBool(const Source& S, const YAML::Node& N, const std::string& Token, const char* What);
std::string ReadString(const Source& S, const YAML::Node& N, const std::string& Token, const char* What);
// A token or space name: a non-empty text of printable ASCII (0x20 to 0x7e),
// as the module composes and hands out names.
std::string ReadName(const Source& S, const YAML::Node& N, const std::string& Token, const char* What);
// Registry form: 8-4-4-4-12 hexadecimal digits.
EFI_GUID ReadGuid(const Source& S, const YAML::Node& N, const std::string& Token);

// A token value: an integer (or true/false) for the fixed types; for pointer
// tokens a string (ASCII with its NUL), a list of bytes, or {utf16: text}.
pcd_db_builder::Bytes ReadValue(const Source& S, const YAML::Node& N, UINT32 Datum, bool Boolean,
                                const std::string& Token);

}  // namespace pcdtool::detail
