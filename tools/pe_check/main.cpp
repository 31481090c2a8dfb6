// pe_check IMAGE...: one line per problem; exit 0 clean, 1 problems, 2 unreadable.
#include <iostream>
#include <string>
#include <vector>

#include "tools/pe_check/pe_check.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pe_check IMAGE...\n";
    return 2;
  }
  const std::vector<std::string> Paths(argv + 1, argv + argc);
  return pe_check::Run(Paths, std::cerr);
}
