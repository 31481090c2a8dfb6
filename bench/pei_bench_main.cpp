// pei_bench: deterministic cost figures of the two PEI modules, counted in
// the emulator, and the check of their budgets.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/bench_output.h"
#include "bench/budgets.h"
#include "host_pi/tool_cli.h"

namespace {

// The tools' exit codes (host_pi/tool_cli.h); findings are budgets that do not hold.
constexpr int kExitOk = emu::kExitSuccess, kExitBudget = emu::kExitFindings, kExitUsage = emu::kExitUsage,
              kExitError = emu::kExitInput;

const char kHelp[] = R"(usage: pei_bench [--images DIR] [--x64-images DIR] [--out DIR] [--readme FILE] [--bench-readme FILE] [--te] [--check]

Boots the two module images (pcd_service_pei.efi, status_code_dispatch_pei.efi)
of each width in the emulated PEI phase, the IA-32 ones from --images and the
X64 ones from --x64-images, calls their services and prints the guest
instruction counts and peak stack depths of both widths as Markdown tables.

  --images DIR   where the IA-32 .efi images are (default: the build's image directory)
  --x64-images DIR
                 where the X64 .efi images are (default: the build's X64 image directory)
  --out DIR      also write DIR/bench.md, DIR/bench.csv and DIR/bench.svg
  --readme FILE  rewrite the block of figures in FILE (the top-level README)
  --bench-readme FILE
                 rewrite the block of figures in FILE (bench/README.md) with
                 every table of this run
  --te           pack the images as TE sections (converted as fvpack --te
                 does); the counts must equal those of the PE32 form
  --check        print only the budgets
  -h, --help     this text

exit status: 0 every budget holds, 1 a budget fails, 2 usage error,
3 an image could not be booted or a call did not behave as expected
)";

// Opened in binary mode, so line ends reach the disk as the text has them, and whatever the file
// held before is replaced. A path that cannot be opened leaves the stream failed, and the throw
// ends in main's catch.
void Write(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

}  // namespace

// Measures both widths before the first output is written, so an image that does not load or a
// suite that throws leaves the output files and READMEs as they were. An argument error returns
// before anything is booted.
int main(int Argc, char** Argv) {
  std::string ImageDir = PEI_BENCH_IMAGE_DIR, X64ImageDir = PEI_BENCH_X64_IMAGE_DIR, OutDir, Readme, BenchReadme;
  bool CheckOnly = false, Te = false;
  // An option with a value is recognised when one more argument follows it: a last "--out" falls
  // through to the unexpected-argument branch and ends as a usage error. The value is taken as it
  // stands, whatever it looks like, and when an option is repeated the later one wins.
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    if (A == "-h" || A == "--help") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if ((A == "--images" || A == "--x64-images" || A == "--out" || A == "--readme" || A == "--bench-readme") &&
               I + 1 < Argc) {
      (A == "--images"       ? ImageDir
       : A == "--x64-images" ? X64ImageDir
       : A == "--out"        ? OutDir
       : A == "--readme"     ? Readme
                             : BenchReadme) = Argv[++I];
    } else if (A == "--te") {
      Te = true;
    } else if (A == "--check") {
      CheckOnly = true;
    } else {
      std::fprintf(stderr, "pei_bench: unexpected argument %s (see --help)\n", A.c_str());
      return kExitUsage;
    }
  }
  try {
    std::vector<bench::Measured> M;
    for (const auto& [Dir, Width] : {std::pair{ImageDir, emu::GuestWidth::Ia32}, {X64ImageDir, emu::GuestWidth::X64}}) {
      bench::Results R = bench::RunSuite(bench::LoadImages(Dir, Width, Te));
      // The budgets are worked out while R is still whole; the next line moves it into M.
      auto Budgets = bench::CheckBudgets(R);
      M.push_back({std::move(R), std::move(Budgets)});
    }
    bool Ok = true;
    // One verdict for both widths: an enforced line that fails in either turns it false, and no
    // later line can turn it back. The outputs are still written then, and the exit status tells
    // of it.
    for (const auto& W : M)
      for (const auto& B : W.Budgets) Ok = Ok && (B.Ok || !B.Enforced);
    const std::string Md = bench::Markdown(M);
    if (!OutDir.empty()) {
      std::filesystem::create_directories(OutDir);
      Write(std::filesystem::path(OutDir) / "bench.md", Md);
      Write(std::filesystem::path(OutDir) / "bench.csv", bench::Csv(M));
      Write(std::filesystem::path(OutDir) / "bench.svg", bench::SeriesSvg(M));
    }
    // Both READMEs keep their figures between the same two markers.
    auto Rewrite = [](const std::string& Path, const std::string& Block) {
      std::ifstream In(Path, std::ios::binary);
      std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      // A file that did not open has its fail bit set without the end-of-file bit, so it is
      // neither good nor at its end.
      if (!In.good() && !In.eof()) throw std::runtime_error("cannot read " + Path);
      // Text is edited in memory, and a missing block throws ahead of the write, leaving the file
      // as it was.
      if (!bench::ReplaceReadmeBlock(Text, Block))
        throw std::runtime_error(Path + ": no block between \"" + bench::BENCH_BLOCK_BEGIN + "\" and \"" +
                                 bench::BENCH_BLOCK_END + "\"");
      Write(Path, Text);
    };
    if (!Readme.empty()) Rewrite(Readme, bench::ReadmeBlock(M));
    if (!BenchReadme.empty()) Rewrite(BenchReadme, bench::FiguresBlock(Md));
    // CheckOnly changes just what is printed: the suite still runs in full, and files asked for
    // are still written.
    std::fputs((CheckOnly ? bench::BudgetMarkdown(M) : Md).c_str(), stdout);
    std::printf("\nbudgets: %s\n", Ok ? "all hold" : "FAILED");
    return Ok ? kExitOk : kExitBudget;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "pei_bench: %s\n", E.what());
    return kExitError;
  }
}
