// Corpus replay without libFuzzer: feeds every file named on the command line
// (a directory stands for the files in it, in name order) to the target's
// LLVMFuzzerTestOneInput, so the saved corpus and the regression inputs run as
// ordinary tests. A failing input aborts the process, which fails the test;
// the last "replay:" line names the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);
extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) __attribute__((weak));

namespace {

std::vector<std::string> InputsOf(const std::filesystem::path& Path) {
  std::vector<std::string> Files;
  if (std::filesystem::is_directory(Path)) {
    for (const auto& E : std::filesystem::directory_iterator(Path)) {
      if (E.is_regular_file()) Files.push_back(E.path().string());
    }
    std::sort(Files.begin(), Files.end());
  } else {
    Files.push_back(Path.string());
  }
  return Files;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&Argc, &Argv);
  std::vector<std::string> Files;
  for (int I = 1; I < Argc; ++I) {
    if (!std::filesystem::exists(Argv[I])) {
      std::fprintf(stderr, "replay: no such corpus: %s\n", Argv[I]);
      return 2;
    }
    for (auto& F : InputsOf(Argv[I])) Files.push_back(F);
  }
  if (Files.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  for (const std::string& F : Files) {
    std::ifstream In(F, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", F.c_str(), Bytes.size());
    // A copy of exactly the input's size, so an over-read shows as under libFuzzer.
    std::vector<uint8_t> Exact(Bytes);
    LLVMFuzzerTestOneInput(Exact.empty() ? nullptr : Exact.data(), Exact.size());
  }
  std::printf("replay: every input passed\n");
  return 0;
}
