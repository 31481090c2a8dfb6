// fvpack: packs PEIM images and extra sections into a firmware volume, or
// lists the files and sections of one.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host_pi/tool_cli.h"
#include "flash_layout/layout_pack.h"
#include "host_fv/depex.h"
#include "host_fv/firmware_volume.h"
#include "host_fv/flash_window.h"
#include "host_fv/pack_options.h"
#include "host_fv/pe32_image.h"
#include "host_fv/volume_images.h"
#include "fv_format/fv_format.h"
#include "host_pi/digest.h"
#include "host_pi/file_io.h"
#include "host_pi/hex_text.h"
#include "pcd_service_pei/pcd_db_format.h"

using namespace emu;

namespace {

// Either answers a query about an existing volume or packs a new one. main gathers the options,
// and a query then goes to List or AddressOf, which both read through ReadVolume and place the
// volume with QueryBase. Packing applies the layout, settles the options, builds the volume in
// memory, parses it back and checks its database, and only then writes the output, so a refusal on
// the way leaves the output file untouched. Errors travel as exceptions to the end of main, where
// invalid_argument gives the usage exit code and other standard exceptions the input one.
const char kHelp[] = R"(usage: fvpack -o VOLUME --peim IMAGE [FILE OPTIONS] [--peim IMAGE ...]
       fvpack -o VOLUME --flash LAYOUT [--images DIR]... [--image-form te|pe32]
       fvpack --list VOLUME [--base ADDRESS]
       fvpack --address-of GUID VOLUME [--base ADDRESS]

Packs PEIM images into a firmware volume (FFS2 file system, 4 KiB blocks,
erase polarity 1): PE32 images for i386 or PE32+ images for x64, or their TE
form, all of one volume for one machine (the first image's). Each image is
placed 32-byte aligned and rebased so that it executes in place where it
lies.

file options, applying to the --peim before them:
  --name GUID       the file's name GUID. Default: the PCD module's own file
                    name when the image is the PCD module (it carries that
                    GUID to find its file); else a name derived from the
                    image's bytes, with a warning when the file has --raw
                    data (a module finding its data through its own file
                    name would not find it)
  --ui TEXT         display name (default: the image's file name without .efi)
  --depex EXPR      dependency expression over PPI GUIDs or known PPI names,
                    with AND, OR, NOT, TRUE, FALSE and parentheses, e.g.
                    "EFI_PEI_PCD_PPI AND EFI_PEI_RSC_HANDLER_PPI"
  --raw FILE        add a RAW section holding FILE's bytes (repeatable)
    --vpd           right after a --raw: that section is the VPD area
  --te              pack this PEIM's image as a TE section (the PE32 headers
                    replaced by the 40-byte TE header) instead of PE32

  --raw-file FILE   add a RAW-type file holding FILE's bytes (takes --name)
    --vpd           this file is the VPD area: the address its data gets is
                    written as the VPD base (the 8-byte value of space token
                    0x30006 in space A1AFF049-FDEB-442A-B320-13AB4CB72BBC)
                    into the PCD module's database (its file's first RAW
                    section), before the checksums; a SKU that sets the VPD
                    base keeps its own value. One VPD area per volume, and
                    the volume must hold the database
  --size BYTES      make the volume exactly BYTES long: a multiple of 4096,
                    at most 16 MiB (the flash window the emulator maps)
  --allow-damaged   pack module images the loader's rules refuse and a PCD
                    database the database check (pcdtool check) refuses, as
                    they are (to test what a foundation makes of them);
                    without it, each is refused with the check's own lines
  --base ADDRESS    the address the volume will lie at (default: ending at
                    4 GiB, as pei_emu maps it); images that execute in place
                    are rebased to their address in it, in either form. A
                    volume of IA-32 images ends by 4 GiB; one of X64 images
                    may lie above it, and its VPD area with it

%s
  --list VOLUME     parse a volume and print its files and sections, each
                    with the address its data has when the volume is mapped
                    at the top of 4 GiB, as pei_emu maps it (or at --base
                    ADDRESS, given with it), and each image with its machine,
                    form, the base its header records and its entry
  --address-of GUID VOLUME
                    print only that address for the file named GUID (for a
                    VPD file packed without --vpd: the VPD base the database
                    must name)
  --version         the tools' version
  -h, --help        this text

)";

