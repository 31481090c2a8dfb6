// pe_check IMAGE...: one line per problem on standard error.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/pe_check/pe_check.h"

namespace {

const char kHelp[] = R"(usage: pe_check IMAGE...

Checks PEI module images, PE32 or TE, for the rules of a module that runs in
place from flash, and prints one line per problem ("IMAGE: problem"):
  - a sound structure: every header, section and relocation block inside
    the file and the image, as the emulator's loader requires
  - machine i386, an EFI driver subsystem (11 or 12), no import directory,
    base relocations present, the entry point inside the image
  - no writable section with content; SizeOfImage a multiple of
    SectionAlignment
  - shipped-image rules: time stamp 0, and a CodeView record (when present)
    that names the symbol file by file name only, with time stamp 0

options:
  -h, --help     this text
  --version      the tools' version (the commit they were built from)


)";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Paths;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    if (A == "-h" || A == "--help") {
      std::cout << kHelp << emu::ExitStatusHelp("problems found in an image");
      return emu::kExitSuccess;
    }
    if (A == "--version") {
      std::cout << emu::VersionLine("pe_check") << "\n";
      return emu::kExitSuccess;
    }
    if (A == "--") {
      Paths.insert(Paths.end(), argv + I + 1, argv + argc);
      break;
    }
    if (A.size() > 1 && A[0] == '-') {
      std::cerr << "pe_check: unknown option " << A << " (see pe_check --help)\n";
      return emu::kExitUsage;
    }
    Paths.push_back(A);
  }
  if (Paths.empty()) {
    std::cerr << "usage: pe_check IMAGE... (see pe_check --help)\n";
    return emu::kExitUsage;
  }
  return pe_check::Run(Paths, std::cerr);
}
