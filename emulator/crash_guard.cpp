#include "emulator/crash_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <vector>

namespace emu {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

thread_local sigjmp_buf* Active = nullptr;
thread_local volatile sig_atomic_t Caught = 0;

void OnFatal(int Signal) {
  if (!Active) {
    // Not ours: the default action, as if no guard existed.
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);
    return;
  }
  Caught = Signal;
  siglongjmp(*Active, 1);
}

// A stack of its own, so that a crash from a stack overflow can still be handled.
void EnsureAltStack() {
  thread_local std::vector<char> Stack;
  if (!Stack.empty()) return;
  Stack.resize(1 << 16);
  stack_t S{};
  S.ss_sp = Stack.data();
  S.ss_size = Stack.size();
  sigaltstack(&S, nullptr);
}

}  // namespace

int RunGuarded(const std::function<void()>& Body) {
  EnsureAltStack();
  struct sigaction New {}, Old[std::size(kSignals)];
  New.sa_handler = OnFatal;
  New.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&New.sa_mask);
  for (size_t I = 0; I < std::size(kSignals); ++I) sigaction(kSignals[I], &New, &Old[I]);
  // Put back on every way out, an exception from Body included.
  struct Restore {
    sigjmp_buf* Outer;
    struct sigaction* Old;
    ~Restore() {
      Active = Outer;
      for (size_t I = 0; I < std::size(kSignals); ++I) sigaction(kSignals[I], &Old[I], nullptr);
    }
  } Put{Active, Old};
  sigjmp_buf Jump;
  if (sigsetjmp(Jump, 1) != 0) return Caught;
  Active = &Jump;
  Body();
  return 0;
}

std::string SignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory reference)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGILL: return "SIGILL (illegal instruction)";
    default: return "signal " + std::to_string(Signal);
  }
}

}  // namespace emu
