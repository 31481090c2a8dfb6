// ParseFlashLayout: the keys checked where they stand, with the description
// format's YAML rules (no key twice, no second document, no control bytes).
#include "flash_layout/flash_layout.h"

#include <algorithm>
#include <filesystem>

#include "host_fv/depex.h"
#include "host_pi/file_io.h"
#include "tools/pcdtool/description/yaml_description.h"
#include "tools/pcdtool/description/yaml_text.h"
#include "tools/pcdtool/description/yaml_values.h"

namespace flash_layout {
namespace {

namespace fs = std::filesystem;
using pcdtool::detail::OnlyKeys;
using pcdtool::detail::ReadString;
using pcdtool::detail::ReadUnsigned;
using pcdtool::detail::Source;

constexpr uint64_t kRomGranularity = 0x10000, kMaxRom = 16u << 20;

struct Reader {
  Source S;
  fs::path Folder;  // the layout's

  LayoutPath Path(const YAML::Node& N, const char* What, bool Data) const {
    const std::string Given = ReadString(S, N, "", What);
    if (Given.empty()) S.Fail(N, "", std::string(What) + " must name a file");
    LayoutPath P{Given, "", N.Mark().line + 1, N.Mark().column + 1};
    if (Data) P.Path = (Folder / Given).lexically_normal().string();
    return P;
  }

