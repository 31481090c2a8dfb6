// A guard around calls into the CPU library. The library ends the process
// on some inputs it mishandles (abort() from its code generator, SIGSEGV in
// its translation cache); inside the guard such a signal unwinds back to the
// caller as a signal number, so the boot can still be reported and the log
// written. The library instance is then unusable and must not be called
// again (Cpu marks itself broken).
#pragma once

#include <functional>
#include <string>

namespace emu {

// Runs Body. Returns 0 when it returned, else the fatal signal raised inside
// it (SIGSEGV, SIGBUS, SIGABRT, SIGFPE or SIGILL). Outside the guard those
// signals keep their usual handlers.
int RunGuarded(const std::function<void()>& Body);

// "SIGABRT (abort)".
std::string SignalName(int Signal);

}  // namespace emu
