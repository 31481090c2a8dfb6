// The GUID-HOB search of hob.h (FindGuidHobWords) scheduled by hand for
// IA-32, the only walk the target images run. The loop is rotated so that
// every HOB passed over, of any kind, costs 8 instructions: the step, the
// length load, the type test, then either the length test and the first
// name word (GUID-extension HOBs) or the end test and the length test
// (others). The compiler's own form of the same loop spends 10 to 11. The
// name's last word is compared second, so a name that differs only there
// costs 2 more; the portable form's order (IsGuid) gives the same answers.
// The refusals sit in front of the loop, so that the way in and a match
// fall straight through: no jump is taken on the way to a found HOB.
// Host tests run both forms over the same lists.
#pragma once

#include "pei_support/guid_words.h"

#if !defined(__i386__)
#error "hob_walk_ia32.h is for IA-32 builds only"
#endif

// The loop's text, for every hand-scheduled search of the images (this one
// and the status-code report's, which calls a table's handlers and goes on
// walking in the same block). H and LEN name the registers of the HOB in
// hand and of its HobLength, MIN the least HobLength of a match and W0 to W3
// the name's words, all as asm operands; END is the label the walk jumps to
// when it ends without a match. The loop is entered at label 2 with H at
// the first HOB; it falls out at its end at a match, H at the HOB and LEN
// its HobLength. It uses the local labels 1, 2, 4 and 5.
#define PEI_GUID_HOB_SEARCH_IA32(H, LEN, MIN, W0, W1, W2, W3, END) \
  "4:\n\t"                                                          \
  "cmpw $0xFFFF, (" H ")\n\t" /* EFI_HOB_TYPE_END_OF_HOB_LIST */     \
  "je " END "\n"                                                    \
  "5:\n\t"                                                          \
  "cmp $8, " LEN "\n\t" /* a HOB shorter than its header ends the walk */ \
  "jb " END "\n"                                                    \
  "1:\n\t"                                                          \
  "add " LEN ", " H "\n" /* the next HOB */                         \
  "2:\n\t"                                                          \
  "movzwl 2(" H "), " LEN "\n\t" /* HobLength */                   \
  "cmpw $4, (" H ")\n\t" /* EFI_HOB_TYPE_GUID_EXTENSION */          \
  "jne 4b\n\t"                                                      \
  "cmp " MIN ", " LEN "\n\t" /* room for a name (and what the caller needs)? */ \
  "jb 5b\n\t"                                                       \
  "cmpl " W0 ", 8(" H ")\n\t" /* first word, then last, then the middle two */ \
  "jne 1b\n\t"                                                      \
  "cmpl " W3 ", 20(" H ")\n\t"                                      \
  "jne 1b\n\t"                                                      \
  "cmpl " W1 ", 12(" H ")\n\t"                                      \
  "jne 1b\n\t"                                                      \
  "cmpl " W2 ", 16(" H ")\n\t"                                      \
  "jne 1b\n"

// *HobLength: the found HOB's HobLength, which the walk has just loaded
// (whatever the register last held when nothing is found).
template <GUID_WORDS Name, UINT32 MinLength>
[[gnu::always_inline]] inline UINT8* FindGuidHobIa32(const VOID* Hob, UINT32* HobLength) {
  UINTN H = UINTN(Hob);
  UINTN Length;
  asm("test %0, %0\n\t"
      "jnz 2f\n"
      "8:\n\t"
      "xor %0, %0\n\t"        // not found: null
      "jmp 9f\n"
      PEI_GUID_HOB_SEARCH_IA32("%0", "%1", "%6", "%2", "%3", "%4", "%5", "8b")
      "9:"
      : "+r"(H), "=&r"(Length)
      : "i"(Name.W[0]), "i"(Name.W[1]), "i"(Name.W[2]), "i"(Name.W[3]), "i"(MinLength)
      : "cc", "memory");
  *HobLength = UINT32(Length);
  return reinterpret_cast<UINT8*>(H);
}
