// pei_emu: boots a firmware volume in the emulated PEI phase and prints the
// serial log, line by line, to standard output (and --log).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_pi/tool_cli.h"
#include "host_pi/hex_text.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/hob.h"
#include "tools/pcdtool/dump/dump.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "flash_layout/flash_layout.h"
#include "host_pi/file_io.h"
#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"

using namespace emu;

namespace {

// The defaults quoted here are only text; the values in force come from BootOptions, so the two
// must be changed together.
const char kHelp[] = R"(usage: pei_emu [options] VOLUME

Boots VOLUME (a firmware volume made with fvpack) on an emulated IA-32 or
X64 CPU: the PEIMs are started from flash in volume order as their
dependency expressions allow, memory is discovered, every module that
registered for shadowing is copied to memory and started again, and the HOB
list is printed. The serial log (COM1 and the foundation's own lines) goes
to standard output as it is written, one line at a time.

The CPU runs X64 code (long mode, the Microsoft x64 calling convention)
when every PEIM image of the volume is for x64, else IA-32 code (32-bit
protected mode, cdecl); an image for the other machine is refused with one
line and the rest of the volume boots.

options:
  --machine i386|x64    the CPU to run, whatever the volume's images are
  --variables FILE      serve platform variables from FILE through the
                        read-only variable PPI; one variable a line:
                        NAME GUID HEX-BYTES   ('#' starts a comment)
  --flash LAYOUT        serve the variables of the flash layout LAYOUT (its
                        'variables' file, which rompack puts into the ROM's
                        store); --variables replaces them
  --variable 'NAME GUID HEX-BYTES'
                        one more variable, in the same form (repeatable;
                        replaces a variable of the same name and GUID)
  --trace-ppi           print every PPI call: arguments, result,
                        instructions executed and peak stack depth
  --max-instructions N  stop a module that runs more than N instructions in
                        one call (default 20000000; N from 1)
  --no-memory           stop before memory discovery (no shadowing)
  --exact-hob-lengths   keep every HOB length as asked; by default lengths
                        are rounded up to a multiple of 8, as PI foundations
                        keep HOBs 8-byte aligned
  --dump-pcd            after the boot, decode the PCD database HOB as
                        pcdtool dump --hob does: every token's value as the
                        boot left it, the SKU selected
  --log FILE            also write the serial log to FILE
  --fail-create-hob N   fault injection: the N-th CreateHob call of the boot
                        fails with EFI_OUT_OF_RESOURCES (the log says which;
                        a boot that never makes the N-th call exits 1)
  --fail-allocate-pool N
                        the same for the N-th AllocatePool call
                        (the summary counts the calls of both services)
  --version             the tools' version
  -h, --help            this text

)";

// Fmt takes up to two %s, filled from A and then B; an argument without a %s is ignored. Text from
// the command line goes in through A and B, not Fmt, so a '%' in it is printed as it is. The
// function ends the process, so callers need no error path after it.
void Usage(const char* Fmt, const std::string& A = "", const std::string& B = "") {
  std::fprintf(stderr, "pei_emu: ");
  std::fprintf(stderr, Fmt, A.c_str(), B.c_str());
  std::fprintf(stderr, " (see pei_emu --help)\n");
  std::exit(kExitUsage);
}

// The database HOB after the boot, decoded by pcdtool's decoder (its lines
// after the log's, so the boot's own lines are untouched).
void DumpDatabaseHob(PeiFoundation& Pei, const std::function<void(const std::string&)>& Out) {
  const Guid Name = GuidFromPi(PCD_DB_HOB_GUID);
  for (const HobView& H : Pei.Hobs()) {
    if (H.Type != EFI_HOB_TYPE_GUID_EXTENSION || H.Name != Name) continue;
    // The HOB is copied out of the emulated machine with its header, because the decoder works on
    // host memory and is handed the whole HOB.
    std::vector<UINT8> Hob(H.Length);
    Pei.Machine().Read(H.Address, Hob.data(), Hob.size());
    Out("PCD database HOB at " + HexWide(H.Address) + ", " + std::to_string(H.Length) + " bytes, after the boot:\n");
    try {
      const std::span<const UINT8> Data = pcd_image::DatabaseHobData(Hob);
      // Every problem is printed, but only one of Error severity keeps the database from being
      // dumped.
      bool Fails = false;
      // By the rules of the module of the width that booted.
      const pcd_image::Arch Target = Pei.Width() == GuestWidth::X64 ? pcd_image::Arch::X64 : pcd_image::Arch::Ia32;
      constexpr auto kHob = pcd_image::ImageForm::DatabaseHob;
      for (const pcd_image::Problem& P : pcd_image::CheckImage(Data, kHob, Target)) {
        Out(pcd_image::FormatProblem(P) + "\n");
        Fails |= P.Kind == pcd_image::Severity::Error;
      }
      if (!Fails) Out(pcdtool::DumpText(pcd_image::Decode(Data, kHob, Target)));
    } catch (const std::exception& E) {
      // A database that cannot be decoded costs one line of output and not the run: the exception
      // ends here, so main keeps the verdict of the boot.
      Out(std::string("not decoded: ") + E.what() + "\n");
    }
    // The first database HOB settles it, so the message below is reached only when the list holds
    // none.
    return;
  }
  Out("No PCD database HOB after the boot: the PCD module made none\n");
}

}  // namespace