// The volume at Path, every rule checked; a refusal names the path once,
// then the offset and, for a damaged file, the file.
FirmwareVolume ReadVolume(const std::string& Path, Bytes& V) {
  // The bytes go to the caller's V, because List later reads section contents from it by offset.
  V = ReadFileBytes(Path, kFlashWindow, "a volume (the flash window)");
  try {
    return ParseVolume(V);
  } catch (const FvError& E) {
    throw std::runtime_error(Path + ": " + E.what());
  }
}

// Where a volume read back lies: at the --base given with the query, else
// where pei_emu maps it.
uint64_t QueryBase(const FirmwareVolume& Fv, std::optional<uint64_t> Base) {
  // Without --base the volume ends at 4 GiB: one of 1 MiB starts at 0xFFF00000.
  return Base ? *Base : MappedBase(Fv.Length);
}

// The alignment a file's attributes ask of its data (FFS_ATTRIB_DATA_ALIGNMENT, bits 3 to 5).
uint32_t DeclaredAlignment(uint8_t Attributes) {
  // A table, because the steps are uneven: attributes 0x28 give index 5, which is 4096.
  constexpr uint32_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  return kAlignments[(Attributes >> 3) & 7];
}

// The largest power of two, up to 4 KiB, that Address is a multiple of.
uint32_t AlignmentOf(uint64_t Address) {
  // Doubles while the address still divides evenly: 0x1060 is a multiple of 32 but not of 64, so
  // the answer is 32. Address 0 gives the 4096 cap.
  uint32_t A = 1;
  while (A < 4096 && Address % (2 * A) == 0) A *= 2;
  return A;
}

std::string FileLine(const FvFile& F, uint64_t Base) {
  // A file's data starts behind its 24-byte header; the sections, where there are any, lie from
  // there on.
  const uint64_t Data = Base + F.Offset + sizeof(FfsFileHeader);
  // Without this attribute the file checksum field holds a fixed value, not a sum over the data,
  // and the line labels it so.
  const bool Summed = (F.Attributes & kFfsAttribChecksum) != 0;
  char B[320];
  std::snprintf(B, sizeof B,
                "  0x%06X %-8s %s %6u bytes  data at %s  attributes 0x%02X, header checksum 0x%02X, %s 0x%02X, "
                "state 0x%02X, alignment %u (data %u-aligned)",
                F.Offset, FileTypeName(F.Type), GuidText(F.Name).c_str(), F.Size, HexWide(Data).c_str(), F.Attributes,
                F.HeaderChecksum, Summed ? "data checksum" : "no data checksum, fixed", F.FileChecksum, F.State,
                DeclaredAlignment(F.Attributes), AlignmentOf(Data));
  // The display name is appended outside the fixed buffer, so a long one is not cut off.
  return std::string(B) + (F.UiName.empty() ? "" : "  " + F.UiName);
}

// Prints from the parsed volume, but dependency expressions and image descriptions are decoded
// from the raw bytes in V, which must therefore live as long as the loop.
int List(const std::string& Path, std::optional<uint64_t> At) {
  Bytes V;
  const FirmwareVolume Fv = ReadVolume(Path, V);
  const uint64_t Base = QueryBase(Fv, At);
  std::printf("%s: %llu bytes, header %u bytes (attributes 0x%08X, checksum 0x%04X), %zu files and %zu pad files, "
              "mapped at %s\n",
              Path.c_str(), (unsigned long long)Fv.Length, Fv.HeaderLength, Fv.Attributes, Fv.Checksum,
              Fv.Files.size(), Fv.Pads.size(), HexWide(Base).c_str());
  std::printf("  (a file's size includes its 24-byte header; a section's size is its data's, without its header)\n");
  // Files and pad files in volume order.
  std::vector<const FvFile*> All;
  // The parser keeps files and pad files in two lists. These are pointers into Fv, which outlives
  // them, and the sort by offset below merges the two into one sequence.
  for (const auto& F : Fv.Files) All.push_back(&F);
  for (const auto& F : Fv.Pads) All.push_back(&F);
  std::sort(All.begin(), All.end(), [](const FvFile* A, const FvFile* B) { return A->Offset < B->Offset; });
  for (const FvFile* F : All) {
    std::printf("%s\n", FileLine(*F, Base).c_str());
    for (const auto& S : F->Sections) {
      std::printf("    0x%06X %-14s %6u bytes  data at %s (%u-aligned)", S.Offset, SectionTypeName(S.Type), S.DataSize,
                  HexWide(Base + S.DataOffset).c_str(), AlignmentOf(Base + S.DataOffset));
      if (S.Type == EFI_SECTION_PEI_DEPEX) std::printf("  %s", DescribeDepex(&V[S.DataOffset], S.DataSize).c_str());
      if (IsImageSection(S.Type))
        std::printf("  %s", DescribeImage(Bytes(V.begin() + S.DataOffset, V.begin() + S.DataOffset + S.DataSize)).c_str());
      std::printf("\n");
    }
  }
  return 0;
}

