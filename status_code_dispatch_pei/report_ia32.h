// The hand-out of a report to every table's handlers (DispatchReportPortable
// in report_args.h) scheduled by hand for IA-32, the form the target image
// runs: the table search of the HOB list and the call of each table's handlers
// in one block, so that the search has one site and a walk that ends leaves
// the block at once. The search is the GUID-HOB search of pei_support
// (PEI_GUID_HOB_SEARCH_IA32 in hob_walk_ia32.h, the same text) for the
// table's name and length, 8 instructions per HOB
// passed over; after a table's handlers the walk goes on from the table's
// HobLength read again, and ends where that step gives address 0, as the
// portable form's search of a null HOB does. The handlers are called two slots
// a step: the index register holds the first slot's index plus one, so that
// one compare with the fresh EntryCount bounds the first slot (above: stop)
// and the second (at or above: stop), and the bound of HANDLERS_PER_TABLE
// (even) is tested once a step. A cleared slot is tested in memory and the
// handler called through the same slot, so no register holds it. Every call
// pushes the six arguments afresh from Args. Host tests run both forms on the
// same tables and lists. Also here: the address of an object taken where a
// call needs it, without a register (AddressOfIa32), and the place of a report
// call's arguments.
#pragma once

#if !defined(__i386__)
#error "report_ia32.h is for IA-32 builds only"
#endif

#include "pei_support/hob_walk_ia32.h"

// List is the first HOB (null: no list). A table's EntryCount lies 24 bytes
// into its HOB, slot I at 28 + 4 * I.
[[gnu::always_inline]] inline void DispatchReportIa32(const VOID* List, const REPORT_ARGS* Args) {
  static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
  static_assert(offsetof(RSC_HANDLER_TABLE, EntryCount) == 0 && HANDLERS_PER_TABLE % 2 == 0);
  static_assert(offsetof(RSC_HANDLER_TABLE, Handlers) == 4 && sizeof(REPORT_ARGS) == 24);
  constexpr GUID_WORDS Name = RSC_HANDLER_TABLE_HOB_WORDS;
  UINTN H = UINTN(List);
  UINT32 Upper;  // a step's first slot index + 1
  // Handlers follow cdecl: they keep ebx, esi, edi and ebp, and may change
  // eax, ecx, edx, the flags and any memory, the tables included. ecx holds
  // the HobLength of the HOB in hand, only between calls.
  asm volatile(
      "test %0, %0\n\t"
      "jnz 2f\n\t"
      "jmp 9f\n"                // no list: no table
      PEI_GUID_HOB_SEARCH_IA32("%0", "%%ecx", "%3", "%4", "%5", "%6", "%7", "9f")
      "movl $1, %1\n"             // a table: its handlers, two slots a step
      "3:\n\t"
      "cmpl 24(%0), %1\n\t"      // first slot at or above EntryCount: done
      "ja 7f\n\t"
      "cmpl $0, 24(%0,%1,4)\n\t" // slot Upper - 1: cleared?
      "je 6f\n\t"
      "pushl 20(%2)\n\t"
      "pushl 16(%2)\n\t"
      "pushl 12(%2)\n\t"
      "pushl 8(%2)\n\t"
      "pushl 4(%2)\n\t"
      "pushl (%2)\n\t"
      "calll *24(%0,%1,4)\n\t"
      "addl $24, %%esp\n"
      "6:\n\t"
      "cmpl 24(%0), %1\n\t"      // second slot at or above EntryCount: done
      "jae 7f\n\t"
      "cmpl $0, 28(%0,%1,4)\n\t"
      "je 8f\n\t"
      "pushl 20(%2)\n\t"
      "pushl 16(%2)\n\t"
      "pushl 12(%2)\n\t"
      "pushl 8(%2)\n\t"
      "pushl 4(%2)\n\t"
      "pushl (%2)\n\t"
      "calll *28(%0,%1,4)\n\t"
      "addl $24, %%esp\n"
      "8:\n\t"
      "addl $2, %1\n\t"
      "cmpl %8, %1\n\t"          // past the last slot pair
      "jne 3b\n"
      "7:\n\t"
      "movzwl 2(%0), %%ecx\n\t"  // the table's HobLength as it is now
      "addl %%ecx, %0\n\t"
      "jnz 2b\n"                 // the HOB behind it, unless that is address 0
      "9:"
      : "+r"(H), "=&r"(Upper)
      : "r"(Args), "i"(RSC_HANDLER_TABLE_HOB_LENGTH), "i"(Name.W[0]), "i"(Name.W[1]), "i"(Name.W[2]),
        "i"(Name.W[3]), "i"(HANDLERS_PER_TABLE + 1)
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
