// pe_check IMAGE...: one line per problem on standard error.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/pe_check/pe_check.h"

namespace {

// Turns the command line into a list of paths and one machine choice, then gives both to
// pe_check::Run, whose result is the exit status. Arguments are handled left to right, so help,
// version or a bad option ends the run before an image is opened. Checking starts after the loop,
// so --machine also governs paths named before it.
const char kHelp[] = R"(usage: pe_check IMAGE...

Checks PEI module images, PE32, PE32+ or TE, for the rules of a module that
runs in place from flash, and prints one line per problem ("IMAGE: problem"):
  - a sound structure: every header, section and relocation block inside
    the file and the image, as the emulator's loader requires; relocations
    of the image's address width only (HIGHLOW in PE32, DIR64 in PE32+)
  - machine i386 in a PE32 image or x64 in a PE32+ one (the TE header's
    machine for TE), an EFI driver subsystem (11 or 12), no import
    directory, base relocations present, the entry point inside the image
  - no writable section with content; SizeOfImage a multiple of
    SectionAlignment
  - shipped-image rules: time stamp 0, and a CodeView record (when present)
    that names the symbol file by file name only, with time stamp 0

options:
  --machine M    the machine the images must be for: i386 or x64 (without
                 it, either, as each image names)
  -h, --help     this text
  --version      the tools' version (the commit they were built from)


)";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Paths;
  std::uint16_t Machine = PE_MACHINE_EITHER;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    if (A == "--machine") {
      const std::string M = I + 1 < argc ? argv[++I] : "";
      if (M == "i386") {
        Machine = IMAGE_FILE_MACHINE_I386;
      } else if (M == "x64") {
        Machine = IMAGE_FILE_MACHINE_X64;
      } else {
        std::cerr << "pe_check: --machine needs i386 or x64, not '" << M << "' (see pe_check --help)\n";
        return emu::kExitUsage;
      }
      continue;
    }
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
    // A lone "-" passes this test and is kept as an ordinary path.
    if (A.size() > 1 && A[0] == '-') {
      std::cerr << "pe_check: unknown option " << A << " (see pe_check --help)\n";
      return emu::kExitUsage;
    }
    Paths.push_back(A);
  }
  // Run returns success for an empty list, so a command such as "pe_check --machine x64" must be
  // stopped here.
  if (Paths.empty()) {
    std::cerr << "usage: pe_check IMAGE... (see pe_check --help)\n";
    return emu::kExitUsage;
  }
  return pe_check::Run(Paths, std::cerr, Machine);
}