// The whole command line is read before the log is opened, and the variables are gathered before
// the foundation is built. A usage error therefore ends the run before an existing log is touched.
// Exit takes the verdict of the boot, or kExitInput when an exception arrives here.
int main(int Argc, char** Argv) {
  // Each line reaches the terminal or pipe when it is complete, so a crash
  // of the process loses at most the line being written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> A(Argv + 1, Argv + Argc);
  std::string Volume, Variables, LogPath, Layout;
  std::vector<std::string> ExtraVariables;
  BootOptions Options;
  bool DumpPcd = false;
  for (size_t I = 0; I < A.size(); ++I) {
    const std::string& O = A[I];
    auto Value = [&]() -> std::string {
      if (I + 1 >= A.size()) Usage("%s needs a value", O);
      return A[++I];
    };
    if (O == "-h" || O == "--help") {
      std::fputs(kHelp, stdout);
      std::fputs(ExitStatusHelp("a PEIM's start returned an error, a PEIM was never dispatched, or a fault injection point was never reached; 3 also when the volume or a file in it is refused as damaged").c_str(), stdout);
      return kExitSuccess;
    } else if (O == "--version") {
      std::printf("%s\n", VersionLine("pei_emu").c_str());
      return kExitSuccess;
    } else if (O == "--variables") {
      Variables = Value();
    } else if (O == "--flash") {
      Layout = Value();
    } else if (O == "--variable") {
      ExtraVariables.push_back(Value());
    } else if (O == "--machine") {
      const std::string V = Value();
      if (V == "i386")
        Options.Width = GuestWidth::Ia32;
      else if (V == "x64")
        Options.Width = GuestWidth::X64;
      else
        Usage("--machine is i386 or x64, not '%s'", V);
    } else if (O == "--trace-ppi") {
      Options.TracePpi = true;
    } else if (O == "--max-instructions") {
      const std::string V = Value();
      const auto N = ParseCount(V);
      // Zero is refused along with text that is no number, since the help promises N from 1.
      if (!N || *N == 0) Usage("--max-instructions needs a positive number, not '%s'", V);
      Options.InstructionLimit = *N;
    } else if (O == "--fail-create-hob" || O == "--fail-allocate-pool") {
      const std::string V = Value();
      const auto N = ParseCount(V);
      // The number is narrowed to 32 bits below, so 4294967297 would become 1 and fail the first
      // call. Zero is refused because BootOptions uses it for no injection.
      if (!N || *N == 0 || *N > 0xFFFFFFFFull) Usage("%s needs a call number from 1, not '%s'", O, V);
      (O == "--fail-create-hob" ? Options.FailCreateHob : Options.FailAllocatePool) = uint32_t(*N);
    } else if (O == "--no-memory") {
      Options.DiscoverMemory = false;
    } else if (O == "--exact-hob-lengths") {
      Options.ExactHobLengths = true;
    } else if (O == "--dump-pcd") {
      DumpPcd = true;
    } else if (O == "--log") {
      LogPath = Value();
    } else if (!O.empty() && O[0] == '-') {
      // This test must follow all the known options, as it takes whatever else begins with a dash,
      // a lone "-" included.
      Usage("unknown option %s", O);
    } else if (Volume.empty()) {
      Volume = O;
    } else {
      Usage("one volume only, not also %s", O);
    }
  }
  if (Volume.empty()) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  FILE* Log = nullptr;
  // Opening for writing empties an existing file, so it waits until the command line has been
  // accepted.
  if (!LogPath.empty() && !(Log = std::fopen(LogPath.c_str(), "w"))) {
    std::fprintf(stderr, "pei_emu: %s: cannot write: %s\n", LogPath.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  if (Log) std::setvbuf(Log, nullptr, _IOLBF, 0);
  Options.VolumeName = Volume;
  // Both outputs get the same bytes, written by length, so a zero byte or a '%' from the guest
  // passes through unchanged. Log is captured by reference, so this must not be called after the
  // fclose below; the foundation, which keeps a copy, is gone by then because it lives inside the
  // try block.
  auto Serial = [&](const std::string& S) {
    std::fwrite(S.data(), 1, S.size(), stdout);
    if (Log) std::fwrite(S.data(), 1, S.size(), Log);
  };
  int Exit = kExitSuccess;
  try {
    std::vector<Variable> Vars;
    // The layout serves only to find the path of the variables file, so it is not loaded at all
    // when --variables is given. A layout without such a file leaves the path empty, and the boot
    // has just the --variable entries.
    if (Variables.empty() && !Layout.empty()) {
      const flash_layout::FlashLayout L = flash_layout::LoadFlashLayout(Layout);
      if (L.Variables) Variables = L.Variables->Path;
    }
    if (!Variables.empty()) Vars = ParseVariableFile(ReadFileText(Variables), Variables);
    // These come after the file so that they replace its entries, and among themselves the last
    // one wins. Both name and GUID must match: the same name under two GUIDs stays as two
    // variables. The label counts from 1, as a user would.
    for (size_t K = 0; K < ExtraVariables.size(); ++K) {
      for (const Variable& V : ParseVariableFile(ExtraVariables[K], "--variable #" + std::to_string(K + 1))) {
        std::erase_if(Vars, [&](const Variable& Old) { return Old.Name == V.Name && Old.Vendor == V.Vendor; });
        Vars.push_back(V);
      }
    }
    PeiFoundation Pei(ReadFileBytes(Volume, kFlashWindow, "a volume (the flash window)"), std::move(Vars), Options,
                      Serial);
    Exit = Pei.Boot().Verdict;
    if (DumpPcd) DumpDatabaseHob(Pei, Serial);
  } catch (const FvError& E) {
    // A volume whose header is broken: nothing in it is started.
    Serial("Refused the firmware volume " + Volume + ": " + E.what() + "\n");
    Exit = kExitInput;
  } catch (const std::exception& E) {
    // The boot's own lines are flushed first, so they come before the error when both streams go
    // to one place. This message goes to stderr only, whereas a refused volume is also written to
    // the log.
    std::fflush(stdout);
    std::fprintf(stderr, "pei_emu: %s\n", E.what());
    Exit = kExitInput;
  }
  std::fflush(stdout);
  // The buffered end of the log is written out here, after the last possible call of Serial.
  if (Log) std::fclose(Log);
  return Exit;
}
