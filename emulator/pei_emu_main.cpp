// pei_emu: boots a firmware volume in the emulated PEI phase and prints the
// serial log.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/file_io.h"
#include "emulator/pei_foundation.h"

using namespace emu;

namespace {

constexpr int kExitBooted = 0, kExitUndispatched = 1, kExitUsage = 2, kExitInput = 3, kExitFault = 4;

const char kHelp[] = R"(usage: pei_emu [options] VOLUME

Boots VOLUME (a firmware volume made with fvpack) on an emulated IA-32 CPU:
the PEIMs are started from flash in volume order as their dependency
expressions allow, memory is discovered, every module that registered for
shadowing is copied to memory and started again, and the HOB list is printed.
The serial log (COM1 and the foundation's own lines) goes to standard output.

options:
  --variables FILE      serve platform variables from FILE through the
                        read-only variable PPI; one variable a line:
                        NAME GUID HEX-BYTES   ('#' starts a comment)
  --trace-ppi           print every PPI call: arguments, result,
                        instructions executed and peak stack depth
  --max-instructions N  stop a module that runs more than N instructions in
                        one call (default 20000000)
  --no-memory           stop before memory discovery (no shadowing)
  --log FILE            also write the serial log to FILE
  --fail-create-hob N   fault injection: the N-th CreateHob call of the boot
                        fails with EFI_OUT_OF_RESOURCES (the log says which)
  --fail-allocate-pool N
                        the same for the N-th AllocatePool call
                        (the summary counts the calls of both services)
  -h, --help            this text

exit status:
  0  boot completed, every PEIM dispatched
  1  boot completed, some PEIM never dispatched
  2  usage error
  3  bad input: volume, PE32 image or variable file refused
  4  a guest fault stopped the boot (the report names module and offset)
)";

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<std::string> A(Argv + 1, Argv + Argc);
  std::string Volume, Variables, LogPath;
  BootOptions Options;
  for (size_t I = 0; I < A.size(); ++I) {
    const std::string& O = A[I];
    auto Value = [&]() -> std::string {
      if (I + 1 >= A.size()) {
        std::fprintf(stderr, "pei_emu: %s needs a value\n", O.c_str());
        std::exit(kExitUsage);
      }
      return A[++I];
    };
    if (O == "-h" || O == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (O == "--variables") {
      Variables = Value();
    } else if (O == "--trace-ppi") {
      Options.TracePpi = true;
    } else if (O == "--max-instructions") {
      const std::string V = Value();
      char* End = nullptr;
      Options.InstructionLimit = std::strtoull(V.c_str(), &End, 0);
      if (!*V.c_str() || *End || Options.InstructionLimit == 0) {
        std::fprintf(stderr, "pei_emu: --max-instructions needs a positive number, not '%s'\n", V.c_str());
        return kExitUsage;
      }
    } else if (O == "--fail-create-hob" || O == "--fail-allocate-pool") {
      const std::string V = Value();
      char* End = nullptr;
      const unsigned long long N = std::strtoull(V.c_str(), &End, 0);
      if (!*V.c_str() || *End || N == 0 || N > 0xFFFFFFFFull) {
        std::fprintf(stderr, "pei_emu: %s needs a call number from 1, not '%s'\n", O.c_str(), V.c_str());
        return kExitUsage;
      }
      (O == "--fail-create-hob" ? Options.FailCreateHob : Options.FailAllocatePool) = uint32_t(N);
    } else if (O == "--no-memory") {
      Options.DiscoverMemory = false;
    } else if (O == "--log") {
      LogPath = Value();
    } else if (!O.empty() && O[0] == '-') {
      std::fprintf(stderr, "pei_emu: unknown option %s (see --help)\n", O.c_str());
      return kExitUsage;
    } else if (Volume.empty()) {
      Volume = O;
    } else {
      std::fprintf(stderr, "pei_emu: one volume only (see --help)\n");
      return kExitUsage;
    }
  }
  if (Volume.empty()) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  std::ofstream Log;
  if (!LogPath.empty()) {
    Log.open(LogPath);
    if (!Log) {
      std::fprintf(stderr, "pei_emu: cannot write %s\n", LogPath.c_str());
      return kExitUsage;
    }
  }
  auto Serial = [&](const std::string& S) {
    std::fwrite(S.data(), 1, S.size(), stdout);
    if (Log) Log << S;
  };
  try {
    std::vector<Variable> Vars;
    if (!Variables.empty()) Vars = ParseVariableFile(ReadFileText(Variables), Variables);
    PeiFoundation Pei(ReadFileBytes(Volume), std::move(Vars), Options, Serial);
    const BootReport R = Pei.Boot();
    std::fflush(stdout);
    if (R.Faulted) return kExitFault;
    return R.NotDispatched.empty() ? kExitBooted : kExitUndispatched;
  } catch (const std::exception& E) {
    std::fflush(stdout);
    std::fprintf(stderr, "pei_emu: %s\n", E.what());
    return kExitInput;
  }
}
