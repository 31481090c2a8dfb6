// Raised when a description cannot be laid out (a value that does not fit its
// token, an unknown handle, an offset the descriptor cannot hold). The text
// names the token.
#pragma once

#include <stdexcept>
#include <string>

namespace pcd_db_builder {

class BuildError : public std::runtime_error {
 public:
  explicit BuildError(const std::string& What) : std::runtime_error(What) {}
};

}  // namespace pcd_db_builder
