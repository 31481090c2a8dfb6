// The call of one table's handlers (CallTableHandlersPortable in
// report_args.h) scheduled by hand for IA-32, the form the target image
// runs. Two slots a step: the index register holds the first slot's index
// plus one, so that one compare with the fresh EntryCount bounds the first
// slot (above: stop) and the second (at or above: stop), and the bound of
// HANDLERS_PER_TABLE (even) is tested once a step. A cleared slot is tested
// in memory and the handler called through the same slot, so no register
// holds it. Every call pushes the six arguments afresh from Args. The
// compiler's form of the loop spends 16 instructions a handler, this one
// 13.5. Host tests run both forms on the same tables. Also here: the
// address of an object taken where a call needs it, without a register
// (AddressOfIa32), and the place of a report call's arguments.
#pragma once

#if !defined(__i386__)
#error "report_ia32.h is for IA-32 builds only"
#endif

// Hob is the table's HOB: EntryCount lies 24 bytes in, slot I at 28 + 4 * I.
[[gnu::always_inline]] inline void CallTableHandlersIa32(const VOID* Hob, const REPORT_ARGS* Args) {
  static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
  static_assert(offsetof(RSC_HANDLER_TABLE, EntryCount) == 0 && HANDLERS_PER_TABLE % 2 == 0);
  static_assert(offsetof(RSC_HANDLER_TABLE, Handlers) == 4 && sizeof(REPORT_ARGS) == 24);
  UINT32 Upper;  // the step's first slot index + 1
  // Handlers follow cdecl: they keep ebx, esi, edi and ebp, and may change
  // eax, ecx, edx, the flags and any memory, the tables included.
  asm volatile(
      "movl $1, %0\n"
      "1:\n\t"
      "cmpl 24(%1), %0\n\t"      // first slot at or above EntryCount: done
      "ja 9f\n\t"
      "cmpl $0, 24(%1,%0,4)\n\t" // slot Upper - 1: cleared?
      "je 2f\n\t"
      "pushl 20(%2)\n\t"
      "pushl 16(%2)\n\t"
      "pushl 12(%2)\n\t"
      "pushl 8(%2)\n\t"
      "pushl 4(%2)\n\t"
      "pushl (%2)\n\t"
      "calll *24(%1,%0,4)\n\t"
      "addl $24, %%esp\n"
      "2:\n\t"
      "cmpl 24(%1), %0\n\t"      // second slot at or above EntryCount: done
      "jae 9f\n\t"
      "cmpl $0, 28(%1,%0,4)\n\t"
      "je 3f\n\t"
      "pushl 20(%2)\n\t"
      "pushl 16(%2)\n\t"
      "pushl 12(%2)\n\t"
      "pushl 8(%2)\n\t"
      "pushl 4(%2)\n\t"
      "pushl (%2)\n\t"
      "calll *28(%1,%0,4)\n\t"
      "addl $24, %%esp\n"
      "3:\n\t"
      "addl $2, %0\n\t"
      "cmpl %3, %0\n\t"        // past the last slot pair
      "jne 1b\n"
      "9:"
      : "=&r"(Upper)
      : "r"(Hob), "r"(Args), "i"(HANDLERS_PER_TABLE + 1)
      : "eax", "ecx", "edx", "cc", "memory");
}

// The address of Object, taken afresh where the call stands (one lea): no
// register holds it across the calls around it. AddressOfPortable is the
// plain form.
template <typename T>
[[gnu::always_inline]] inline const VOID* AddressOfIa32(const T& Object) {
  const VOID* Address;
  asm volatile("leal %1, %0" : "=r"(Address) : "m"(Object));
  return Address;
}

#if defined(PEI_TARGET_BUILD)
// The address of the running function's return address (a compiler
// intrinsic that needs no frame pointer); a cdecl caller's arguments follow it.
extern "C" void* _AddressOfReturnAddress();

// The arguments of the running report call, where its caller pushed them:
// just above its return address. For functions whose calling convention is
// fixed (their address is taken), and only in line.
#define INCOMING_REPORT_ARGS() \
  reinterpret_cast<REPORT_ARGS*>(static_cast<UINT8*>(_AddressOfReturnAddress()) + 4)
#endif