int AddressOf(const std::string& Name, const std::string& Path, std::optional<uint64_t> At) {
  // Parsed before the volume is opened, so a mistyped GUID is a usage error, while a well-formed
  // one that names no file is an input error.
  const auto G = ParseGuid(Name);
  if (!G) throw std::invalid_argument("--address-of: '" + Name + "' is not a GUID in registry form");
  Bytes V;
  const FirmwareVolume Fv = ReadVolume(Path, V);
  const FvFile* F = Fv.FindFile(*G);
  if (!F) throw std::runtime_error(Path + ": no file named " + Name);
  // The address of the file's data, not of its header: in a 1 MiB volume at the default base, a
  // file at offset 0x48 gives 0xFFF00000 + 0x48 + 0x18 = 0xFFF00060.
  std::printf("%s\n", HexWide(QueryBase(Fv, At) + F->Offset + sizeof(FfsFileHeader)).c_str());
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<std::string> A(Argv + 1, Argv + Argc);
  if (A.empty()) {
    // kHelp is itself the format string, with one %s for the layout options, so a literal percent
    // sign added to the text must be doubled.
    std::fprintf(stderr, kHelp, flash_layout::kLayoutOptionsHelp);
    return kExitUsage;
  }
  // The same rules go to option parsing, the layout, the final option checks and the database
  // check, so that all of them apply the same limits.
  const PackerRules Rules{"volume", kFvBlockSize, kFlashWindow, " (the flash window)", true};
  flash_layout::LayoutRequest Layout;
  try {
    std::optional<uint64_t> Base;
    std::string BaseText;
    std::string ListPath, AddressName, AddressPath;  // the queries of a packed volume
    bool Done = false;                               // --help or --version answered
    // The callback handles the options that are fvpack's own. It returns true for one it took and
    // false for one it does not know, and fetches an option's argument by calling Value.
    PackOptions P = ParsePackOptions(A, Rules, [&](const std::string& O, const std::function<std::string()>& Value) {
      if (O == "-h" || O == "--help") {
        std::printf(kHelp, flash_layout::kLayoutOptionsHelp);
        std::fputs(ExitStatusHelp("not used by fvpack").c_str(), stdout);
        // The callback cannot end main, so it only sets a flag that main tests once parsing is
        // over.
        Done = true;
      } else if (O == "--version") {
        std::printf("%s\n", VersionLine("fvpack").c_str());
        Done = true;
      } else if (O == "--list") {
        ListPath = Value();
      } else if (O == "--address-of") {
        // Two calls to Value take two arguments in order, the GUID and then the volume's path.
        AddressName = Value();
        AddressPath = Value();
      } else if (flash_layout::TakeLayoutOption(O, Value, Layout)) {
      } else if (O == "--base") {
        // Up to 64 bits; above 32 for a volume of X64 images only (checked
        // once the images are known).
        BaseText = Value();
        // BaseText keeps the address as typed, for this error and for the width check after the
        // images are known.
        Base = ParseCount(BaseText);
        if (!Base) throw std::invalid_argument("--base needs an address, not '" + BaseText + "'");
      } else {
        return false;
      }
      return true;
    });
    // Must come before the checks below, which would refuse a plain --help for lacking -o and
    // --peim.
    if (Done) return kExitSuccess;
    // A query reads a volume; of the other options it takes only --base.
    if (!ListPath.empty() || !AddressPath.empty()) {
      if (!ListPath.empty() && !AddressPath.empty()) throw std::invalid_argument("--list and --address-of are two queries; give one");
      // Packing options given along with a query are refused rather than silently ignored.
      if (!P.Out.empty() || !P.Files.empty() || P.Size)
        throw std::invalid_argument(std::string(ListPath.empty() ? "--address-of" : "--list") +
                                    " reads a volume: of the packing options it takes only --base");
      // Exactly one of the two paths is set by now, so an empty ListPath means --address-of.
      return ListPath.empty() ? AddressOf(AddressName, AddressPath, Base) : List(ListPath, Base);
    }
    const auto Report = [](const std::string& Line) { std::fprintf(stderr, "%s\n", Line.c_str()); };
    flash_layout::FlashLayout FromLayout;
    // Runs before the check for files, since a layout is given in place of --peim and supplies the
    // files itself. It also fills FromLayout, whose Arch picks the machine below.
    flash_layout::ApplyLayout(P, Layout, Rules, FromLayout, Report);
    if (P.Out.empty() || P.Files.empty()) throw std::invalid_argument("need -o VOLUME and at least one --peim");
    // The processor packed for: a layout's arch (its images must be for it),
    // else the PEIMs' own machine.
    const uint16_t Machine = Layout.Layout.empty()        ? PE_MACHINE_EITHER
                             : FromLayout.Arch == "x64" ? IMAGE_FILE_MACHINE_X64
                                                        : IMAGE_FILE_MACHINE_I386;
    // Has to run before the width check on --base and before packing, as both read P.Machine.
    FinishPackOptions(P, Rules, Report, Machine);
    // The shift leaves whatever lies above 32 bits: 0xFFF00000 gives 0 and passes for either
    // machine, 0x100000000 gives 1 and needs X64 images.
    if (Base && *Base >> 32 && P.Machine != IMAGE_FILE_MACHINE_X64)
      throw std::invalid_argument("--base needs a 32-bit address for a volume of " + MachineName(P.Machine) +
                                  " images, not '" + BaseText + "'");
    // Stays empty when no VPD area was named; the packer then gets none, and the closing message
    // about it is skipped.
    std::optional<VpdArea> Area;
    if (P.Vpd.File) Area = P.Vpd.Area(P.Files);
    // Worked out before packing because the handler below needs it to say where a refused database
    // came from.
    const std::string DbSource = DatabaseSource(P.Files, P.Options);  // for refusals about the database
    Bytes V;
    try {
      V = PackVolumeAt(P.Files, P.Size, Base, Area, P.Machine);
    } catch (const VpdBaseError& E) {
      // The error can lie in the database or in the VPD data, and InDatabase decides which of the
      // two sources the message names.
      throw std::runtime_error((E.InDatabase ? DbSource : P.Vpd.Source) + ": " + E.what());
    } catch (const FvError&) {
      // Passed on as it is, without the output path that the next handler puts in front.
      throw;
    } catch (const std::runtime_error& E) {
      throw std::runtime_error(P.Out + ": " + E.what());
    }
    // ParseVolume throws on a volume that breaks its rules, and as this comes before
    // WriteFileBytes, such a volume never reaches the disk. The result also supplies the length
    // and the VPD address for the message at the end.
    const FirmwareVolume Packed = ParseVolume(V);  // what was written must read back
    CheckPackedDatabase(V, P, Rules, [](const std::string& Line) { std::fprintf(stderr, "%s\n", Line.c_str()); });
    WriteFileBytes(P.Out, V);
    std::printf("fvpack: %s, %zu bytes, %zu files\n", P.Out.c_str(), V.size(), P.Files.size());
    if (Area) {
      // The same choice as in QueryBase: the given base, else the place where the volume ends at 4
      // GiB.
      const uint64_t Start = Base ? *Base : MappedBase(Packed.Length);
      std::printf("fvpack: VPD base %s (the data of %s) written into %s\n",
                  HexWide(VpdAreaAddress(Packed, Start, *Area)).c_str(), P.Vpd.Source.c_str(), DbSource.c_str());
    }
    return kExitSuccess;
  } catch (const std::invalid_argument& E) {
    // This handler has to stand before the one for std::exception, which would also catch
    // invalid_argument and turn a usage error into an input error.
    std::fprintf(stderr, "fvpack: %s\n(see fvpack --help)\n", E.what());
    return kExitUsage;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fvpack: %s\n", E.what());
    return kExitInput;
  }
}
