// The frame a function's prologue sets up, read from its call-frame rows and
// the prologue's instructions. A function built without a frame pointer
// addresses its stack slots from ESP as it is once the prologue has run; the
// CFA then lies a fixed distance above ESP (until the pushes of a call's
// arguments move ESP again), and that distance turns an ESP-relative slot
// into a CFA-relative one that holds in every frame at every address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/pe_frame_base/call_frames.h"

namespace frame_base {

struct Prologue {
  int64_t CfaOffset;        // CFA - ESP once the prologue has run
  unsigned SavedRegisters;  // registers the prologue pushed
};

// The prologue of the function F describes, whose code is Code (the bytes
// of [F.Begin, F.End)); nothing when the rows and the code do not show one
// the way this reads them:
// - registers saved: the first row that saves them ends the prologue; the
//   rows before it, back to the entry's CFA of ESP + 4, must each follow one
//   push of a register or one subtraction from ESP that moves the CFA by as
//   much (the first may start later than the entry, where the prologue is
//   placed after an early exit);
// - none saved: an allocation at the entry (a subtraction from ESP or a push
//   of EAX, which the compiler uses to reserve four bytes) with its row right
//   behind it ends the prologue; without one the function has no frame of
//   its own and the offset is 4.
// A CFA that is anything but ESP plus an offset gives nothing.
std::optional<Prologue> ReadPrologue(const FrameDescription& F, std::span<const uint8_t> Code);

}  // namespace frame_base
