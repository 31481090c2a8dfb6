// pcdtool: build, check and dump PCD database images.
//   pcdtool build [--arch ia32|x64] PLATFORM.yaml -o IMAGE [--vpd-image VPD]
//   pcdtool check [--werror] [--arch ia32|x64] IMAGE
//   pcdtool dump [--json] [--hob] [--svg PICTURE] [--arch ia32|x64] IMAGE
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "host_pi/file_io.h"
#include "host_pi/tool_cli.h"
#include "tools/pcdtool/description/build_image.h"
#include "tools/pcdtool/dump/dump.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {

using emu::kExitFindings, emu::kExitInput, emu::kExitUsage;
constexpr int kExitOk = emu::kExitSuccess;

constexpr const char* kExitHelp = R"(
exit status:
  0  done; check and dump print warnings but pass them
  1  findings: the image has an error (check, dump), or a warning with --werror
  2  usage: unknown option or subcommand, missing argument, an output that
     cannot be written, or -o naming the description
  3  bad input: a file that cannot be read, or a description that build
     refuses (every line names the file, line and column)
  4  not used by pcdtool (a guest fault, in pei_emu)
)";

// Images and descriptions are far smaller; anything larger is no input of
// this tool, and is refused before it is read.
constexpr std::uint64_t kMaxInputBytes = 16u << 20;

// On failure the reason has already been printed and Out is unchanged, so a caller has nothing
// left to do but return its exit code.
bool Read(const std::string& Path, std::string& Out) {
  try {
    const emu::Bytes B = emu::ReadFileBytes(Path, kMaxInputBytes, "an input of pcdtool");
    Out.assign(B.begin(), B.end());
    return true;
  } catch (const emu::FileError& E) {
    std::cerr << E.what() << "\n";
    return false;
  }
}

// Errors to Err, warnings to Warn; the exit code of check and dump.
int Report(const std::string& Path, const std::vector<pcd_image::Problem>& Problems, std::ostream& Err,
           std::ostream& Warn, bool WarningsFail) {
  // An empty list passes. Two warnings alone give kExitOk, or kExitFindings when WarningsFail is
  // set; one error gives kExitFindings either way.
  bool Fails = false;
  for (const pcd_image::Problem& P : Problems) {
    const bool Warning = P.Kind == pcd_image::Severity::Warning;
    (Warning ? Warn : Err) << Path << ": " << pcd_image::FormatProblem(P) << "\n";
    Fails |= !Warning || WarningsFail;
  }
  return Fails ? kExitFindings : kExitOk;
}

// True when Output names the file Input (the same path, or a link to it).
bool SameFile(const std::string& Input, const std::string& Output) {
  // The overloads that take an error code are used so that a path that does not exist yet, as an
  // output usually does not, is an answer and not an exception.
  std::error_code Error;
  if (std::filesystem::equivalent(Input, Output, Error)) return true;
  // equivalent needs existing files, so two outputs still to be created are compared by path:
  // "out/../a.bin" and "a.bin" both resolve to the same absolute path. A path that cannot be
  // resolved counts as a different file.
  const auto A = std::filesystem::weakly_canonical(Input, Error);
  if (Error) return false;
  const auto B = std::filesystem::weakly_canonical(Output, Error);
  return !Error && A == B;
}

// Writes Bytes to Path, or says why not and leaves no half-written file.
bool WriteOutput(const std::string& Path, const std::vector<UINT8>& Bytes, const char* What) {
  // Cleared so that the message below does not quote an errno left by some earlier call.
  errno = 0;
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  // Closing flushes what the stream still buffers and records a failure in its state, so the test
  // of F has to come after it; a full disk may show up only here.
  F.close();
  if (F) return true;
  std::cerr << Path << ": cannot write the " << What << ": " << (errno ? std::strerror(errno) : "a write error") << "\n";
  // The write error is the one worth telling, so a failed removal is not reported. Truncation has
  // already discarded what the file held before.
  std::error_code Ignored;
  std::filesystem::remove(Path, Ignored);
  return false;
}