  emu::Guid Guid(const YAML::Node& N, const std::string& Entry) const {
    const std::string T = ReadString(S, N, "", "name");
    const auto G = emu::ParseGuid(T);
    if (!G) S.Fail(N, "", Entry + ": name '" + T + "' is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
    return *G;
  }

  bool Form(const YAML::Node& N, const std::string& Entry) const {
    const std::string T = ReadString(S, N, "", "image-form");
    if (T != "te" && T != "pe32") S.Fail(N, "", Entry + "image-form '" + T + "' is neither te nor pe32");
    return T == "te";
  }

  LayoutFile File(const YAML::Node& N, size_t Index) const {
    if (!N.IsMap()) S.Fail(N, "", "file " + std::to_string(Index) + ": an entry is a mapping (peim:, raw-file: or vpd:)");
    LayoutFile F;
    F.Line = N.Mark().line + 1;
    F.Column = N.Mark().column + 1;
    const std::string Entry = "file " + std::to_string(Index);
    if (N["peim"]) {
      OnlyKeys(S, N, {"peim", "name", "ui", "depex", "raw", "image-form"}, "", "a peim entry");
      F.Kind = FileKind::Peim;
      F.File = Path(N["peim"], "peim", false);
      const std::string Label = Entry + " (" + F.File.Given + ")";
      if (N["ui"]) F.Ui = ReadString(S, N["ui"], "", "ui");
      if (N["depex"]) {
        F.Depex = ReadString(S, N["depex"], "", "depex");
        try {
          emu::CompileDepex(F.Depex);
        } catch (const std::exception& E) {
          S.Fail(N["depex"], "", Label + ": depex '" + F.Depex + "': " + E.what());
        }
      }
      if (const YAML::Node R = N["raw"]) {
        if (R.IsSequence())
          for (const YAML::Node& E : R) F.Raw.push_back(Path(E, "raw", true));
        else
          F.Raw.push_back(Path(R, "raw", true));
      }
      if (N["image-form"]) F.Te = Form(N["image-form"], Label + ": ");
      if (N["name"]) F.Name = Guid(N["name"], Label);
    } else if (N["raw-file"]) {
      OnlyKeys(S, N, {"raw-file", "name"}, "", "a raw-file entry");
      F.Kind = FileKind::RawFile;
      F.File = Path(N["raw-file"], "raw-file", true);
      if (N["name"]) F.Name = Guid(N["name"], Entry + " (" + F.File.Given + ")");
    } else if (N["vpd"]) {
      F.Kind = FileKind::Vpd;
      const YAML::Node V = N["vpd"];
      OnlyKeys(S, N, {"vpd"}, "", "a vpd entry");
      OnlyKeys(S, V, {"name", "file"}, "", "vpd");
      if (V["file"]) F.File = Path(V["file"], "file", true);
      if (V["name"]) F.Name = Guid(V["name"], Entry + " (the VPD area)");
    } else {
      S.Fail(N, "", Entry + ": an entry starts with peim:, raw-file: or vpd:");
    }
    return F;
  }
};

bool IsDescription(const std::string& Path) {
  const std::string Ext = fs::path(Path).extension().string();
  return Ext == ".yaml" || Ext == ".yml";
}

}  // namespace

FlashLayout ParseFlashLayout(const std::string& Text, const std::string& Path) {
  const Reader R{{Path}, fs::path(Path).parent_path()};
  const Source& S = R.S;
  YAML::Node Root;
  try {
    pcdtool::detail::CheckYamlText(S, Text);
    Root = YAML::Load(Text);
  } catch (const YAML::ParserException& E) {
    S.Fail(E.mark, "", "YAML syntax: " + E.msg);
  }
  if (Root.IsNull()) S.Fail(YAML::Mark(), "", "the layout is empty: it needs at least 'size' and 'volume'");
  OnlyKeys(S, Root, {"arch", "size", "database", "variables", "volume", "boot-block", "foundation"}, "",
           "the layout");
  FlashLayout L;
  L.File = Path;
  if (const YAML::Node A = Root["arch"]) {
    // One processor, or a list of those the platform's images are built for.
    L.Arches.clear();
    const auto Take = [&](const YAML::Node& N) {
      const std::string Arch = ReadString(S, N, "", "arch");
      if (Arch != "ia32" && Arch != "x64")
        S.Fail(N, "", "arch '" + Arch + "': the packers make ia32 and x64 platforms");
      if (std::find(L.Arches.begin(), L.Arches.end(), Arch) != L.Arches.end())
        S.Fail(N, "", "arch '" + Arch + "' is listed twice");
      L.Arches.push_back(Arch);
    };
    if (A.IsSequence()) {
      for (const YAML::Node& N : A) Take(N);
      if (L.Arches.empty()) S.Fail(A, "", "arch: the list names no processor");
    } else {
      Take(A);
    }
    L.Arch = L.Arches.front();
  }
  if (!Root["size"]) S.Fail(Root, "", "the layout needs 'size', the ROM's size in bytes");
  L.Size = ReadUnsigned(S, Root["size"], ~uint64_t(0), "", "size");
  if (L.Size == 0 || L.Size % kRomGranularity || L.Size > kMaxRom)
    S.Fail(Root["size"], "", "size " + Root["size"].Scalar() +
                                 " is not a multiple of 64 KiB from 64 KiB to 16 MiB (the ROM window below 4 GiB)");
  if (Root["database"]) {
    L.Database = R.Path(Root["database"], "database", true);
    L.DatabaseIsDescription = IsDescription(L.Database->Given);
  }
  if (Root["variables"]) L.Variables = R.Path(Root["variables"], "variables", true);
  if (Root["boot-block"]) L.BootBlock = R.Path(Root["boot-block"], "boot-block", false);
  if (Root["foundation"]) L.Foundation = R.Path(Root["foundation"], "foundation", false);
  if (!Root["volume"]) S.Fail(Root, "", "the layout needs 'volume' with its 'files'");
  const YAML::Node V = Root["volume"];
  OnlyKeys(S, V, {"image-form", "files"}, "", "volume");
  if (V["image-form"]) L.Te = R.Form(V["image-form"], "");
  if (!V["files"] || !V["files"].IsSequence() || V["files"].size() == 0)
    S.Fail(V["files"] && !V["files"].IsNull() ? V["files"] : V, "", "volume: 'files' must list the volume's files");
  bool Vpd = false;
  for (const YAML::Node& E : V["files"]) {
    L.Files.push_back(R.File(E, L.Files.size() + 1));
    if (L.Files.back().Kind != FileKind::Vpd) continue;
    if (Vpd) S.Fail(E, "", "file " + std::to_string(L.Files.size()) + ": a second VPD area; a volume has one");
    Vpd = true;
  }
  return L;
}

FlashLayout LoadFlashLayout(const std::string& Path) {
  const emu::Bytes B = emu::ReadFileBytes(Path, 1u << 20, "a flash layout");
  return ParseFlashLayout(std::string(B.begin(), B.end()), Path);
}

std::string FindImage(const FlashLayout& L, const LayoutPath& Image, const std::vector<std::string>& ImageFolders) {
  const fs::path Folder = fs::path(L.File).parent_path();
  std::vector<fs::path> Tried;
  if (Image.Given.find('/') == std::string::npos)
    for (const std::string& F : ImageFolders) Tried.push_back(fs::path(F) / Image.Given);
  Tried.push_back((Folder / Image.Given).lexically_normal());
  std::string List;
  for (const fs::path& P : Tried) {
    std::error_code E;
    if (fs::is_regular_file(P, E)) return P.string();
    List += (List.empty() ? "" : ", ") + P.string();
  }
  throw pcdtool::DescriptionError(L.File + ":" + std::to_string(Image.Line) + ":" + std::to_string(Image.Column) +
                                  ": '" + Image.Given + "' is not found (looked for " + List + ")");
}

}  // namespace flash_layout
