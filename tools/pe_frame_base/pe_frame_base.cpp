// pe_frame_base SYMBOL_FILE: gives every function of a symbol file whose
// frame base is ESP its call frame address as frame base instead, and the
// parameters that lie in their incoming stack slots those slots for the
// whole function (rewrite.h), so that a debugger finds stack slots in every
// frame. The link step (cmake/pe_link.sh) runs it on each symbol file; the
// shipped image is not touched.
//
// Exit 0 done (or nothing to do: a file whose information is of a kind the
// rewrite does not handle is left as it is, with a note), 2 usage, 3 a file
// that cannot be read or information that cannot be read. -v prints what
// was rewritten.
#include <cstdio>
#include <cstring>

#include "host_pi/file_io.h"
#include "tools/pe_frame_base/pe_sections.h"
#include "tools/pe_frame_base/rewrite.h"

int main(int Argc, char** Argv) {
  const bool Verbose = Argc == 3 && std::strcmp(Argv[1], "-v") == 0;
  if (Argc != 2 && !Verbose) {
    std::fputs("usage: pe_frame_base [-v] SYMBOL_FILE\n", stderr);
    return 2;
  }
  const char* Path = Argv[Argc - 1];
  using namespace frame_base;
  try {
    const SymbolFile File(emu::ReadFileBytes(Path, PE_IMAGE_SIZE_LIMIT, "a symbol file"));
    const SymbolFileDwarf In = DwarfOf(File);
    if (In.Info.empty() || In.Frame.empty() || In.Code.empty()) {
      std::fprintf(stderr, "pe_frame_base: %s: no %s; left as it is\n", Path,
                   In.Info.empty() ? "debugging information" : In.Frame.empty() ? "call-frame information" : "code");
      return 0;
    }
    const RewrittenDwarf Out = RewriteFrameBases(In);
    std::map<std::string, Bytes> New{{".debug_info", Out.Info}, {".debug_abbrev", Out.Abbrev}};
    if (!In.Loc.empty()) New.emplace(".debug_loc", Out.Loc);
    emu::WriteFileBytes(Path, File.With(New));
    if (Verbose)
      std::printf("%s: %u of %u functions with ESP as frame base now with the CFA; %u parameters in their slots\n", Path,
                  Out.Counts.Moved, Out.Counts.Functions, Out.Counts.Parameters);
    return 0;
  } catch (const UnsupportedDwarf& E) {
    std::fprintf(stderr, "pe_frame_base: %s: left as it is: %s\n", Path, E.what());
    return 0;
  } catch (const emu::FileError& E) {
    std::fprintf(stderr, "pe_frame_base: %s\n", E.what());
    return 3;
  } catch (const DwarfError& E) {
    std::fprintf(stderr, "pe_frame_base: %s: %s\n", Path, E.what());
    return 3;
  }
}
