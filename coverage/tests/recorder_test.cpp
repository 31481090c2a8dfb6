// The recorder on the emulated CPU of either width: which instruction
// followed which inside an image, by RVA from where its RVA 0 lies (above
// 4 GiB too); nothing outside images; the same guest instruction counts
// whether it records or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "coverage/execution_recorder.h"
#include "emulator/cpu.h"

namespace coverage {
namespace {

constexpr uint32_t kHeaderRva = 0x100;  // as for a TE image: RVA 0 lies this far in front

// f(x): 1 when x is 0, else 2, for each width: where it is placed (the X64
// one above 4 GiB, so that 64-bit addresses go through), its code, and the
// edges of its two paths from RVA 0's offset of its first instruction.
struct Choose {
  const char* Module;
  emu::GuestWidth Width;
  uint64_t Code, Stack;
  std::vector<uint8_t> Bytes;
  std::vector<std::pair<uint32_t, uint32_t>> Edges;
};

const Choose kIa32 = {
    // +0 mov eax,[esp+4]  +4 test eax,eax  +6 je +8  +8 mov eax,2  +d ret  +e mov eax,1  +13 ret
    "choose", emu::GuestWidth::Ia32, 0x00400000, 0x00500000,
    {0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0, 0x74, 0x06, 0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xB8, 0x01, 0x00, 0x00,
     0x00, 0xC3},
    {{0x0, 0x4}, {0x4, 0x6}, {0x6, 0x8}, {0x6, 0xE}, {0x8, 0xD}, {0xE, 0x13}}};
const Choose kX64 = {
    // +0 mov eax,ecx  +2 test eax,eax  +4 je +6  +6 mov eax,2  +b ret  +c mov eax,1  +11 ret
    "choose64", emu::GuestWidth::X64, 0x100400000ull, 0x100500000ull,
    {0x89, 0xC8, 0x85, 0xC0, 0x74, 0x06, 0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3},
    {{0x0, 0x2}, {0x2, 0x4}, {0x4, 0x6}, {0x4, 0xC}, {0x6, 0xB}, {0xC, 0x11}}};

struct Runs {
  uint64_t Instructions = 0;
  std::vector<uint32_t> Results;
};

Runs RunChoose(const Choose& F, const std::vector<uint32_t>& Args) {
  emu::Cpu C(F.Width);
  C.Map(F.Code, 0x1000, emu::kPermRead | emu::kPermExec, "code");
  C.Map(F.Stack, 0x10000, emu::kPermRead | emu::kPermWrite, "stack");
  C.Write(F.Code, F.Bytes.data(), F.Bytes.size());
  C.AddImage(F.Module, F.Code, 0x1000, kHeaderRva);
  Runs R;
  for (uint32_t A : Args) {
    const emu::CallOutcome O = C.Call(F.Code, {A}, F.Stack + 0x10000, 100);
    EXPECT_TRUE(O.Completed) << O.Fault;
    R.Results.push_back(O.Value32());
    R.Instructions += O.Stats.Instructions;
  }
  return R;
}

const RecordedImage* Recorded(const std::vector<RecordedImage>& All, const Choose& F) {
  for (const auto& I : All)
    if (I.Module == F.Module) return &I;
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
  const Runs Off[] = {RunChoose(kIa32, {0, 7}), RunChoose(kX64, {0, 7})};
  EXPECT_TRUE(RecordedSoFar().empty());

  EnableRecording("");
  for (const Choose* F : {&kIa32, &kX64}) {
    SCOPED_TRACE(F->Module);
    const Runs On = RunChoose(*F, {0, 7});
    EXPECT_EQ(Off[F == &kX64].Results, On.Results);
    EXPECT_EQ(Off[F == &kX64].Instructions, On.Instructions);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), On.Results);

    const auto All = RecordedSoFar();
    const RecordedImage* I = Recorded(All, *F);
    ASSERT_NE(nullptr, I);
    EXPECT_EQ(F->Code - kHeaderRva, I->RvaZero);
    EXPECT_EQ(F->Code, I->Base);
    ASSERT_EQ(0x1000u, I->Bytes.size());
    EXPECT_TRUE(std::equal(F->Bytes.begin(), F->Bytes.end(), I->Bytes.begin()));
    const uint32_t At = kHeaderRva;
    // Entered from the host, the je went both ways, each path ran to its ret;
    // the return trap lies outside the image and adds nothing.
    std::vector<uint64_t> Want = {PackEdge(kEntered, At + 0x0)};
    for (const auto& [From, To] : F->Edges) Want.push_back(PackEdge(At + From, At + To));
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Want, I->Edges);

    // A second CPU running only one way merges into the same placement.
    RunChoose(*F, {0});
    const auto Again = RecordedSoFar();
    ASSERT_EQ(All.size(), Again.size());
    EXPECT_TRUE(Has(*Recorded(Again, *F), At + F->Edges[2].first, At + F->Edges[2].second));
  }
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