int Build(const std::string& Input, const std::string& Output, const std::string& VpdOutput, pcd_image::Arch Target) {
  // These comparisons come before any output is opened, since opening truncates: with -o naming
  // the description, its source would be lost. An option that was not given is empty and is
  // skipped.
  for (const auto& [Option, Out] : {std::pair{"-o", Output}, std::pair{"--vpd-image", VpdOutput}})
    if (!Out.empty() && SameFile(Input, Out)) {
      std::cerr << "pcdtool build: " << Option << " " << Out
                << " names the description itself; write the image elsewhere\n";
      return kExitUsage;
    }
  // With one path for both, the VPD bytes would replace the image just written.
  if (!VpdOutput.empty() && SameFile(Output, VpdOutput)) {
    std::cerr << "pcdtool build: -o and --vpd-image name one file; give two\n";
    return kExitUsage;
  }
  std::string Text;
  if (!Read(Input, Text)) return kExitInput;
  pcdtool::BuiltImage Built;
  try {
    // Loading and building share one handler, so a description refused at either step ends as bad
    // input, with no output opened yet.
    Built = pcdtool::BuildImage(pcdtool::LoadDescription(Text, Input, Target), Input, Target);
  } catch (const pcdtool::DescriptionError& E) {
    std::cerr << E.what() << "\n";
    return kExitInput;
  }
  // The result is dropped on purpose: build prints its warnings under the output's name but they
  // do not change its exit code.
  Report(Output, Built.Warnings, std::cerr, std::cerr, false);
  // The image goes first and stays in place if the VPD image then cannot be written, although the
  // exit code is kExitUsage.
  if (!WriteOutput(Output, Built.Image, "image")) return kExitUsage;
  if (!VpdOutput.empty() && !WriteOutput(VpdOutput, Built.Vpd, "VPD image")) return kExitUsage;
  return kExitOk;
}

// nullopt means the file could not be read. An empty file gives an empty vector instead, and goes
// on to the check like other bytes.
std::optional<std::vector<UINT8>> ReadImage(const std::string& Path) {
  std::string Bytes;
  if (!Read(Path, Bytes)) return std::nullopt;
  return std::vector<UINT8>(Bytes.begin(), Bytes.end());
}

int Check(const std::string& Path, bool Werror, pcd_image::Arch Target) {
  const auto Image = ReadImage(Path);
  if (!Image) return kExitInput;
  // Findings are what check is run for, so both kinds go to standard output; dump sends them to
  // standard error to keep its own output parseable.
  return Report(Path, pcd_image::CheckImage(*Image, pcd_image::ImageForm::RawSection, Target), std::cout, std::cout,
                Werror);
}

int Dump(const std::string& Path, bool AsJson, bool Hob, const std::string& Svg, pcd_image::Arch Target) {
  const auto Read = ReadImage(Path);
  if (!Read) return kExitInput;
  // A span owns nothing: the vector in Read has to outlive each use of Image below.
  std::span<const UINT8> Image = *Read;
  const pcd_image::ImageForm Form = Hob ? pcd_image::ImageForm::DatabaseHob : pcd_image::ImageForm::RawSection;
  if (Hob) try {
      // From here on Image is the data behind the HOB header, so offsets in later messages count
      // from the database's start, not the file's. Bytes that are no such HOB are bad input, not a
      // finding.
      Image = pcd_image::DatabaseHobData(Image);
    } catch (const std::exception& E) {
      std::cerr << Path << ": " << E.what() << "\n";
      return kExitInput;
    }
  // Decode runs the same check but stops at the first error, so running it here first is what gets
  // every problem printed. Warnings are shown and let the dump continue.
  if (Report(Path, pcd_image::CheckImage(Image, Form, Target), std::cerr, std::cerr, false) != kExitOk) {
    std::cerr << Path << ": not dumped; the image fails the check\n";
    return kExitFindings;
  }
  try {
    const pcd_image::DecodedImage D = pcd_image::Decode(Image, Form, Target);
    // The dump is printed before the picture is drawn, so when the picture cannot be written the
    // exit code is kExitUsage with the dump already on standard output.
    std::cout << (AsJson ? pcdtool::DumpJson(D) : pcdtool::DumpText(D));
    if (!Svg.empty()) {
      const std::string Picture = pcdtool::DumpSvg(D, std::filesystem::path(Path).filename().string());
      if (!WriteOutput(Svg, std::vector<UINT8>(Picture.begin(), Picture.end()), "picture")) return kExitUsage;
    }
  } catch (const std::exception& E) {  // a SKU record that rewrites the tables it needs
    std::cerr << Path << ": " << E.what() << "\n";
    return kExitFindings;
  }
  return kExitOk;
}

// Arguments the parser left over: every one is named, options as unknown.
bool Leftovers(const CLI::App& A, const std::string& Where) {
  // remaining() gives the leftovers of this one parser and not of its subcommands, which is why
  // main calls this for the top level and again for the parsed subcommand. A lone "-" is too short
  // to be an option and is named as an argument.
  const std::vector<std::string> Rest = A.remaining();
  for (const std::string& R : Rest) {
    if (R.size() > 1 && R[0] == '-')
      std::cerr << "pcdtool" << Where << ": unknown option '" << R << "' (see pcdtool" << Where << " --help)\n";
    else
      std::cerr << "pcdtool" << Where << ": unexpected argument '" << R << "' (see pcdtool" << Where << " --help)\n";
  }
  return !Rest.empty();
}

}  // namespace

