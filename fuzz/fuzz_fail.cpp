/*
 * Writes the failing target and property to stderr, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

namespace fuzz {

void Fail(const char* Target, const char* What) {
  std::fprintf(stderr, "%s: property violated: %s\n", Target, What);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
