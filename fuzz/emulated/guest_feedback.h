// Coverage feedback from the guest for libFuzzer: the instructions a fuzz
// target's images run are invisible to the compiler's instrumentation of the
// host, so the coverage recorder's new edges (one CPU per input) are folded
// into libFuzzer's extra counters. Only the libFuzzer build turns it on; the
// corpus replay records as every test does (PEI_COVERAGE_DIR).
//
// guest_feedback.cpp is compiled into each image target (not archived):
// it defines the target's LLVMFuzzerInitialize, which turns the feedback on.
#pragma once

namespace emu_fuzz {

void EnableGuestFeedback();

}  // namespace emu_fuzz
