// Guest functions whose behaviour the host decides, for fuzz targets that
// run the real images: handlers and callbacks that a module calls, and that
// call the module again from inside (re-entry) as a real module would.
//
// Actor N is a small stub planted in guest code, for the CPU's width. When
// the module calls it, the stub asks the host (OnCall, with the actor's own
// arguments in the width's convention: cdecl on IA-32, Microsoft x64 on X64);
// the host answers with a list of calls to make, each a function and its
// arguments, and the value to return. The stub makes each call from the
// guest (so the module runs nested inside the outer call, on the guest's
// stack) and hands each result back to the host (the call's Check) before
// the next one. The host never calls into the guest itself while the guest
// runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "emulator/pei_foundation.h"

namespace emu_fuzz {

struct GuestCall {
  uint32_t Function = 0;
  // 4-byte stack words of the IA-32 guest; X64's registers and stack slots.
  std::vector<uint64_t> Args;
  // The result: EAX and EDX on IA-32, RAX's low and high halves on X64; may
  // plan further calls through Then.
  std::function<void(uint32_t Eax, uint32_t Edx)> Check;
};

struct ActorPlan {
  std::deque<GuestCall> Calls;
  uint64_t Return = 0;  // the actor's result once the calls are made (EAX on IA-32, RAX on X64)
};

class GuestActors {
 public:
  // Plants Count actors; their argument lists for nested calls live at
  // DataBase (a readable and writable guest area of 64 KiB the caller maps).
  GuestActors(emu::PeiFoundation& Pei, uint32_t Count, uint32_t DataBase);

  uint32_t Address(uint32_t N) const { return Code_ + 16 * N; }
  // The actor whose stub lies at Address, or -1.
  int ActorAt(uint32_t Address) const;
  uint32_t Count() const { return Count_; }
  // Nesting of actors running now.
  size_t Depth() const { return Running_.size(); }

  // Called when actor N starts; Arg(K) reads its K-th argument (an X64
  // argument's low 32 bits).
  std::function<ActorPlan(uint32_t N, const std::function<uint32_t(unsigned)>& Arg)> OnCall;

  // Adds a call to the running actor's plan, after the ones queued (for a
  // Check that wants to go on).
  void Then(GuestCall Call);

 private:
  void First(emu::Cpu& C);
  void Next(emu::Cpu& C);
  void Answer(emu::Cpu& C);

  emu::PeiFoundation& Pei_;
  uint32_t Count_, Code_ = 0, Data_;
  bool X64_ = false;
  std::vector<ActorPlan> Running_;
  std::vector<std::function<void(uint32_t, uint32_t)>> Pending_;  // the check of the call being made, per depth
};

}  // namespace emu_fuzz
