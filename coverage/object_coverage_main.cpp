// object_coverage: the object-code coverage of the shipped images from the
// emulator's recordings.
//
//   object_coverage --recordings DIR --one-way FILE --source-root DIR --out DIR IMAGE.efi...
//
// Each image's symbol file is IMAGE.debug beside it. Writes OUT/summary.md
// (per function: instructions run, conditional branches both ways, one way,
// never) and OUT/branches.txt (every branch not seen both ways, with its
// source line, listed or not), prints the totals, and exits 1 when a branch
// is neither seen both ways nor listed, or a listed entry no longer fits;
// 2 on a usage error, 3 on unreadable input.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "coverage/branch_coverage.h"
#include "coverage/execution_recorder.h"
#include "coverage/image_listing.h"
#include "coverage/one_way_list.h"

namespace fs = std::filesystem;
using namespace coverage;

namespace {

int Usage(const std::string& Why) {
  std::cerr << "object_coverage: " << Why
            << "\nusage: object_coverage --recordings DIR --one-way FILE --source-root DIR --out DIR IMAGE.efi...\n";
  return 2;
}

// An empty whole counts as complete: a function without conditional branches shows "100.0 %" and
// nothing is divided by zero. The one decimal is rounded, so 9999 of 10000 prints "100.0 %" too;
// the counts beside it tell the difference.
std::string Percent(uint32_t Part, uint32_t Whole) {
  char B[16];
  std::snprintf(B, sizeof B, "%.1f %%", Whole ? 100.0 * Part / Whole : 100.0);
  return B;
}

std::string Hex(uint64_t V) {
  char B[24];
  // The cast makes the argument the type %llx expects, whatever uint64_t is on the platform. "0x",
  // sixteen digits and the terminator need 19 characters.
  std::snprintf(B, sizeof B, "0x%llx", (unsigned long long)V);
  return B;
}

// The eight cells must stay in step with the columns of kHeader. Both the per-function tables and
// the totals table are built from this.
std::string Row(const FunctionSummary& F) {
  return "| " + F.Function + " | " + std::to_string(F.Executed) + " / " + std::to_string(F.Instructions) + " | " +
         Percent(F.Executed, F.Instructions) + " | " + std::to_string(F.Branches) + " | " + std::to_string(F.BothWays) +
         " | " + std::to_string(F.OneWay) + " | " + std::to_string(F.Never) + " | " + Percent(F.BothWays, F.Branches) +
         " |\n";
}

const char* kHeader =
    "| function | instructions run | | conditional branches | both ways | one way | never | both ways |\n"
    "|---|---:|---:|---:|---:|---:|---:|---:|\n";

// Callers pass only branches not seen both ways; one seen both ways would be called "only taken"
// here.
std::string Seen(const BranchState& B) {
  if (B.Never()) return "never reached";
  return B.Ways.Taken ? "only taken" : "only fell through";
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string Recordings, OneWayFile, Root, Out;
  std::vector<std::string> Images;
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    auto Value = [&](std::string& V) {
      if (I + 1 >= Argc) return false;
      V = Argv[++I];
      return true;
    };
    if (A == "--recordings") {
      if (!Value(Recordings)) return Usage("--recordings needs a directory");
    } else if (A == "--one-way") {
      if (!Value(OneWayFile)) return Usage("--one-way needs a file");
    } else if (A == "--source-root") {
      if (!Value(Root)) return Usage("--source-root needs a directory");
    } else if (A == "--out") {
      if (!Value(Out)) return Usage("--out needs a directory");
    } else if (!A.empty() && A[0] == '-') {
      return Usage("unknown option " + A);
    } else {
      Images.push_back(A);
    }
  }
  if (Recordings.empty() || OneWayFile.empty() || Root.empty() || Out.empty() || Images.empty())
    return Usage("every option and at least one image are needed");

  std::vector<OneWayEntry> Entries;
  {
    std::ifstream In(OneWayFile);
    // The comma operator prints the message first and then makes 3 the value returned; the other
    // unreadable-input exits use the same form.
    if (!In) return std::cerr << "object_coverage: cannot read " << OneWayFile << "\n", 3;
    std::stringstream S;
    S << In.rdbuf();
    std::string Error;
    if (!ParseOneWayList(S.str(), Entries, Error))
      return std::cerr << "object_coverage: " << OneWayFile << ": " << Error << "\n", 3;
  }

