// The guest actors on the emulated CPU of each width: an actor sees its own
// arguments (on X64 those past the fourth from the stack too), makes the
// calls the host plans from the guest (nested actors included), hands each
// result back in order, and returns what the host says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "fuzz/emulated/guest_actors.h"
#include "host_fv/firmware_volume.h"

namespace {

constexpr uint32_t kData = 0x00300000;

class GuestActors : public testing::TestWithParam<emu::GuestWidth> {};
INSTANTIATE_TEST_SUITE_P(Widths, GuestActors,
                         testing::Values(emu::GuestWidth::Ia32, emu::GuestWidth::X64),
                         [](const testing::TestParamInfo<emu::GuestWidth>& I) { return I.param == emu::GuestWidth::X64 ? "X64" : "IA32"; });

TEST_P(GuestActors, NestedCallsRunFromTheGuestAndHandTheirResultsBack) {
  const bool X64 = GetParam() == emu::GuestWidth::X64;
  emu::BootOptions Options;
  Options.Width = GetParam();
  emu::PeiFoundation Pei(emu::PackVolume({}), {}, Options, [](const std::string&) {});
  ASSERT_EQ(GetParam(), Pei.Width());
  Pei.Machine().Map(kData, 0x10000, emu::kPermRead | emu::kPermWrite, "actor data");
  emu_fuzz::GuestActors A(Pei, 3, kData);
  std::vector<std::string> Events;
  A.OnCall = [&](uint32_t N, const std::function<uint32_t(unsigned)>& Arg) {
    std::string E = "actor " + std::to_string(N) + " (";
    const unsigned Args = N == 1 ? 6 : 3;
    for (unsigned K = 0; K < Args; ++K) E += std::to_string(Arg(K)) + (K + 1 < Args ? " " : ")");
    Events.push_back(E + " depth " + std::to_string(A.Depth()));
    emu_fuzz::ActorPlan P;
    if (N == 0) {
      // Two calls in turn, the second an actor that itself calls one.
      P.Calls.push_back({A.Address(2), {5, 6, 7}, [&](uint32_t Eax, uint32_t Edx) {
                           Events.push_back("2 gave " + std::to_string(Eax) + " " + std::to_string(Edx));
                         }});
      P.Calls.push_back({A.Address(1), {8, 9, 10, 14, 15, 16}, [&](uint32_t Eax, uint32_t) {
                           Events.push_back("1 gave " + std::to_string(Eax));
                         }});
      P.Return = 42;
    } else if (N == 1) {
      P.Calls.push_back({A.Address(2), {11, 12, 13}, [&](uint32_t Eax, uint32_t) {
                           Events.push_back("inner 2 gave " + std::to_string(Eax));
                         }});
      P.Return = 99;
    } else {
      // The whole of RAX on X64: its high half comes back too.
      P.Return = (X64 ? uint64_t(7) << 32 : 0) | (1000 + Arg(0));
    }
    return P;
  };
  const emu::CallOutcome R = Pei.Machine().Call(A.Address(0), {1, 2, 3}, emu::kTempStackTop, 100000);
  ASSERT_TRUE(R.Completed) << R.Fault;
  EXPECT_EQ(42u, R.Value32());
  // IA-32's EDX holds the result as the stub's last step left it.
  const std::vector<std::string> Want = {
      "actor 0 (1 2 3) depth 0", "actor 2 (5 6 7) depth 1", X64 ? "2 gave 1005 7" : "2 gave 1005 1005",
      "actor 1 (8 9 10 14 15 16) depth 1", "actor 2 (11 12 13) depth 2", "inner 2 gave 1011", "1 gave 99"};
  EXPECT_EQ(Want, Events);
  EXPECT_EQ(0u, A.Depth());
  EXPECT_EQ(-1, A.ActorAt(A.Address(1) + 1));
  EXPECT_EQ(2, A.ActorAt(A.Address(2)));
}

}  // namespace
