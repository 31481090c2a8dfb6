// The guest actors on the emulated CPU: an actor sees its own arguments,
// makes the calls the host plans from the guest (nested actors included),
// hands each result back in order, and returns what the host says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "fuzz/emulated/guest_actors.h"
#include "host_fv/firmware_volume.h"

namespace {

constexpr uint32_t kData = 0x00300000;

TEST(GuestActors, NestedCallsRunFromTheGuestAndHandTheirResultsBack) {
  emu::PeiFoundation Pei(emu::PackVolume({}), {}, emu::BootOptions{}, [](const std::string&) {});
  Pei.Machine().Map(kData, 0x10000, emu::kPermRead | emu::kPermWrite, "actor data");
  emu_fuzz::GuestActors A(Pei, 3, kData);
  std::vector<std::string> Events;
  A.OnCall = [&](uint32_t N, const std::function<uint32_t(unsigned)>& Arg) {
    std::string E = "actor " + std::to_string(N) + " (";
    for (unsigned K = 0; K < 3; ++K) E += std::to_string(Arg(K)) + (K < 2 ? " " : ")");
    Events.push_back(E + " depth " + std::to_string(A.Depth()));
    emu_fuzz::ActorPlan P;
    if (N == 0) {
      // Two calls in turn, the second an actor that itself calls one.
      P.Calls.push_back({A.Address(2), {5, 6, 7}, [&](uint32_t Eax, uint32_t Edx) {
                           Events.push_back("2 gave " + std::to_string(Eax) + " " + std::to_string(Edx));
                         }});
      P.Calls.push_back({A.Address(1), {8, 9, 10}, [&](uint32_t Eax, uint32_t) {
                           Events.push_back("1 gave " + std::to_string(Eax));
                         }});
      P.Return = 42;
    } else if (N == 1) {
      P.Calls.push_back({A.Address(2), {11, 12, 13}, [&](uint32_t Eax, uint32_t) {
                           Events.push_back("inner 2 gave " + std::to_string(Eax));
                         }});
      P.Return = 99;
    } else {
      P.Return = 1000 + Arg(0);
    }
    return P;
  };
  const emu::CallOutcome R = Pei.Machine().Call(A.Address(0), {1, 2, 3}, emu::kTempStackTop, 100000);
  ASSERT_TRUE(R.Completed) << R.Fault;
  EXPECT_EQ(42u, R.Value32());
  const std::vector<std::string> Want = {
      "actor 0 (1 2 3) depth 0", "actor 2 (5 6 7) depth 1", "2 gave 1005 1005", "actor 1 (8 9 10) depth 1",
      "actor 2 (11 12 13) depth 2", "inner 2 gave 1011", "1 gave 99"};
  EXPECT_EQ(Want, Events);
  EXPECT_EQ(0u, A.Depth());
  EXPECT_EQ(-1, A.ActorAt(A.Address(1) + 1));
  EXPECT_EQ(2, A.ActorAt(A.Address(2)));
}

}  // namespace
