#include "fuzz/emulated/guest_actors.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace emu_fuzz {
namespace {

constexpr uint32_t kStride = 16;
constexpr uint32_t kSlotBytes = 0x200;  // one argument list per nesting depth

void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
  for (int K = 0; K < 4; ++K) B[At + K] = uint8_t(V >> (8 * K));
}

// The stub every actor jumps to with its number in EAX:
//   push ebp; mov ebp,esp; push ebx; push esi; mov ebx,eax
//   push ebx; mov ecx,FIRST; call ecx; add esp,4; jmp check
// again:
//   push edx; push eax; push ebx; mov ecx,NEXT; call ecx; add esp,12
// check:                         ; EAX: function to call (0: done), EDX: its list
//   test eax,eax; jz done
//   mov ecx,[edx]; lea esi,[edx+ecx*4]
// push:                          ; the arguments, last first
//   test ecx,ecx; jz call; push [esi]; sub esi,4; dec ecx; jmp push
// call:
//   call eax; lea esp,[ebp-8]; jmp again
// done:                          ; EDX: the actor's result
//   mov eax,edx; pop esi; pop ebx; pop ebp; ret
std::vector<uint8_t> CommonStub(uint32_t First, uint32_t Next) {
  std::vector<uint8_t> B = {0x55, 0x89, 0xE5, 0x53, 0x56, 0x89, 0xC3,         // 0
                            0x53, 0xB9, 0, 0, 0, 0, 0xFF, 0xD1,               // 7: push ebx; mov ecx, First; call ecx
                            0x83, 0xC4, 0x04, 0xEB, 0x0D,                     // 15: add esp,4; jmp check
                            0x52, 0x50, 0x53, 0xB9, 0, 0, 0, 0, 0xFF, 0xD1,   // 20 again: ...; mov ecx, Next; call ecx
                            0x83, 0xC4, 0x0C,                                 // 30
                            0x85, 0xC0, 0x74, 0x18,                           // 33 check: test; jz done
                            0x8B, 0x0A, 0x8D, 0x34, 0x8A,                     // 37
                            0x85, 0xC9, 0x74, 0x08, 0xFF, 0x36, 0x83, 0xEE, 0x04, 0x49, 0xEB, 0xF4,  // 42 push loop
                            0xFF, 0xD0, 0x8D, 0x65, 0xF8, 0xEB, 0xD7,         // 54 call: call eax; lea; jmp again
                            0x89, 0xD0, 0x5E, 0x5B, 0x5D, 0xC3};              // 61 done
  Put32(B, 9, First);
  Put32(B, 24, Next);
  return B;
}

// Inside a service nothing may throw through the CPU library: a broken
// harness stops the process.
[[noreturn]] void Broken(const char* What) {
  std::fprintf(stderr, "guest actors: %s\n", What);
  std::abort();
}

}  // namespace

GuestActors::GuestActors(emu::PeiFoundation& Pei, uint32_t Count, uint32_t DataBase)
    : Pei_(Pei), Count_(Count), Data_(DataBase) {
  const uint32_t First = Pei.Machine().AddService("fuzz actor starts", [this](emu::Cpu& C) { this->First(C); });
  const uint32_t Next = Pei.Machine().AddService("fuzz actor's call returned", [this](emu::Cpu& C) { this->Next(C); });
  const std::vector<uint8_t> Common = CommonStub(First, Next);
  std::vector<uint8_t> Code(kStride * Count + Common.size(), 0xCC);
  const uint32_t CommonAt = kStride * Count;
  for (uint32_t N = 0; N < Count; ++N) {
    const uint32_t At = kStride * N;
    Code[At] = 0xB8;  // mov eax, N
    Put32(Code, At + 1, N);
    Code[At + 5] = 0xE9;  // jmp common
    Put32(Code, At + 6, CommonAt - (At + 10));
  }
  std::copy(Common.begin(), Common.end(), Code.begin() + CommonAt);
  Code_ = Pei.PlantCode(Code, "fuzz actors");
}

int GuestActors::ActorAt(uint32_t A) const {
  if (A < Code_ || (A - Code_) % kStride != 0 || (A - Code_) / kStride >= Count_) return -1;
  return int((A - Code_) / kStride);
}

void GuestActors::Then(GuestCall Call) {
  if (Running_.empty()) Broken("Then with no actor running");
  Running_.back().Calls.push_back(std::move(Call));
}

void GuestActors::First(emu::Cpu& C) {
  // The stack: the stub's return, the actor's number, ESI, EBX, EBP, the
  // return into the module, then the actor's own arguments.
  const uint32_t N = C.Arg(0);
  Running_.push_back(OnCall ? OnCall(N, [&C](unsigned K) { return C.Arg(5 + K); }) : ActorPlan{});
  Pending_.emplace_back();
  Answer(C);
}

void GuestActors::Next(emu::Cpu& C) {
  if (Running_.empty()) Broken("an actor's call returned with no actor running");
  auto Check = std::move(Pending_.back());
  Pending_.back() = nullptr;
  if (Check) Check(C.Arg(1), C.Arg(2));
  Answer(C);
}

void GuestActors::Answer(emu::Cpu& C) {
  ActorPlan& P = Running_.back();
  if (P.Calls.empty()) {
    const uint32_t Return = P.Return;
    Running_.pop_back();
    Pending_.pop_back();
    C.Return(uint64_t(Return) << 32);  // EAX 0: no call to make; EDX the actor's result
    return;
  }
  GuestCall Call = std::move(P.Calls.front());
  P.Calls.pop_front();
  const uint32_t List = Data_ + kSlotBytes * uint32_t(Running_.size() - 1);
  if (4 * (Call.Args.size() + 1) > kSlotBytes || List + kSlotBytes > Data_ + 0x10000)
    Broken("actor calls nested too deep or with too many arguments");
  C.Write32(List, uint32_t(Call.Args.size()));
  for (size_t K = 0; K < Call.Args.size(); ++K) C.Write32(List + 4 + 4 * uint32_t(K), uint32_t(Call.Args[K]));
  Pending_.back() = std::move(Call.Check);
  C.Return(uint64_t(List) << 32 | Call.Function);  // EAX the function to call, EDX its argument list
}

}  // namespace emu_fuzz
