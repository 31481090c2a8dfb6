// pcdtool: build, check and dump PCD database images.
//   pcdtool build PLATFORM.yaml -o IMAGE
//   pcdtool check IMAGE
//   pcdtool dump IMAGE [--json]
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/pcdtool/description/yaml_description.h"
#include "tools/pcdtool/dump/dump.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {

// False for anything that cannot be read as a regular file (a missing path,
// a directory, a read error); the callers name the path.
bool ReadFile(const std::string& Path, std::string& Out) {
  std::error_code Error;
  if (!std::filesystem::is_regular_file(Path, Error)) return false;
  std::ifstream F(Path, std::ios::binary);
  if (!F) return false;
  std::ostringstream Bytes;
  Bytes << F.rdbuf();
  if (F.bad()) return false;
  Out = std::move(Bytes).str();
  return true;
}

bool ReadImage(const std::string& Path, std::vector<UINT8>& Out) {
  std::string Text;
  if (!ReadFile(Path, Text)) {
    std::cerr << Path << ": cannot read the file\n";
    return false;
  }
  Out.assign(Text.begin(), Text.end());
  return true;
}

int PrintProblems(const std::string& Path, const std::vector<pcd_image::Problem>& Problems, std::ostream& To) {
  for (const pcd_image::Problem& P : Problems) To << Path << ": " << pcd_image::FormatProblem(P) << "\n";
  return Problems.empty() ? 0 : 1;
}

int Build(const std::string& Input, const std::string& Output) {
  std::string Text;
  if (!ReadFile(Input, Text)) {
    std::cerr << Input << ": cannot read the file\n";
    return 1;
  }
  std::vector<UINT8> Image;
  pcdtool::PlatformDescription D;
  try {
    D = pcdtool::LoadDescription(Text, Input);
    Image = pcd_db_builder::Build(D.Db).Image;
  } catch (const pcdtool::DescriptionError& E) {
    std::cerr << E.what() << "\n";
    return 1;
  } catch (const pcd_db_builder::BuildError& E) {
    // Point at the token's entry when the layout refused a token.
    std::cerr << Input;
    if (E.Token && *E.Token < D.TokenMarks.size())
      std::cerr << ":" << D.TokenMarks[*E.Token].Line << ":" << D.TokenMarks[*E.Token].Column << ": token '"
                << D.TokenLabels[*E.Token] << "'";
    std::cerr << ": " << E.what() << "\n";
    return 1;
  }
  // What the description allows but the module cannot take (sizes above the
  // HOB limits, say) is refused here rather than on the board.
  if (PrintProblems(Input, pcd_image::CheckImage(Image), std::cerr) != 0) return 1;
  std::ofstream F(Output, std::ios::binary);
  F.write(reinterpret_cast<const char*>(Image.data()), std::streamsize(Image.size()));
  if (!F) {
    std::cerr << Output << ": cannot write the image\n";
    return 1;
  }
  return 0;
}

int Check(const std::string& Path) {
  std::vector<UINT8> Image;
  if (!ReadImage(Path, Image)) return 2;
  return PrintProblems(Path, pcd_image::CheckImage(Image), std::cout);
}

int Dump(const std::string& Path, bool AsJson) {
  std::vector<UINT8> Image;
  if (!ReadImage(Path, Image)) return 2;
  if (PrintProblems(Path, pcd_image::CheckImage(Image), std::cerr) != 0) {
    std::cerr << Path << ": not dumped; the image fails the check\n";
    return 1;
  }
  try {
    const pcd_image::DecodedImage D = pcd_image::Decode(Image);
    std::cout << (AsJson ? pcdtool::DumpJson(D) : pcdtool::DumpText(D));
  } catch (const std::exception& E) {  // a SKU record that rewrites the tables it needs
    std::cerr << Path << ": " << E.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  CLI::App App{"Build, check and dump PCD database images."};
  App.require_subcommand(1);
  std::string Input, Output, ImagePath;
  bool AsJson = false;

  CLI::App* B = App.add_subcommand("build", "compile a platform description into a RAW-section image");
  B->add_option("PLATFORM", Input, "the platform description (YAML)")->required();
  B->add_option("-o,--output", Output, "the image to write")->required();
  CLI::App* C = App.add_subcommand("check", "report every rule the image breaks; exit 1 if any");
  C->add_option("IMAGE", ImagePath, "the image")->required();
  CLI::App* D = App.add_subcommand("dump", "print the tokens and the SKU changes of an image");
  D->add_option("IMAGE", ImagePath, "the image")->required();
  D->add_flag("--json", AsJson, "print JSON for scripts");

  CLI11_PARSE(App, Argc, Argv);
  if (B->parsed()) return Build(Input, Output);
  if (C->parsed()) return Check(ImagePath);
  return Dump(ImagePath, AsJson);
}
