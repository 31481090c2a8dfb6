// fvpack: packs PEIM images and extra sections into a firmware volume, or
// lists the files and sections of one.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/cli_common.h"
#include "host_fv/depex.h"
#include "host_fv/firmware_volume.h"
#include "emulator/guest_layout.h"
#include "host_fv/pe32_image.h"
#include "host_fv/volume_images.h"
#include "fv_format/fv_format.h"
#include "host_pi/digest.h"
#include "host_pi/file_io.h"
#include "host_pi/hex_text.h"
#include "pcd_service_pei/pcd_db_format.h"

using namespace emu;

namespace {

const char kHelp[] = R"(usage: fvpack -o VOLUME --peim IMAGE [FILE OPTIONS] [--peim IMAGE ...]
       fvpack --list VOLUME [--base ADDRESS]
       fvpack --address-of GUID VOLUME [--base ADDRESS]

Packs PEIM images into a firmware volume (FFS2 file system, 4 KiB blocks,
erase polarity 1). Each image is placed 32-byte aligned and rebased so that
it executes in place where it lies.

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
  --te              pack every PEIM image as a TE section (the PE32 headers
                    replaced by the 40-byte TE header) instead of PE32
  --base ADDRESS    the address the volume will lie at (default: ending at
                    4 GiB, as pei_emu maps it); images that execute in place
                    are rebased to their address in it, in either form

  --list VOLUME     parse a volume and print its files and sections, each
                    with the address its data has when the volume is mapped
                    at the top of 4 GiB, as pei_emu maps it (or at --base
                    ADDRESS, given with it)
  --address-of GUID VOLUME
                    print only that address for the file named GUID (for a
                    VPD file packed without --vpd: the VPD base the database
                    must name)
  --version         the tools' version
  -h, --help        this text

)";

// The PCD module finds its database through its own file name, which it
// carries as a constant: an image holding those 16 bytes is the module.
bool IsPcdModule(const Bytes& Image) {
  const Guid Name = GuidFromPi(PCD_MODULE_FILE_GUID);
  return std::search(Image.begin(), Image.end(), Name.begin(), Name.end()) != Image.end();
}

// A stable name for an image without one: the digest of its bytes.
Guid DerivedName(const Bytes& Image) {
  Guid G = Digest128(Image.data(), Image.size());
  G[7] = uint8_t((G[7] & 0x0F) | 0x40);  // version 4 layout
  G[8] = uint8_t((G[8] & 0x3F) | 0x80);
  return G;
}

FirmwareVolume ReadVolume(const std::string& Path, Bytes& V) {
  V = ReadFileBytes(Path, kFlashWindow, "a volume (the flash window)");
  try {
    return ParseVolume(V);
  } catch (const FvError& E) {
    throw FvError(E.Offset, Path + ": " + E.what());
  }
}

// Where a volume read back lies: at the --base given with the query, else
// where pei_emu maps it.
uint64_t QueryBase(const FirmwareVolume& Fv, std::optional<uint32_t> Base) {
  return Base ? *Base : MappedBase(Fv.Length);
}

int List(const std::string& Path, std::optional<uint32_t> At) {
  Bytes V;
  const FirmwareVolume Fv = ReadVolume(Path, V);
  const uint64_t Base = QueryBase(Fv, At);
  std::printf("%s: %llu bytes, header %u bytes, %zu files, mapped at %s\n", Path.c_str(),
              (unsigned long long)Fv.Length, Fv.HeaderLength, Fv.Files.size(), HexWide(Base).c_str());
  for (const auto& F : Fv.Files) {
    std::printf("  0x%06X %-8s %s %6u bytes  data at %s  %s\n", F.Offset, FileTypeName(F.Type),
                GuidText(F.Name).c_str(), F.Size, HexWide(Base + F.Offset + sizeof(FfsFileHeader)).c_str(),
                F.UiName.c_str());
    for (const auto& S : F.Sections) {
      std::printf("    0x%06X %-14s %6u bytes  data at %s", S.Offset, SectionTypeName(S.Type), S.DataSize,
                  HexWide(Base + S.DataOffset).c_str());
      if (S.Type == EFI_SECTION_PEI_DEPEX) std::printf("  %s", DescribeDepex(&V[S.DataOffset], S.DataSize).c_str());
      std::printf("\n");
    }
  }
  return 0;
}

