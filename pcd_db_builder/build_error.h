// Raised when a description cannot be laid out (a value that does not fit its
// token, an unknown handle, an offset the descriptor cannot hold). The text
// names the token.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace pcd_db_builder {

class BuildError : public std::runtime_error {
 public:
  explicit BuildError(const std::string& What, std::optional<size_t> Token = std::nullopt)
      : std::runtime_error(What), Token(Token) {}
  // The TokenId the error is about, when it is about one (tools map it back
  // to where the token was described).
  std::optional<size_t> Token;
};

}  // namespace pcd_db_builder
