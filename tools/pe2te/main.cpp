// pe2te PE-IMAGE TE-IMAGE: writes the terse form of a PEI module image.
#include <cstdio>
#include <cstring>

#include "host_fv/pe32_image.h"
#include "host_pi/file_io.h"
#include "host_pi/tool_cli.h"

using namespace emu;

namespace {

// Converts one image wholly in memory: the input is read, ConvertToTe builds the terse bytes, and
// the output path is handed to WriteFileBytes only after both have succeeded. A refused image
// therefore never reaches the write step. Failures go to standard error, and the exit status tells
// a usage error from a bad file.
const char kHelp[] = R"(usage: pe2te PE-IMAGE TE-IMAGE

Writes the TE form of a PE32 (i386) or PE32+ (x64) PEI module image: the
DOS, COFF and optional headers are replaced by the 40-byte TE header, which
keeps the machine; the section table, every section's bytes and the RVAs
stay as they are, so the code is unchanged. The image is checked as a
loader for its machine checks it, before and after. Refused: an image
already terse, a machine other than i386 and x64 or an optional header that
does not suit it, an image without base relocations (a TE image is rebased
where it is placed), and relocation or debug data, relocation targets or an
entry point that lie outside the sections. fvpack --te converts while
packing.

options:
  -h, --help   this text
  --version    the tools' version (the commit they were built from)

)";

}  // namespace

int main(int Argc, char** Argv) {
  // Recognized only as the sole argument: "pe2te --help x" has Argc 3 and ends in the usage error
  // below.
  if (Argc == 2 && (std::strcmp(Argv[1], "-h") == 0 || std::strcmp(Argv[1], "--help") == 0)) {
    std::fputs(kHelp, stdout);
    std::fputs(ExitStatusHelp("not used by pe2te").c_str(), stdout);
    return kExitSuccess;
  }
  if (Argc == 2 && std::strcmp(Argv[1], "--version") == 0) {
    std::printf("%s\n", VersionLine("pe2te").c_str());
    return kExitSuccess;
  }
  // Argc is tested first, so both arguments exist when their first characters are read. A path
  // that begins with '-' must be written as "./-name".
  if (Argc != 3 || Argv[1][0] == '-' || Argv[2][0] == '-') {
    std::fputs("usage: pe2te PE-IMAGE TE-IMAGE (see pe2te --help)\n", stderr);
    return kExitUsage;
  }
  emu::Bytes Pe, Te;
  try {
    Pe = ReadFileBytes(Argv[1], PE_IMAGE_SIZE_LIMIT, "an image (64 MiB)");
    Te = emu::ConvertToTe(Pe);
  } catch (const emu::PeError& E) {
    // PeError's text lacks the file name, so it is added here; FileError's text already carries
    // its path.
    std::fprintf(stderr, "pe2te: %s: %s\n", Argv[1], E.what());
    return kExitInput;
  } catch (const emu::FileError& E) {
    std::fprintf(stderr, "pe2te: %s\n", E.what());
    return kExitInput;
  }
  try {
    emu::WriteFileBytes(Argv[2], Te);
  } catch (const emu::FileError& E) {
    std::fprintf(stderr, "pe2te: %s\n", E.what());
    return kExitInput;
  }
  // The subtraction is unsigned and relies on Te being no larger than Pe.
  std::printf("pe2te: %s, %zu bytes (%zu fewer than %s)\n", Argv[2], Te.size(), Pe.size() - Te.size(), Argv[1]);
  return kExitSuccess;
}
