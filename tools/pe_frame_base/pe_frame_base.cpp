// pe_frame_base [-v] [--map MAP] SYMBOL_FILE: gives every function of a symbol file whose
// frame base is ESP or EBP its call frame address as frame base instead, and
// the parameters that lie in their incoming stack slots those slots for the
// whole function (rewrite.h), so that a debugger finds stack slots in every
// frame. The link step (cmake/pe_link.sh) runs it on each symbol file; the
// shipped image is not touched. A function it leaves as it is gets one line
// naming it and saying why; with the link's map, so does each routine of
// the code no call-frame information describes (code_map.h).
//
// Exit 0 done (or nothing to do: a file whose information is of a kind the
// rewrite does not handle is left as it is, with a note), 2 usage, 3 a file
// that cannot be read or information that cannot be read. -v prints what
// was rewritten.
#include <cstdio>
#include <cstring>
#include <string>

#include "host_pi/file_io.h"
#include "tools/pe_frame_base/call_frames.h"
#include "tools/pe_frame_base/code_map.h"
#include "tools/pe_frame_base/pe_sections.h"
#include "tools/pe_frame_base/rewrite.h"

int main(int Argc, char** Argv) {
  bool Verbose = false;
  const char* MapPath = nullptr;
  int At = 1;
  for (; At < Argc - 1; ++At) {
    if (std::strcmp(Argv[At], "-v") == 0) Verbose = true;
    else if (std::strcmp(Argv[At], "--map") == 0 && At + 2 < Argc) MapPath = Argv[++At];
    else break;
  }
  if (At != Argc - 1) {
    std::fputs("usage: pe_frame_base [-v] [--map MAP] SYMBOL_FILE\n", stderr);
    return 2;
  }
  const char* Path = Argv[At];
  using namespace frame_base;
  try {
    const SymbolFile File(emu::ReadFileBytes(Path, PE_IMAGE_SIZE_LIMIT, "a symbol file"));
    const SymbolFileDwarf In = DwarfOf(File);
    if (In.Info.empty() || In.Frame.empty() || In.Code.empty()) {
      std::fprintf(stderr, "pe_frame_base: %s: no %s; left as it is\n", Path,
                   In.Info.empty() ? "debugging information" : In.Frame.empty() ? "call-frame information" : "code");
      return 0;
    }
    const Bytes Map = MapPath ? emu::ReadFileBytes(MapPath, emu::kMaxInputBytes, "a linker map") : Bytes();
    const RewrittenDwarf Out = RewriteFrameBases(In);
    std::map<std::string, Bytes> New{{".debug_info", Out.Info}, {".debug_abbrev", Out.Abbrev}};
    if (!In.Loc.empty()) New.emplace(".debug_loc", Out.Loc);
    emu::WriteFileBytes(Path, File.With(New));
    for (const LeftFunction& L : Out.Left)
      std::fprintf(stderr, "pe_frame_base: %s: %s at 0x%llX: frame base left as %s: %s\n", Path, L.Name.c_str(),
                   static_cast<unsigned long long>(L.Address), L.FrameBase.c_str(), L.Why.c_str());
    if (MapPath) {
      const auto Symbols = ReadCodeSymbols(std::string_view(reinterpret_cast<const char*>(Map.data()), Map.size()));
      for (const UndescribedCode& U : WithoutCallFrames(Symbols, ReadCallFrames(In.Frame, 4))) {
        std::string What = U.First.Name + " at 0x";
        char Hex[24];
        std::snprintf(Hex, sizeof Hex, "%llX", static_cast<unsigned long long>(U.First.Address));
        What += Hex;
        if (U.Symbols > 1) What += " and the " + std::to_string(U.Symbols - 1) + " symbols behind it up to " + U.Last.Name;
        std::fprintf(stderr, "pe_frame_base: %s: %s: no call-frame information (a debugger cannot unwind from inside it)\n",
                     Path, What.c_str());
      }
    }
    if (Verbose)
      std::printf("%s: %u of %u functions with a frame base of their own now with the CFA; %u parameters in their slots\n",
                  Path, Out.Counts.Moved, Out.Counts.Functions, Out.Counts.Parameters);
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
