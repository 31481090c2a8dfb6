// The frame a function's prologue sets up, read from its call-frame rows and
// the prologue's instructions. A function built without a frame pointer
// addresses its stack slots from ESP as it is once the prologue has run; the
// CFA then lies a fixed distance above ESP (until the pushes of a call's
// arguments move ESP again), and that distance turns an ESP-relative slot
// into a CFA-relative one that holds in every frame at every address. A
// function with a frame pointer addresses its slots from EBP, 8 bytes below
// the CFA, and, where it rounds ESP down to align its locals, those from ESP:
// their addresses follow from the CFA by that rounding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/pe_frame_base/call_frames.h"

namespace frame_base {

// ESP once the prologue has run is ((CFA - CfaOffset) & -Alignment) -
// Allocated: CFA - CfaOffset in a frame ESP is not rounded in (Alignment 1,
// Allocated 0).
struct Prologue {
  int64_t CfaOffset;          // CFA - ESP once the prologue has run, or before the rounding
  unsigned SavedRegisters;    // registers the prologue pushed to restore them (EBP among them)
  bool FramePointer = false;  // EBP = CFA - 8 from the prologue's end on
  uint32_t Alignment = 1;     // ESP rounded down to a multiple of it (a power of two)
  int64_t Allocated = 0;      // bytes taken from ESP after the rounding
};

// The prologue of the function F describes, whose code is Code (the bytes
// of [F.Begin, F.End)); nothing when the rows and the code do not show one
// the way this reads them. The rows start with the entry's CFA of ESP + 4.
// - No frame pointer (the CFA stays on ESP), registers saved: the first row
//   that saves them ends the prologue; the rows before it, back to the
//   entry's, must each follow one push of a register or one subtraction
//   from ESP that moves the CFA by as much (the first may start later than
//   the entry, where the prologue is placed after an early exit).
// - No frame pointer, none saved: an allocation at the entry (a subtraction
//   from ESP or a push of EAX, which the compiler uses to reserve four
//   bytes) with its row right behind it ends the prologue; without one the
//   function has no frame of its own and the offset is 4.
// - A frame pointer: PUSH EBP at the entry (CFA ESP + 8, EBP saved), MOV
//   EBP,ESP behind it (CFA EBP + 8); then pushes of the registers the next
//   row that saves more records, which must end where that row starts, and
//   an optional AND ESP,-2^n and subtractions from ESP (pushes beyond the
//   saved registers reserve four bytes each).
// A CFA on any other register or given by an expression gives nothing.
std::optional<Prologue> ReadPrologue(const FrameDescription& F, std::span<const uint8_t> Code);

}  // namespace frame_base
