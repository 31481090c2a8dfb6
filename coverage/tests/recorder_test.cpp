// The recorder on the emulated CPU: which instruction followed which inside
// an image, by RVA from where its RVA 0 lies; nothing outside images; the
// same guest instruction counts whether it records or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "coverage/execution_recorder.h"
#include "emulator/cpu.h"

namespace coverage {
namespace {

constexpr uint32_t kCode = 0x00400000, kStack = 0x00500000;
constexpr uint32_t kHeaderRva = 0x100;  // as for a TE image: RVA 0 lies this far in front

// f(x): 1 when x is 0, else 2.
//   +0 mov eax,[esp+4]  +4 test eax,eax  +6 je +8  +8 mov eax,2  +d ret  +e mov eax,1  +13 ret
const std::vector<uint8_t> kChoose = {0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0, 0x74, 0x06, 0xB8, 0x02,
                                      0x00, 0x00, 0x00, 0xC3, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};

struct Runs {
  uint64_t Instructions = 0;
  std::vector<uint32_t> Results;
};

Runs RunChoose(const std::vector<uint32_t>& Args) {
  emu::Cpu C;
  C.Map(kCode, 0x1000, emu::kPermRead | emu::kPermExec, "code");
  C.Map(kStack, 0x10000, emu::kPermRead | emu::kPermWrite, "stack");
  C.Write(kCode, kChoose.data(), kChoose.size());
  C.AddImage("choose", kCode, 0x1000, kHeaderRva);
  Runs R;
  for (uint32_t A : Args) {
    const emu::CallOutcome O = C.Call(kCode, {A}, kStack + 0x10000, 100);
    EXPECT_TRUE(O.Completed) << O.Fault;
    R.Results.push_back(O.Eax);
    R.Instructions += O.Stats.Instructions;
  }
  return R;
}

const RecordedImage* Choose(const std::vector<RecordedImage>& All) {
  for (const auto& I : All)
    if (I.Module == "choose") return &I;
  return nullptr;
}

bool Has(const RecordedImage& I, uint32_t From, uint32_t To) {
  return std::binary_search(I.Edges.begin(), I.Edges.end(), PackEdge(From, To));
}

// One test, since recording once on stays on in the process.
TEST(ExecutionRecorder, RecordsEdgesByRvaAndLeavesCountsAsTheyAre) {
  // Off unless asked for (make coverage sets the variable for every test).
  unsetenv("PEI_COVERAGE_DIR");
  ASSERT_EQ(nullptr, ExecutionRecorder::ForThisProcess());
  const Runs Off = RunChoose({0, 7});
  EXPECT_TRUE(RecordedSoFar().empty());

  EnableRecording("");
  const Runs On = RunChoose({0, 7});
  EXPECT_EQ(Off.Results, On.Results);
  EXPECT_EQ(Off.Instructions, On.Instructions);

  const auto All = RecordedSoFar();
  const RecordedImage* I = Choose(All);
  ASSERT_NE(nullptr, I);
  EXPECT_EQ(kCode - kHeaderRva, I->RvaZero);
  EXPECT_EQ(kCode, I->Base);
  ASSERT_EQ(0x1000u, I->Bytes.size());
  EXPECT_TRUE(std::equal(kChoose.begin(), kChoose.end(), I->Bytes.begin()));
  const uint32_t At = kHeaderRva;
  // Entered from the host, the je went both ways, each path ran to its ret;
  // the return trap lies outside the image and adds nothing.
  const std::vector<uint64_t> Want = {
      PackEdge(At + 0x0, At + 0x4), PackEdge(At + 0x4, At + 0x6), PackEdge(At + 0x6, At + 0x8),
      PackEdge(At + 0x6, At + 0xE), PackEdge(At + 0x8, At + 0xD), PackEdge(At + 0xE, At + 0x13),
      PackEdge(kEntered, At + 0x0)};
  std::vector<uint64_t> Sorted = Want;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Sorted, I->Edges);

  // A second CPU running only one way merges into the same placement.
  RunChoose({0});
  const auto Again = RecordedSoFar();
  ASSERT_EQ(All.size(), Again.size());
  EXPECT_TRUE(Has(*Choose(Again), At + 0x6, At + 0x8));
}

TEST(ExecutionRecorder, FileFormRoundTripsAndRefusesDamage) {
  RecordedImage I{"pcd_service_pei", 0xFFFC2140, 0xFFFC2000, {1, 2, 0xAB}, {}};
  I.Edges = {PackEdge(kEntered, 0x140), PackEdge(0x140, 0x143)};
  std::stringstream S;
  WriteRecording({I, I}, S);
  std::vector<RecordedImage> Back;
  std::string Error;
  ASSERT_TRUE(ReadRecording(S, Back, Error)) << Error;
  ASSERT_EQ(2u, Back.size());
  EXPECT_EQ(I.Module, Back[1].Module);
  EXPECT_EQ(I.Base, Back[1].Base);
  EXPECT_EQ(I.RvaZero, Back[1].RvaZero);
  EXPECT_EQ(I.Bytes, Back[1].Bytes);
  EXPECT_EQ(I.Edges, Back[1].Edges);

  std::ostringstream Whole;
  WriteRecording({I}, Whole);
  const std::string Text = Whole.str();
  for (const auto& [What, Damaged] : std::vector<std::pair<const char*, std::string>>{
           {"other first line", "x" + Text},
           {"bytes cut", Text.substr(0, Text.find("ab\n")) + "\n" + Text.substr(Text.find("ab\n") + 3)},
           {"edges cut", Text.substr(0, Text.size() - 8)}}) {
    std::istringstream In(Damaged);
    std::vector<RecordedImage> R;
    EXPECT_FALSE(ReadRecording(In, R, Error)) << What;
  }
}

}  // namespace
}  // namespace coverage