int main(int Argc, char** Argv) {
  CLI::App App{"Build, check and dump PCD database images."};
  App.name("pcdtool");
  App.footer(kExitHelp);
  App.set_version_flag("--version", emu::VersionLine("pcdtool"));
  // Zero subcommands are allowed so that a missing one reaches the message at the end of main,
  // with this tool's exit code.
  App.require_subcommand(0, 1);
  // Extras are collected instead of ending the parse at an error, so that Leftovers can name them
  // all.
  App.allow_extras();
  std::string Input, Output, VpdOutput, ImagePath, Svg;
  bool AsJson = false, Werror = false, Hob = false;

  CLI::App* B = App.add_subcommand("build", "compile a platform description into a RAW-section image");
  B->add_option("PLATFORM", Input, "the platform description (YAML)")->required();
  B->add_option("-o,--output", Output, "the image to write")->required();
  B->add_option("--vpd-image", VpdOutput,
                "also write the VPD area's bytes: each vpd token's value at its vpd-offset, the rest 0xFF "
                "(options: vpd-size sets the size)");
  CLI::App* C = App.add_subcommand("check", "report every rule the image breaks; exit 1 on an error");
  // check and dump can share ImagePath because at most one subcommand is accepted.
  C->add_option("IMAGE", ImagePath, "the image")->required();
  C->add_flag("--werror", Werror, "exit 1 on warnings too");
  CLI::App* D = App.add_subcommand("dump", "print the tokens and the SKU changes of an image");
  D->add_option("IMAGE", ImagePath, "the image")->required();
  D->add_flag("--json", AsJson, "print JSON for scripts");
  D->add_option("--svg", Svg, "also draw the image's layout into this file (SVG): header, tables, values, "
                              "string pool and SKU records to scale");
  D->add_flag("--hob", Hob,
              "IMAGE is a database HOB as a foundation made it (its 24-byte header first): the database after "
              "the boot, with the values written, the SKU selected and no delta records");
  // Every subcommand holds the image to the rules of one processor's module.
  std::string ArchText = "ia32";
  // One variable serves the three subcommands, and it keeps "ia32" when the option is absent.
  for (CLI::App* Sub : {B, C, D})
    Sub->add_option("--arch", ArchText,
                    "the processor of the module that serves the image: ia32 (the default) or x64, whose "
                    "set-notification table takes 64 bytes a token (at most 1023 tokens) and which takes a VPD "
                    "base above 4 GiB (refused for ia32)")
        ->check(CLI::IsMember({"ia32", "x64"}));
  for (CLI::App* Sub : {B, C, D}) {
    Sub->allow_extras();
    Sub->footer(kExitHelp);
  }

  // A word where the subcommand belongs is named as such, not taken for a
  // stray argument.
  if (const std::string First = Argc > 1 ? Argv[1] : "-";
      First[0] != '-' && First != "build" && First != "check" && First != "dump") {
    // Without arguments First is "-", which passes this test and leads to the message at the end
    // of main. An empty first argument does not: its First[0] is the terminating NUL, so it is
    // refused here.
    std::cerr << "pcdtool: unknown subcommand '" << First << "' (build, check or dump; see pcdtool --help)\n";
    return kExitUsage;
  }
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::Success& E) {  // --help, --version
    // Success derives from ParseError, so its handler must stay in front, or --help would end as a
    // usage error.
    return App.exit(E);
  } catch (const CLI::ParseError& E) {
    // If the parser had already entered a subcommand when it failed, the message names it, as in
    // "pcdtool check: ...".
    std::string Where;
    for (CLI::App* Sub : {B, C, D})
      if (Sub->parsed()) Where = " " + Sub->get_name();
    std::cerr << "pcdtool" << Where << ": " << E.what() << " (see pcdtool" << Where << " --help)\n";
    // The library's own error codes are not passed on, because scripts rely on the statuses listed
    // in kExitHelp.
    return kExitUsage;
  }
  bool Stray = Leftovers(App, "");
  // The |= does not short-circuit, so stray arguments of both levels are printed before the tool
  // gives up.
  for (CLI::App* Sub : {B, C, D})
    if (Sub->parsed()) Stray |= Leftovers(*Sub, " " + Sub->get_name());
  if (Stray) return kExitUsage;
  // IsMember has let through just the two spellings, so whatever is not "x64" is "ia32".
  const pcd_image::Arch Target = ArchText == "x64" ? pcd_image::Arch::X64 : pcd_image::Arch::Ia32;
  if (B->parsed()) return Build(Input, Output, VpdOutput, Target);
  if (C->parsed()) return Check(ImagePath, Werror, Target);
  if (D->parsed()) return Dump(ImagePath, AsJson, Hob, Svg, Target);
  std::cerr << "pcdtool: a subcommand is required: build, check or dump (see pcdtool --help)\n";
  return kExitUsage;
}
