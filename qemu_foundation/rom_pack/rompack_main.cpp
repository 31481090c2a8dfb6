// rompack: packs a platform's PEIMs and data, the foundation and the boot
// block into a firmware ROM that QEMU's pc machine boots from the reset
// vector. Nothing is written unless the whole ROM could be built.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_fv/depex.h"
#include "host_fv/pe32_image.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "qemu_foundation/rom_pack/rom_image.h"

using namespace emu;

namespace {

constexpr int kExitUsage = 2, kExitInput = 3;

const char kHelp[] = R"(usage: rompack -o ROM --size BYTES --boot-block FILE --foundation IMAGE
               [--variables FILE] [--layout] FILE...

Builds a ROM of BYTES (a multiple of 64 KiB) that is one firmware volume
ending at 4 GiB: the files in the order given, then the foundation, the
variable store and the boot block, whose last 16 bytes are the reset vector.
Images that execute in place are rebased to their address in the ROM.

files, in volume order:
  --peim IMAGE      a PEIM (PE32 or TE image), followed by its options:
    --name GUID     the file's name GUID (required)
    --ui TEXT       display name (default: the image's file name without .efi)
    --depex EXPR    dependency expression, as fvpack takes it
    --raw FILE      a RAW section holding FILE's bytes (repeatable)
    --te            pack the PE32 image in its TE form (a TE section)
    --vpd           right after a --raw: that section is the VPD area
  --raw-file FILE   a RAW-type file holding FILE's bytes, followed by --name GUID
    --vpd           this file is the VPD area: its address in the ROM is
                    written as the VPD base into the PCD module's database
                    (its file's first RAW section), as fvpack --vpd does; a
                    SKU that sets the VPD base keeps its own value. One VPD
                    area per ROM, and the ROM must hold the database

  --variables FILE  platform variables, one a line: NAME GUID BYTES
  --layout          print the ROM's files with their addresses and sizes
  -h, --help        this text

exit status: 0 done, 2 usage error, 3 bad input (missing file, image that is
not PE32 or TE, volume too large for the ROM, malformed variable file, a VPD
base that cannot be written)
)";

Bytes Input(const std::string& Path) {
  try {
    return ReadFileBytes(Path);
  } catch (const std::exception&) {
    throw rom::RomError("cannot read " + Path);
  }
}

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<std::string> A(Argv + 1, Argv + Argc);
  if (A.empty()) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  try {
    std::string Out, BootBlock, Foundation, Variables;
    bool Layout = false;
    rom::RomInput In;
    std::vector<PackFileOptions> Options;  // of each file, in order
    VpdChoice Vpd;
    bool AfterRaw = false;  // the option before this one was a --raw
    for (size_t I = 0; I < A.size(); ++I) {
      const std::string& O = A[I];
      const bool FollowsRaw = AfterRaw;
      AfterRaw = false;
      auto Value = [&]() -> std::string {
        if (I + 1 >= A.size()) throw std::invalid_argument(O + " needs a value");
        return A[++I];
      };
      auto Current = [&]() -> PackFile& {
        if (In.Files.empty()) throw std::invalid_argument(O + " must follow a --peim or --raw-file");
        return In.Files.back();
      };
      if (O == "-h" || O == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (O == "-o") {
        Out = Value();
      } else if (O == "--size") {
        const std::string V = Value();
        char* End = nullptr;
        In.Size = std::strtoull(V.c_str(), &End, 0);
        if (V.empty() || *End) throw std::invalid_argument("--size needs a number, not '" + V + "'");
      } else if (O == "--boot-block") {
        BootBlock = Value();
      } else if (O == "--foundation") {
        Foundation = Value();
      } else if (O == "--variables") {
        Variables = Value();
      } else if (O == "--layout") {
        Layout = true;
      } else if (O == "--peim") {
        const std::string Path = Value();
        PackFile F;
        F.Type = kFileTypePeim;
        Bytes Image = Input(Path);
        const bool Te = Image.size() >= 2 && ReadLe16(Image.data()) == 0x5A56;  // "VZ"
        F.Sections.push_back({Te ? EFI_SECTION_TE : EFI_SECTION_PE32, std::move(Image)});
        In.Files.push_back(std::move(F));
        Options.push_back({PathStem(Path), false, {}, Path, {}});
      } else if (O == "--raw-file") {
        const std::string Path = Value();
        PackFile F;
        F.Type = kFileTypeRaw;
        F.RawData = Input(Path);
        In.Files.push_back(std::move(F));
        Options.push_back({"", false, {}, Path, {}});
      } else if (O == "--vpd") {
        Current();  // refuses a --vpd before any file
        ChooseVpd(Vpd, In.Files, Options, FollowsRaw, "ROM");
      } else if (O == "--name") {
        const std::string G = Value();
        const auto Parsed = ParseGuid(G);
        if (!Parsed) throw std::invalid_argument("'" + G + "' is not a GUID in registry form");
        Current().Name = *Parsed;
        Options.back().Named = true;
      } else if (O == "--ui") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--ui applies to a --peim");
        Options.back().Ui = Value();
      } else if (O == "--depex") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--depex applies to a --peim");
        try {
          Options.back().Depex = {EFI_SECTION_PEI_DEPEX, CompileDepex(Value())};
        } catch (const DepexError& E) {
          throw std::invalid_argument(E.what());
        }
      } else if (O == "--te") {
        auto& S = Current().Sections;
        if (Current().Type == kFileTypeRaw || S[0].Type != EFI_SECTION_PE32)
          throw std::invalid_argument("--te applies to a --peim with a PE32 image");
        try {
          S[0] = {EFI_SECTION_TE, ConvertToTe(S[0].Data)};
        } catch (const PeError& E) {
          throw rom::RomError(Options.back().Source + ": cannot convert to TE: " + E.what());
        }
      } else if (O == "--raw") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--raw applies to a --peim");
        const std::string Path = Value();
        Current().Sections.push_back({EFI_SECTION_RAW, Input(Path)});
        Options.back().RawSources.push_back(Path);
        AfterRaw = true;
      } else {
        throw std::invalid_argument("unknown option " + O);
      }
    }
    if (Out.empty() || !In.Size || BootBlock.empty() || Foundation.empty())
      throw std::invalid_argument("need -o ROM, --size, --boot-block and --foundation");
    for (size_t I = 0; I < In.Files.size(); ++I)
      if (!Options[I].Named) throw std::invalid_argument("file " + std::to_string(I + 1) + " has no --name");
    In.BootBlock = Input(BootBlock);
    In.Foundation = Input(Foundation);
    if (!Variables.empty()) In.Variables = ParseVariableFile(ReadFileText(Variables), Variables);
    for (size_t I = 0; I < In.Files.size(); ++I) AddOptionSections(In.Files[I], Options[I]);
    if (Vpd.File) In.Vpd = Vpd.Area(In.Files);
    const std::string DbSource = DatabaseSource(In.Files, Options);  // for refusals about the database
    rom::Rom R;
    try {
      R = rom::BuildRom(In);
    } catch (const VpdBaseError& E) {
      throw rom::RomError((E.InDatabase ? DbSource : Vpd.Source) + ": " + E.what());
    }
    WriteFileBytes(Out, R.Image);
    std::printf("rompack: %s, %zu bytes at 0x%08X-0xFFFFFFFF, foundation entry 0x%08X, %u bytes free\n", Out.c_str(),
                R.Image.size(), R.Base, R.FoundationEntry, R.FreeBytes);
    if (Layout) {
      for (const auto& F : R.Files) {
        std::printf("  0x%08X %7u bytes  %-8s %s  %s", F.Address, F.Size, FileTypeName(F.Type),
                    GuidText(F.Name).c_str(), F.What.c_str());
        if (F.ImageBase) std::printf(" (%sruns at 0x%08X)", F.Te ? "TE, " : "", F.ImageBase);
        std::printf("\n");
      }
    }
    return 0;
  } catch (const std::invalid_argument& E) {
    std::fprintf(stderr, "rompack: %s\n(see rompack --help)\n", E.what());
    return kExitUsage;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "rompack: %s\n", E.what());
    return kExitInput;
  }
}
