// The arguments of a PPI entry handed to its worker where they lie. In the
// target image they follow the entry's return address, as the PI calling
// convention puts them there, so an entry is one jump into its worker with
// a word of its own (the arguments named in the macro only show the layout
// the worker reads, and are not read there). The host builds, whose
// compilers give no such address, copy the arguments into an array of the
// same layout, behind a slot that stands for the return address. The worker
// takes the word and the address of the return address (UINTN*, the entry's
// frame); the arguments follow it (EntryArgs). A fixed-size value argument
// may be read, and written from, where it lies.
#pragma once

#include "pi/base.h"

// How every entry that hands on its frame is declared: never inlined (in a
// caller inside the module the address would be that caller's return
// address, and the arguments not there), and built for size.
#define FRAME_ENTRY [[gnu::noinline, clang::minsize]]

#if defined(PEI_TARGET_BUILD)
// The address of the running function's return address (a compiler
// intrinsic that needs no frame pointer).
extern "C" void* _AddressOfReturnAddress();
#define PASS_ENTRY_ARGS(Worker, Word, ...)         \
  const UINTN Layout[] = {__VA_ARGS__};             \
  static_cast<void>(Layout);                        \
  return Worker(Word, static_cast<UINTN*>(_AddressOfReturnAddress()))
#else
#define PASS_ENTRY_ARGS(Worker, Word, ...)   \
  UINTN Frame[] = {0, __VA_ARGS__};         \
  return Worker(Word, Frame)
#endif

// The arguments in the entry's frame, as an address the optimiser cannot
// see through: without it, link-time optimisation may turn a worker that
// only reads the arguments into one that takes them as values, which puts
// the loads back into every entry. Costs no instruction.
[[gnu::always_inline]] inline UINTN* EntryArgs(UINTN* Frame) {
  asm("" : "+r"(Frame));
  return Frame + 1;
}