int AddressOf(const std::string& Name, const std::string& Path, std::optional<uint32_t> At) {
  const auto G = ParseGuid(Name);
  if (!G) throw std::invalid_argument("--address-of: '" + Name + "' is not a GUID in registry form");
  Bytes V;
  const FirmwareVolume Fv = ReadVolume(Path, V);
  const FvFile* F = Fv.FindFile(*G);
  if (!F) throw std::runtime_error(Path + ": no file named " + Name);
  std::printf("%s\n", HexWide(QueryBase(Fv, At) + F->Offset + sizeof(FfsFileHeader)).c_str());
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<std::string> A(Argv + 1, Argv + Argc);
  if (A.empty()) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  try {
    std::string Out;
    uint64_t Size = 0;
    bool Te = false;
    std::optional<uint32_t> Base;
    std::vector<PackFile> Files;
    std::vector<PackFileOptions> Options;  // of each file, in order
    VpdChoice Vpd;
    bool AfterRaw = false;  // the option before this one was a --raw
    std::string ListPath, AddressName, AddressPath;  // the queries of a packed volume
    for (size_t I = 0; I < A.size(); ++I) {
      const std::string& O = A[I];
      const bool FollowsRaw = AfterRaw;
      AfterRaw = false;
      auto Value = [&]() -> std::string {
        if (I + 1 >= A.size()) throw std::invalid_argument(O + " needs a value");
        return A[++I];
      };
      auto Current = [&]() -> PackFile& {
        if (Files.empty()) throw std::invalid_argument(O + " must follow a --peim");
        return Files.back();
      };
      if (O == "-h" || O == "--help") {
        std::fputs(kHelp, stdout);
        std::printf(kExitCodeHelp, "not used by fvpack");
        return kExitSuccess;
      } else if (O == "--version") {
        std::printf("fvpack %s\n", kToolsVersion);
        return kExitSuccess;
      } else if (O == "--list") {
        ListPath = Value();
      } else if (O == "--address-of") {
        AddressName = Value();
        AddressPath = Value();
      } else if (O == "-o") {
        Out = Value();
      } else if (O == "--peim") {
        const std::string Path = Value();
        Bytes Image = ReadFileBytes(Path, kFlashWindow, "a PE32 image (the flash window)");
        try {
          ParsePe(Image);  // refuse what could never boot
        } catch (const PeError& E) {
          throw PeError(Path + ": " + E.what());
        }
        PackFile F;
        F.Type = kFileTypePeim;
        const bool Pcd = IsPcdModule(Image);
        F.Name = Pcd ? GuidFromPi(PCD_MODULE_FILE_GUID) : DerivedName(Image);
        F.Sections.push_back({EFI_SECTION_PE32, std::move(Image)});
        Files.push_back(std::move(F));
        Options.push_back({PathStem(Path), Pcd, {}, Path, {}});
      } else if (O == "--raw-file") {
        const std::string Path = Value();
        PackFile F;
        F.Type = kFileTypeRaw;
        F.RawData = ReadFileBytes(Path, kFlashWindow, "a RAW file (the flash window)");
        F.Name = DerivedName(F.RawData);
        Files.push_back(std::move(F));
        Options.push_back({"", false, {}, Path, {}});
      } else if (O == "--vpd") {
        Current();  // refuses a --vpd before any file
        ChooseVpd(Vpd, Files, Options, FollowsRaw, "volume");
      } else if (O == "--size") {
        const std::string V = Value();
        const auto N = ParseCount(V);
        if (!N || *N == 0 || *N % kFvBlockSize || *N > kFlashWindow)
          throw std::invalid_argument("--size needs a multiple of 4096 from 4096 to " + std::to_string(kFlashWindow) +
                                      " (the flash window), not '" + V + "'");
        Size = *N;
      } else if (O == "--te") {
        Te = true;
      } else if (O == "--base") {
        const std::string V = Value();
        const auto B = ParseCount(V);
        if (!B || *B > 0xFFFFFFFFull) throw std::invalid_argument("--base needs a 32-bit address, not '" + V + "'");
        Base = uint32_t(*B);
      } else if (O == "--name") {
        const std::string G = Value();
        const auto Parsed = ParseGuid(G);
        if (!Parsed) throw std::invalid_argument("--name: '" + G + "' is not a GUID in registry form");
        Current().Name = *Parsed;
        Options.back().Named = true;
      } else if (O == "--ui") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--ui applies to a --peim");
        Options.back().Ui = Value();
      } else if (O == "--depex") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--depex applies to a --peim");
        const std::string E = Value();
        try {
          Options.back().Depex = {EFI_SECTION_PEI_DEPEX, CompileDepex(E)};
        } catch (const std::exception& Bad) {
          throw std::runtime_error(Options.back().Source + ": --depex '" + E + "': " + Bad.what());
        }
      } else if (O == "--raw") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--raw applies to a --peim");
        const std::string Path = Value();
        Current().Sections.push_back({EFI_SECTION_RAW, ReadFileBytes(Path, kFlashWindow, "a RAW section (the flash window)")});
        Options.back().RawSources.push_back(Path);
        AfterRaw = true;
      } else {
        throw std::invalid_argument("unknown option " + O + (O.empty() || O[0] != '-' ? " (files follow --peim, --raw or --raw-file)" : ""));
      }
    }
    // A query reads a volume; of the other options it takes only --base.
    if (!ListPath.empty() || !AddressPath.empty()) {
      if (!ListPath.empty() && !AddressPath.empty()) throw std::invalid_argument("--list and --address-of are two queries; give one");
      if (!Out.empty() || !Files.empty() || Size || Te)
        throw std::invalid_argument(std::string(ListPath.empty() ? "--address-of" : "--list") +
                                    " reads a volume: of the packing options it takes only --base");
      return ListPath.empty() ? AddressOf(AddressName, AddressPath, Base) : List(ListPath, Base);
    }
    if (Out.empty() || Files.empty()) throw std::invalid_argument("need -o VOLUME and at least one --peim");
    for (size_t I = 0; I < Files.size(); ++I) {
      if (Files[I].Type != kFileTypeRaw && !Options[I].Named && Files[I].Sections.size() > 1)
        std::fprintf(stderr,
                     "fvpack: warning: %s: packed with --raw data but without --name, under the derived name %s; "
                     "a module that finds its data through its own file name will not find it\n",
                     Options[I].Source.c_str(), GuidText(Files[I].Name).c_str());
      AddOptionSections(Files[I], Options[I]);
    }
    for (size_t I = 0; Te && I < Files.size(); ++I) try {
        ConvertImagesToTe(Files[I]);
      } catch (const PeError& E) {
        throw PeError(Options[I].Ui + ": cannot convert to TE: " + E.what());
      }
    std::optional<VpdArea> Area;
    if (Vpd.File) Area = Vpd.Area(Files);
    const std::string DbSource = DatabaseSource(Files, Options);  // for refusals about the database
    Bytes V;
    try {
      V = PackVolumeAt(Files, Size, Base, Area);
    } catch (const VpdBaseError& E) {
      throw std::runtime_error((E.InDatabase ? DbSource : Vpd.Source) + ": " + E.what());
    } catch (const FvError&) {
      throw;
    } catch (const std::runtime_error& E) {
      throw std::runtime_error(Out + ": " + E.what());
    }
    const FirmwareVolume Packed = ParseVolume(V);  // what was written must read back
    WriteFileBytes(Out, V);
    std::printf("fvpack: %s, %zu bytes, %zu files\n", Out.c_str(), V.size(), Files.size());
    if (Area) {
      const uint64_t Start = Base ? *Base : MappedBase(Packed.Length);
      std::printf("fvpack: VPD base %s (the data of %s) written into %s\n",
                  HexWide(VpdAreaAddress(Packed, Start, *Area)).c_str(), Vpd.Source.c_str(), DbSource.c_str());
    }
    return 0;
  } catch (const std::invalid_argument& E) {
    std::fprintf(stderr, "fvpack: %s\n(see fvpack --help)\n", E.what());
    return kExitUsage;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fvpack: %s\n", E.what());
    return kExitInput;
  }
}
