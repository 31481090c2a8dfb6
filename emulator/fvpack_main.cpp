// fvpack: packs PEIM images and extra sections into a firmware volume, or
// lists the files and sections of one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/depex.h"
#include "emulator/file_io.h"
#include "emulator/firmware_volume.h"
#include "emulator/fv_format.h"
#include "emulator/pe32_image.h"
#include "emulator/volume_images.h"

using namespace emu;

namespace {

constexpr int kExitUsage = 2, kExitInput = 3;

const char kHelp[] = R"(usage: fvpack -o VOLUME --peim IMAGE [FILE OPTIONS] [--peim IMAGE ...]
       fvpack --list VOLUME

Packs PEIM images into a firmware volume (FFS2 file system, 4 KiB blocks,
erase polarity 1). Each image is placed 32-byte aligned and rebased so that
it executes in place where it lies.

file options, applying to the --peim before them:
  --name GUID       the file's name GUID (default: derived from the image)
  --ui TEXT         display name (default: the image's file name without .efi)
  --depex EXPR      dependency expression over PPI GUIDs or known PPI names,
                    with AND, OR, NOT, TRUE, FALSE and parentheses, e.g.
                    "EFI_PEI_PCD_PPI AND EFI_PEI_RSC_HANDLER_PPI"
  --raw FILE        add a RAW section holding FILE's bytes (repeatable)

  --raw-file FILE   add a RAW-type file holding FILE's bytes (takes --name)
  --size BYTES      make the volume exactly BYTES long (a multiple of 4096)
  --te              pack every PEIM image as a TE section (the PE32 headers
                    replaced by the 40-byte TE header) instead of PE32
  --base ADDRESS    the address the volume will lie at (default: ending at
                    4 GiB, as pei_emu maps it); images that execute in place
                    are rebased to their address in it, in either form

  --list VOLUME     parse a volume and print its files and sections
  -h, --help        this text

exit status: 0 done, 2 usage error, 3 bad input (image, expression, volume)
)";

// A stable name for an image without one: 128 bits of FNV-1a over its bytes.
Guid DerivedName(const Bytes& Image) {
  uint64_t A = 0xcbf29ce484222325ull, B = 0x84222325cbf29ce4ull;
  for (uint8_t C : Image) {
    A = (A ^ C) * 0x100000001b3ull;
    B = (B ^ uint8_t(C + 0x5A)) * 0x100000001b3ull;
  }
  Guid G{};
  PutLe64(G.data(), A);
  PutLe64(G.data() + 8, B);
  G[7] = uint8_t((G[7] & 0x0F) | 0x40);  // version 4 layout
  G[8] = uint8_t((G[8] & 0x3F) | 0x80);
  return G;
}

std::string Stem(const std::string& Path) {
  std::string S = Path.substr(Path.find_last_of('/') + 1);
  if (const auto Dot = S.rfind('.'); Dot != std::string::npos) S.resize(Dot);
  return S;
}

int List(const std::string& Path) {
  const Bytes V = ReadFileBytes(Path);
  const FirmwareVolume Fv = ParseVolume(V);
  std::printf("%s: %llu bytes, header %u bytes, %zu files\n", Path.c_str(), (unsigned long long)Fv.Length,
              Fv.HeaderLength, Fv.Files.size());
  for (const auto& F : Fv.Files) {
    std::printf("  0x%06X %-8s %s %6u bytes  %s\n", F.Offset, FileTypeName(F.Type), GuidText(F.Name).c_str(), F.Size,
                F.UiName.c_str());
    for (const auto& S : F.Sections) {
      std::printf("    0x%06X %-14s %6u bytes", S.Offset, SectionTypeName(S.Type), S.DataSize);
      if (S.Type == kSectionPeiDepex) std::printf("  %s", DescribeDepex(&V[S.DataOffset], S.DataSize).c_str());
      std::printf("\n");
    }
  }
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
    std::vector<std::string> Ui;
    std::vector<bool> Named;
    std::vector<PackSection> Depex;
    for (size_t I = 0; I < A.size(); ++I) {
      const std::string& O = A[I];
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
        return 0;
      } else if (O == "--list") {
        return List(Value());
      } else if (O == "-o") {
        Out = Value();
      } else if (O == "--peim") {
        const std::string Path = Value();
        Bytes Image = ReadFileBytes(Path);
        ParsePe(Image);  // refuse what could never boot
        PackFile F;
        F.Type = kFileTypePeim;
        F.Name = DerivedName(Image);
        F.Sections.push_back({kSectionPe32, std::move(Image)});
        Files.push_back(std::move(F));
        Ui.push_back(Stem(Path));
        Named.push_back(false);
        Depex.push_back({});
      } else if (O == "--raw-file") {
        const std::string Path = Value();
        PackFile F;
        F.Type = kFileTypeRaw;
        F.RawData = ReadFileBytes(Path);
        F.Name = DerivedName(F.RawData);
        Files.push_back(std::move(F));
        Ui.push_back("");
        Named.push_back(false);
        Depex.push_back({});
      } else if (O == "--size") {
        const std::string V = Value();
        char* End = nullptr;
        Size = std::strtoull(V.c_str(), &End, 0);
        if (V.empty() || *End) throw std::invalid_argument("--size needs a number, not '" + V + "'");
      } else if (O == "--te") {
        Te = true;
      } else if (O == "--base") {
        const std::string V = Value();
        char* End = nullptr;
        const unsigned long long B = std::strtoull(V.c_str(), &End, 0);
        if (V.empty() || *End || B > 0xFFFFFFFFull) throw std::invalid_argument("--base needs a 32-bit address, not '" + V + "'");
        Base = uint32_t(B);
      } else if (O == "--name") {
        const std::string G = Value();
        const auto Parsed = ParseGuid(G);
        if (!Parsed) throw std::invalid_argument("'" + G + "' is not a GUID in registry form");
        Current().Name = *Parsed;
        Named.back() = true;
      } else if (O == "--ui") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--ui applies to a --peim");
        Ui.back() = Value();
      } else if (O == "--depex") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--depex applies to a --peim");
        Depex.back() = {kSectionPeiDepex, CompileDepex(Value())};
      } else if (O == "--raw") {
        if (Current().Type == kFileTypeRaw) throw std::invalid_argument("--raw applies to a --peim");
        Current().Sections.push_back({kSectionRaw, ReadFileBytes(Value())});
      } else {
        throw std::invalid_argument("unknown option " + O);
      }
    }
    if (Out.empty() || Files.empty()) throw std::invalid_argument("need -o VOLUME and at least one --peim");
    // Section order in each file: dependency expression, name, image, data.
    for (size_t I = 0; I < Files.size(); ++I) {
      if (Files[I].Type == kFileTypeRaw) continue;
      auto& S = Files[I].Sections;
      S.insert(S.begin(), UserInterfaceSection(Ui[I]));
      if (!Depex[I].Data.empty()) S.insert(S.begin(), Depex[I]);
    }
    for (size_t I = 0; Te && I < Files.size(); ++I) try {
        ConvertImagesToTe(Files[I]);
      } catch (const PeError& E) {
        throw PeError(Ui[I] + ": cannot convert to TE: " + E.what());
      }
    const Bytes V = PackVolumeAt(Files, Size, Base);
    ParseVolume(V);  // what was written must read back
    WriteFileBytes(Out, V);
    std::printf("fvpack: %s, %zu bytes, %zu files\n", Out.c_str(), V.size(), Files.size());
    return 0;
  } catch (const std::invalid_argument& E) {
    std::fprintf(stderr, "fvpack: %s\n(see fvpack --help)\n", E.what());
    return kExitUsage;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fvpack: %s\n", E.what());
    return kExitInput;
  }
}