  std::vector<ShippedImage> Shipped;
  try {
    for (const auto& I : Images) Shipped.emplace_back(I);
  } catch (const std::exception& E) {
    return std::cerr << "object_coverage: " << E.what() << "\n", 3;
  }

  // Every recording, each placement matched to the image it holds.
  std::vector<std::set<uint64_t>> Edges(Images.size());
  std::vector<uint32_t> Placements(Images.size());
  uint32_t Files = 0, Foreign = 0;
  std::vector<uint32_t> Changed(Images.size());
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(Recordings, Ec)) {
    if (E.path().extension() != ".rec") continue;
    std::ifstream In(E.path());
    std::vector<RecordedImage> R;
    std::string Error;
    // One recording that cannot be parsed ends the run, so totals are never printed from only part
    // of the recordings.
    if (!ReadRecording(In, R, Error)) return std::cerr << "object_coverage: " << E.path() << ": " << Error << "\n", 3;
    ++Files;
    for (const RecordedImage& P : R) {
      bool Found = false;
      // The first image that matches takes the placement, so an image given twice on the command
      // line gets all its placements under its first mention.
      for (size_t K = 0; K < Shipped.size() && !Found; ++K) {
        if (!Shipped[K].Matches(P)) continue;
        Found = true;
        ++Placements[K];
        // The sets are merged over all recordings: a branch taken in one test and falling through
        // in another can count as seen both ways.
        Edges[K].insert(P.Edges.begin(), P.Edges.end());
      }
      if (Found) continue;
      ++Foreign;
      // A placement named like a shipped image that is not it: a copy a
      // test damaged on purpose, or a stale build.
      for (size_t K = 0; K < Images.size(); ++K) Changed[K] += P.Module == fs::path(Images[K]).stem().string();
    }
  }
  // When the directory cannot be opened the iterator starts at its end, so the loop above runs
  // zero times and the error shows up here.
  if (Ec) return std::cerr << "object_coverage: cannot read " << Recordings << ": " << Ec.message() << "\n", 3;

  std::map<std::string, std::vector<std::string>> Sources;
  const SourceLines Lines = [&](const std::string& File, uint32_t Line) -> std::string {
    auto It = Sources.find(File);
    if (It == Sources.end()) {
      std::vector<std::string> L;
      std::ifstream In(fs::path(Root) / File);
      for (std::string S; std::getline(In, S);) L.push_back(S);
      It = Sources.emplace(File, std::move(L)).first;
    }
    return Line >= 1 && Line <= It->second.size() ? It->second[Line - 1] : "";
  };

  fs::create_directories(Out, Ec);
  std::ofstream Summary(fs::path(Out) / "summary.md"), List(fs::path(Out) / "branches.txt");
  // Shared by the checks of all images, so an entry needs to fit a branch in just one of them to
  // count as used.
  std::vector<bool> Used(Entries.size());
  std::string Totals = kHeader;
  uint32_t Unexplained = 0, Stale = 0;
  std::ostringstream Problems;
  for (size_t K = 0; K < Images.size(); ++K) {
    const std::string Stem = fs::path(Images[K]).stem().string();
    const std::string Width = WidthOfMachine(Shipped[K].Machine());
    // Rows and sections name the image and its width.
    const std::string Name = Stem + " " + Width;
    // For out/Foo.efi the symbol file is out/Foo.debug, with the extension replaced, but the map
    // is out/Foo.efi.map, with the suffix added.
    const std::string Symbols = (fs::path(Images[K]).parent_path() / (Stem + ".debug")).string();
    // The symbol file's linker map names the assembly routines.
    const std::string Map = Images[K] + ".map";
    ImageCoverage C;
    try {
      // The map is optional: without one ListImage gets an empty name and lists no assembly
      // routines. The listing holds link-time addresses, hence the image base handed on with the
      // edges.
      C = Measure(ListImage(Symbols, Shipped[K].Machine(), Root, fs::exists(Map) ? Map : ""), Shipped[K].ImageBase(),
                  Edges[K]);
    } catch (const std::exception& E) {
      return std::cerr << "object_coverage: " << E.what() << "\n", 3;
    }
    // Goes to Problems, so it makes the exit code 1 even when no branch and no entry is at fault.
    // The unlisted instructions below are only mentioned and leave the exit code alone.
    if (!C.UnknownStarts.empty())
      Problems << Name << ": " << C.UnknownStarts.size() << " recorded instruction starts are not in the listing (first "
               << Hex(C.UnknownStarts.front()) << "): the listing is out of step\n";
    if (C.Unlisted)
      std::cerr << Name << ": " << C.Unlisted
                << " instructions ran in code the symbol file gives no line (built without debug information): not counted\n";
    // Copied before C.Total is renamed below: the same numbers appear under the image's name in
    // the totals table and as "**total**" in the image's own section.
    FunctionSummary T = C.Total;
    T.Function = Name;
    Totals += Row(T);
    Summary << "## " << Name << "\n\n" << Placements[K] << " recorded placements of the shipped image; " << Changed[K]
            << " placements under its name with other bytes (copies tests damage on purpose, or a stale build) left out.\n\n"
            << kHeader;
    for (const auto& F : C.Functions) Summary << Row(F);
    C.Total.Function = "**total**";
    Summary << Row(C.Total) << "\n";

    // Width lets entries limited to the other width be passed over for this image.
    const CheckResult R = CheckOneWay(C.Branches, Entries, Lines, Used, Width);
    List << "# " << Name << ": conditional branches not seen both ways\n\n";
    for (const auto& [B, Entry] : R.Unexplained) {
      List << B.At.File << ":" << B.At.Line << " " << Hex(B.At.Address) << " " << B.At.Mnemonic << " in "
           << B.At.Function << ": " << Seen(B) << ", not listed\n    " << CollapseSpaces(Lines(B.At.File, B.At.Line))
           << "\n";
      // A branch that was never reached gets no ready-made entry, because CheckOneWay would report
      // such an entry as stale: it needs a test, not a listing.
      if (!B.Never()) {
        std::string Indented;
        // Every line of the entry is indented to line up under the heading. The entry can be
        // pasted with its indentation, since ParseOneWayList trims each line.
        for (char Ch : Entry) Indented += Ch == '\n' ? std::string("\n    ") : std::string(1, Ch);
        List << "  to list it:\n    " << Indented << "\n";
      }
    }
    for (const auto& [B, E] : R.Explained)
      List << B.At.File << ":" << B.At.Line << " " << Hex(B.At.Address) << " " << B.At.Mnemonic << " in "
           << B.At.Function << ": " << Seen(B) << ", listed: " << E.Why << "\n";
    List << "\n";
    for (const auto& [E, Why] : R.Stale)
      Problems << OneWayFile << ":" << E.At << ": " << E.File << " " << E.Function << ": " << Why << "\n";
    Unexplained += uint32_t(R.Unexplained.size());
    // Counted per image, so an entry without a width that is stale in two images adds two.
    Stale += uint32_t(R.Stale.size());
  }
  // Runs after all images, because only then is it known that an entry fitted nowhere. An entry
  // whose width none of the given images has ends up here as well, so a run needs images of each
  // width the list names.
  for (size_t E = 0; E < Entries.size(); ++E) {
    if (Used[E]) continue;
    ++Stale;
    Problems << OneWayFile << ":" << Entries[E].At << ": " << Entries[E].File << " " << Entries[E].Function
             << ": no such branch (the code or the line changed): update or remove the entry\n";
  }
  Summary << "## All images\n\n" << Totals << "\n" << Files << " recording files; " << Foreign
          << " placements of other images or changed copies left out.\n";
  std::cout << "object coverage (" << Files << " recording files, " << Foreign
            << " placements of other images or changed copies left out):\n"
            << Totals << "report: " << (fs::path(Out) / "summary.md").string() << ", "
            << (fs::path(Out) / "branches.txt").string() << "\n";
  std::cerr << Problems.str();
  if (Unexplained || Stale) {
    std::cerr << "object_coverage: " << Unexplained << " branches neither seen both ways nor listed, " << Stale
              << " listed entries that no longer fit (see " << (fs::path(Out) / "branches.txt").string() << ")\n";
    return 1;
  }
  // Problems can hold text while both counts are zero, namely when recorded instruction starts are
  // missing from a listing.
  return Problems.str().empty() ? 0 : 1;
}
