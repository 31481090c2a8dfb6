// rompack: packs a platform's PEIMs and data, the foundation and the boot
// block into a firmware ROM that QEMU's pc machine boots from the reset
// vector. Nothing is written unless the whole ROM could be built.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flash_layout/layout_pack.h"
#include "host_fv/pack_options.h"
#include "host_fv/pe32_image.h"
#include "host_pi/tool_cli.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "host_pi/layout_svg.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "qemu_foundation/rom_pack/rom_image.h"

using namespace emu;

namespace {

const char kHelp[] = R"(usage: rompack -o ROM --size BYTES --boot-block FILE --foundation IMAGE
               [--variables FILE] [--layout] FILE...
       rompack -o ROM --flash LAYOUT [--images DIR]... [--image-form te|pe32] [--layout]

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
    --te            pack this PEIM's image in its TE form (a TE section)
    --vpd           right after a --raw: that section is the VPD area
  --raw-file FILE   a RAW-type file holding FILE's bytes, followed by --name GUID
    --vpd           this file is the VPD area: its address in the ROM is
                    written as the VPD base into the PCD module's database
                    (its file's first RAW section), as fvpack --vpd does; a
                    SKU that sets the VPD base keeps its own value. One VPD
                    area per ROM, and the ROM must hold the database

%s  --allow-damaged   pack module images the loader's rules refuse and a PCD
                    database the database check refuses, as they are (to
                    test what the foundation makes of them); without it,
                    each is refused with the check's own lines
  --boot-block FILE, --foundation IMAGE, --variables FILE
                    with --flash: instead of the layout's
  --variables FILE  platform variables, one a line: NAME GUID BYTES
  --layout          print the ROM's files with their addresses and sizes
  --layout-svg FILE draw the ROM's layout into FILE (SVG): the volume header,
                    every file and pad file to scale, labelled
  --version         the tools' version
  -h, --help        this text

)";

// The ROM's picture: the volume header, the files as --layout names them,
// and the pad files between them.
std::string RomSvg(const rom::Rom& R, const std::string& Name) {
  const FirmwareVolume Fv = ParseVolume(R.Image);
  std::vector<SvgRegion> Regions{{0, Fv.HeaderLength, "volume header", 4}};
  for (const rom::RomFile& F : R.Files) {
    const int Kind = F.Type == kFileTypePeim || F.Type == kFileTypePeiCore ? 0 : 1;
    Regions.push_back({F.Address - R.Base, F.Size, F.What + " " + GuidText(F.Name), Kind});
  }
  for (const FvFile& Pad : Fv.Pads) Regions.push_back({Pad.Offset, Pad.Size, "pad file", 3});
  return LayoutSvg(PathStem(Name) + ": ROM layout", R.Image.size(), R.Base, std::move(Regions));
}

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<std::string> A(Argv + 1, Argv + Argc);
  if (A.empty()) {
    std::fprintf(stderr, kHelp, flash_layout::kLayoutOptionsHelp);
    return kExitUsage;
  }
  const PackerRules Rules{"ROM", 0x10000, 16u << 20, " (the ROM window below 4 GiB)", false};
  try {
    std::string BootBlock, Foundation, Variables, Svg;
    bool Layout = false, Done = false;
    flash_layout::LayoutRequest Flash;
    PackOptions P = ParsePackOptions(A, Rules, [&](const std::string& O, const std::function<std::string()>& Value) {
      if (O == "-h" || O == "--help") {
        std::printf(kHelp, flash_layout::kLayoutOptionsHelp);
        std::fputs(ExitStatusHelp("not used by rompack").c_str(), stdout);
        Done = true;
      } else if (O == "--version") {
        std::printf("%s\n", VersionLine("rompack").c_str());
        Done = true;
      } else if (O == "--boot-block") {
        BootBlock = Value();
      } else if (O == "--foundation") {
        Foundation = Value();
      } else if (O == "--variables") {
        Variables = Value();
      } else if (O == "--layout") {
        Layout = true;
      } else if (O == "--layout-svg") {
        Svg = Value();
      } else if (flash_layout::TakeLayoutOption(O, Value, Flash)) {
      } else {
        return false;
      }
      return true;
    });
    if (Done) return kExitSuccess;
    const auto Report = [](const std::string& Line) { std::fprintf(stderr, "%s\n", Line.c_str()); };
    flash_layout::FlashLayout L;
    flash_layout::ApplyLayout(P, Flash, Rules, L, Report);
    if (!Flash.Layout.empty()) {
      // The ROM's own parts as the layout names them, unless given here.
      if (BootBlock.empty()) BootBlock = flash_layout::FindImage(L, L.BootBlock, Flash.Choices.ImageFolders);
      if (Foundation.empty()) Foundation = flash_layout::FindImage(L, L.Foundation, Flash.Choices.ImageFolders);
      if (Variables.empty() && L.Variables) Variables = L.Variables->Path;
    }
    if (P.Out.empty() || !P.Size || BootBlock.empty() || Foundation.empty())
      throw std::invalid_argument("need -o ROM, --size, --boot-block and --foundation");
    rom::RomInput In;
    In.Foundation = ReadFileBytes(Foundation);
    if (!Flash.Layout.empty()) {
      // The layout packs for one processor: its foundation must run it.
      const uint16_t Want = L.Arch == "x64" ? IMAGE_FILE_MACHINE_X64 : IMAGE_FILE_MACHINE_I386;
      const uint16_t Got = rom::FoundationMachine(In.Foundation);
      if (Got != PE_MACHINE_EITHER && Got != Want)
        throw rom::RomError(Foundation + ": the foundation is for " + MachineName(Got) + ", and " + Flash.Layout +
                            " is packed for " + L.Arch + (Flash.Choices.Arch.empty() ? " (its first arch)" : ""));
    }
    // The PEIMs are checked for the machine the foundation runs.
    FinishPackOptions(P, Rules, Report, rom::FoundationMachine(In.Foundation));
    In.Size = P.Size;
    In.AllowDamaged = P.AllowDamaged;
    In.Files = std::move(P.Files);
    In.BootBlock = ReadFileBytes(BootBlock);
    if (!Variables.empty()) In.Variables = ParseVariableFile(ReadFileText(Variables), Variables);
    if (P.Vpd.File) In.Vpd = P.Vpd.Area(In.Files);
    const std::string DbSource = DatabaseSource(In.Files, P.Options);  // for refusals about the database
    rom::Rom R;
    try {
      R = rom::BuildRom(In);
    } catch (const VpdBaseError& E) {
      throw rom::RomError((E.InDatabase ? DbSource : P.Vpd.Source) + ": " + E.what());
    }
    P.Files = In.Files;  // for the database's source in messages
    CheckPackedDatabase(R.Image, P, Rules, [](const std::string& Line) { std::fprintf(stderr, "%s\n", Line.c_str()); });
    WriteFileBytes(P.Out, R.Image);
    if (!Svg.empty()) {
      const std::string Text = RomSvg(R, P.Out);
      WriteFileBytes(Svg, Bytes(Text.begin(), Text.end()));
    }
    std::printf("rompack: %s, %zu bytes at 0x%08X-0xFFFFFFFF, foundation entry 0x%08llX, %u bytes free\n", P.Out.c_str(),
                R.Image.size(), R.Base, static_cast<unsigned long long>(R.FoundationEntry), R.FreeBytes);
    if (Layout) {
      for (const auto& F : R.Files) {
        std::printf("  0x%08X %7u bytes  %-8s %s  %s", F.Address, F.Size, FileTypeName(F.Type),
                    GuidText(F.Name).c_str(), F.What.c_str());
        if (F.ImageBase) std::printf(" (%sruns at 0x%08X)", F.Te ? "TE, " : "", F.ImageBase);
        std::printf("\n");
      }
    }
    return kExitSuccess;
  } catch (const std::invalid_argument& E) {
    std::fprintf(stderr, "rompack: %s\n(see rompack --help)\n", E.what());
    return kExitUsage;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "rompack: %s\n", E.what());
    return kExitInput;
  }
}
