#include "fuzz/emulated/guest_feedback.h"

#include <cstdint>
#include <functional>
#include <string>

#include "coverage/execution_recorder.h"

namespace emu_fuzz {
namespace {

#if defined(PEI_FUZZ_BUILD)
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t GuestEdges[1 << 16];
#else
uint8_t GuestEdges[1 << 16];
#endif

void OnEdge(const std::string& Module, uint64_t Edge) {
  const uint64_t H = (std::hash<std::string>{}(Module) ^ Edge) * 0x9E3779B97F4A7C15ull;
  uint8_t& C = GuestEdges[H >> 48];
  if (C < 255) ++C;
}

}  // namespace

void EnableGuestFeedback() {
  coverage::EnableRecording("");
  coverage::ExecutionRecorder::SetEdgeObserver(&OnEdge);
}

}  // namespace emu_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(PEI_FUZZ_BUILD)
  emu_fuzz::EnableGuestFeedback();
#endif
  return 0;
}
