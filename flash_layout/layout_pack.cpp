#include "flash_layout/layout_pack.h"

#include <algorithm>

#include "host_pi/file_io.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "tools/pcdtool/description/build_image.h"

namespace flash_layout {
namespace {

constexpr uint64_t kMaxInput = 16u << 20;

[[noreturn]] void Fail(const FlashLayout& L, int Line, int Column, const std::string& Message) {
  throw pcdtool::DescriptionError(L.File + ":" + std::to_string(Line) + ":" + std::to_string(Column) + ": " +
                                  Message);
}

struct Database {
  emu::Bytes Image, Vpd;
  std::string Source;  // what messages call it
};

// The layout's database: built from its description for the layout's arch
// (its warnings to Report, its refusals as they are), or read as an image.
std::optional<Database> ReadDatabase(const FlashLayout& L, const std::function<void(const std::string&)>& Report) {
  if (!L.Database) return std::nullopt;
  const std::string& Path = L.Database->Path;
  if (!L.DatabaseIsDescription) return Database{emu::ReadFileBytes(Path, kMaxInput, "a PCD database image"), {}, Path};
  const emu::Bytes Text = emu::ReadFileBytes(Path, kMaxInput, "a platform description");
  // By the rules of the module of the processor packed for.
  const pcd_image::Arch Target = L.Arch == "x64" ? pcd_image::Arch::X64 : pcd_image::Arch::Ia32;
  pcdtool::BuiltImage B = pcdtool::BuildImage(
      pcdtool::LoadDescription(std::string(Text.begin(), Text.end()), Path, Target), Path, Target);
  for (const pcd_image::Problem& P : B.Warnings) Report(Path + ": " + pcd_image::FormatProblem(P));
  return Database{std::move(B.Image), std::move(B.Vpd), Path + " (built)"};
}

}  // namespace

emu::PackOptions LayoutPackOptions(const FlashLayout& L, const emu::PackerRules& Rules, const PackChoices& Choices,
                                   const std::function<void(const std::string&)>& Report) {
  std::optional<Database> Db = ReadDatabase(L, Report);
  const bool WriteVpdBase = Choices.Database.empty();
  if (!WriteVpdBase) {
    if (!Db) Db = Database{};
    Db->Image = emu::ReadFileBytes(Choices.Database, kMaxInput, "a PCD database image");
    Db->Source = Choices.Database;
  }
  emu::PackOptions P;
  P.Size = L.Size;
  bool DatabasePacked = false;
  for (size_t I = 0; I < L.Files.size(); ++I) {
    const LayoutFile& F = L.Files[I];
    const std::string Entry = "file " + std::to_string(I + 1);
    switch (F.Kind) {
      case FileKind::Peim: {
        const std::string Path = FindImage(L, F.File, Choices.ImageFolders);
        emu::Bytes Image = emu::ReadFileBytes(Path, kMaxInput, "an image");
        const bool Pcd = emu::IsPcdModule(Image);
        emu::AddPeim(P, Rules, std::move(Image), Path);
        // The PCD module finds its database through its own file name.
        if (F.Name) emu::NameLastFile(P, *F.Name);
        else if (Pcd) emu::NameLastFile(P, emu::GuidFromPi(PCD_MODULE_FILE_GUID));
        if (!F.Ui.empty()) emu::SetLastUi(P, F.Ui);
        if (!F.Depex.empty()) emu::SetLastDepex(P, F.Depex);
        if (Pcd && Db) {
          if (!F.Raw.empty())
            Fail(L, F.Line, F.Column, Entry + " (" + F.File.Given + "): the PCD module's database is the layout's "
                                      "'database'; give it there or as this entry's raw, not both");
          emu::AddLastRaw(P, Db->Image, Db->Source);
          DatabasePacked = true;
        }
        for (const LayoutPath& R : F.Raw) emu::AddLastRaw(P, emu::ReadFileBytes(R.Path, kMaxInput, "a RAW section"), R.Path);
        if (Choices.Te ? *Choices.Te : F.Te.value_or(L.Te)) emu::ConvertLastToTe(P);
        break;
      }
      case FileKind::RawFile:
        emu::AddRawFile(P, Rules, emu::ReadFileBytes(F.File.Path, kMaxInput, "a RAW file"), F.File.Path);
        if (F.Name) emu::NameLastFile(P, *F.Name);
        break;
      case FileKind::Vpd: {
        if (F.File.Given.empty() && (!Db || Db->Vpd.empty()))
          Fail(L, F.Line, F.Column, Entry + " (the VPD area): its bytes come from the 'database' description's vpd "
                                    "token values, and there are none; give them there or as vpd: {file: PATH}");
        if (F.File.Given.empty())
          emu::AddRawFile(P, Rules, Db->Vpd, Db->Source + ", its VPD image");
        else
          emu::AddRawFile(P, Rules, emu::ReadFileBytes(F.File.Path, kMaxInput, "a VPD image"), F.File.Path);
        if (F.Name) emu::NameLastFile(P, *F.Name);
        if (WriteVpdBase) emu::MarkLastVpd(P, Rules, false);
        break;
      }
    }
    if (!Rules.DerivedNames && !P.Options.back().Named)
      Fail(L, F.Line, F.Column, Entry + " (" + (F.File.Given.empty() ? "the VPD area" : F.File.Given) +
                                    "): needs a 'name': every file of a ROM is named by its GUID");
  }
  if (Db && !DatabasePacked && !WriteVpdBase)
    throw std::runtime_error(Choices.Database + ": no PCD module in the layout's volume to take the database");
  if (Db && !DatabasePacked)
    Fail(L, L.Database->Line, L.Database->Column,
         "the database has no PCD module to go into: the volume's files hold no pcd_service_pei image");
  return P;
}

bool TakeLayoutOption(const std::string& O, const std::function<std::string()>& Value, LayoutRequest& R) {
  if (O == "--flash") {
    R.Layout = Value();
  } else if (O == "--images") {
    R.Choices.ImageFolders.push_back(Value());
  } else if (O == "--database") {
    R.Choices.Database = Value();
  } else if (O == "--image-form") {
    const std::string V = Value();
    if (V != "te" && V != "pe32") throw std::invalid_argument("--image-form takes te or pe32, not '" + V + "'");
    R.Choices.Te = V == "te";
  } else if (O == "--arch") {
    R.Choices.Arch = Value();
    if (R.Choices.Arch != "ia32" && R.Choices.Arch != "x64")
      throw std::invalid_argument("--arch takes ia32 or x64, not '" + R.Choices.Arch + "'");
  } else {
    return false;
  }
  return true;
}

void ApplyLayout(emu::PackOptions& P, const LayoutRequest& R, const emu::PackerRules& Rules, FlashLayout& L,
                 const std::function<void(const std::string&)>& Report) {
  if (R.Layout.empty()) {
    if (!R.Choices.ImageFolders.empty() || R.Choices.Te || !R.Choices.Database.empty() || !R.Choices.Arch.empty())
      throw std::invalid_argument("--images, --image-form, --database and --arch apply to a --flash layout");
    return;
  }
  if (!P.Files.empty())
    throw std::invalid_argument("--flash " + R.Layout + " names the files; give no --peim or --raw-file with it");
  L = LoadFlashLayout(R.Layout);
  if (!R.Choices.Arch.empty()) {
    if (std::find(L.Arches.begin(), L.Arches.end(), R.Choices.Arch) == L.Arches.end()) {
      std::string Named;
      for (const std::string& A : L.Arches) Named += (Named.empty() ? "" : ", ") + A;
      throw std::runtime_error(R.Layout + ": --arch " + R.Choices.Arch + ": the layout's images are built for " + Named +
                               " (its arch)");
    }
    L.Arch = R.Choices.Arch;
  }
  emu::PackOptions From = LayoutPackOptions(L, Rules, R.Choices, Report);
  From.Out = P.Out;
  From.AllowDamaged = P.AllowDamaged;
  if (P.Size) From.Size = P.Size;
  P = std::move(From);
}

}  // namespace flash_layout
