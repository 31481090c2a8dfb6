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

// The X64 stub, in the Microsoft x64 convention, with the actor's number in
// EAX. The host answers with the address of a call block: the function to
// call (0: done), then the argument count (done: the actor's result), then
// the arguments.
//   mov [rsp+8..32], rcx rdx r8 r9   ; the actor's own arguments, homed
//   push rbp; mov rbp,rsp; push rbx; push rsi; sub rsp,112; mov ebx,eax
//   mov ecx,ebx; lea rdx,[rbp+16]; mov rax,FIRST; call rax
// check:                           ; RAX: the call block
//   mov rsi,rax; mov rax,[rsi]; test rax,rax; jz done
//   mov rcx,[rsi+8]
// stack:                           ; arguments 5.. above the shadow area
//   cmp rcx,4; jbe regs; dec rcx; mov rdx,[rsi+16+rcx*8]; mov [rsp+rcx*8],rdx; jmp stack
// regs:
//   mov rcx,[rsi+16]; mov rdx,[rsi+24]; mov r8,[rsi+32]; mov r9,[rsi+40]; call rax
//   mov ecx,ebx; mov rdx,rax; mov rax,NEXT; call rax; jmp check
// done:
//   mov rax,[rsi+8]; add rsp,112; pop rsi; pop rbx; pop rbp; ret
std::vector<uint8_t> CommonStubX64(uint64_t First, uint64_t Next) {
  std::vector<uint8_t> B = {
      0x48, 0x89, 0x4C, 0x24, 0x08, 0x48, 0x89, 0x54, 0x24, 0x10,  // 0
      0x4C, 0x89, 0x44, 0x24, 0x18, 0x4C, 0x89, 0x4C, 0x24, 0x20,  // 10
      0x55, 0x48, 0x89, 0xE5, 0x53, 0x56, 0x48, 0x83, 0xEC, 0x70,  // 20
      0x89, 0xC3, 0x89, 0xD9, 0x48, 0x8D, 0x55, 0x10,              // 30
      0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD0,              // 38: mov rax, First; call rax
      0x48, 0x89, 0xC6, 0x48, 0x8B, 0x06, 0x48, 0x85, 0xC0, 0x74, 0x3D,  // 50 check: ...; jz done
      0x48, 0x8B, 0x4E, 0x08,                                      // 61
      0x48, 0x83, 0xF9, 0x04, 0x76, 0x0E, 0x48, 0xFF, 0xC9,        // 65 stack: cmp; jbe regs; dec
      0x48, 0x8B, 0x54, 0xCE, 0x10, 0x48, 0x89, 0x14, 0xCC, 0xEB, 0xEC,  // 74: ...; jmp stack
      0x48, 0x8B, 0x4E, 0x10, 0x48, 0x8B, 0x56, 0x18,              // 85 regs
      0x4C, 0x8B, 0x46, 0x20, 0x4C, 0x8B, 0x4E, 0x28, 0xFF, 0xD0,  // 93: ...; call rax
      0x89, 0xD9, 0x48, 0x89, 0xC2,                                // 103
      0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD0, 0xEB, 0xB8,  // 108: mov rax, Next; call rax; jmp check
      0x48, 0x8B, 0x46, 0x08, 0x48, 0x83, 0xC4, 0x70,              // 122 done
      0x5E, 0x5B, 0x5D, 0xC3};                                     // 130
  for (int K = 0; K < 8; ++K) {
    B[40 + K] = uint8_t(First >> (8 * K));
    B[110 + K] = uint8_t(Next >> (8 * K));
  }
  return B;
}
constexpr uint32_t kX64StackArguments = 10;  // the stub's room above the shadow area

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
  X64_ = Pei.Width() == emu::GuestWidth::X64;
  const std::vector<uint8_t> Common = X64_ ? CommonStubX64(First, Next) : CommonStub(First, Next);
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
  const uint32_t N = uint32_t(C.Arg(0));
  std::function<uint32_t(unsigned)> Arg;
  if (X64_) {
    // The actor's arguments from where the stub homed them, the stack's
    // behind them.
    const uint64_t Home = C.Arg(1);
    Arg = [&C, Home](unsigned K) { return uint32_t(C.ReadWord(Home + 8 * K)); };
  } else {
    // The stack: the stub's return, the actor's number, ESI, EBX, EBP, the
    // return into the module, then the actor's own arguments.
    Arg = [&C](unsigned K) { return uint32_t(C.Arg(5 + K)); };
  }
  Running_.push_back(OnCall ? OnCall(N, Arg) : ActorPlan{});
  Pending_.emplace_back();
  Answer(C);
}

void GuestActors::Next(emu::Cpu& C) {
  if (Running_.empty()) Broken("an actor's call returned with no actor running");
  auto Check = std::move(Pending_.back());
  Pending_.back() = nullptr;
  if (Check) {
    if (X64_) Check(uint32_t(C.Arg(1)), uint32_t(C.Arg(1) >> 32));
    else Check(uint32_t(C.Arg(1)), uint32_t(C.Arg(2)));
  }
  Answer(C);
}

void GuestActors::Answer(emu::Cpu& C) {
  ActorPlan& P = Running_.back();
  const uint32_t List = Data_ + kSlotBytes * uint32_t(Running_.size() - 1);
  if (P.Calls.empty()) {
    const uint64_t Return = P.Return;
    Running_.pop_back();
    Pending_.pop_back();
    if (X64_) {
      C.WriteWord(List, 0);  // no call to make; the actor's result
      C.WriteWord(List + 8, Return);
      C.Return(List);
    } else {
      C.Return(Return << 32);  // EAX 0: no call to make; EDX the actor's result
    }
    return;
  }
  GuestCall Call = std::move(P.Calls.front());
  P.Calls.pop_front();
  if (X64_) {
    if (Call.Args.size() > 4 + kX64StackArguments || List + kSlotBytes > Data_ + 0x10000)
      Broken("actor calls nested too deep or with too many arguments");
    C.WriteWord(List, Call.Function);
    C.WriteWord(List + 8, Call.Args.size());
    for (size_t K = 0; K < Call.Args.size(); ++K) C.WriteWord(List + 16 + 8 * uint32_t(K), Call.Args[K]);
    Pending_.back() = std::move(Call.Check);
    C.Return(List);
    return;
  }
  if (4 * (Call.Args.size() + 1) > kSlotBytes || List + kSlotBytes > Data_ + 0x10000)
    Broken("actor calls nested too deep or with too many arguments");
  C.Write32(List, uint32_t(Call.Args.size()));
  for (size_t K = 0; K < Call.Args.size(); ++K) C.Write32(List + 4 + 4 * uint32_t(K), uint32_t(Call.Args[K]));
  Pending_.back() = std::move(Call.Check);
  C.Return(uint64_t(List) << 32 | Call.Function);  // EAX the function to call, EDX its argument list
}

}  // namespace emu_fuzz
