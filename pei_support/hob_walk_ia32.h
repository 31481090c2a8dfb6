// The GUID-HOB search of hob.h (FindGuidHobWords) scheduled by hand for
// IA-32, the only walk the target images run. The loop is rotated so that
// every HOB passed over, of any kind, costs 8 instructions: the step, the
// length load, the type test, then either the length test and the first
// name word (GUID-extension HOBs) or the end test and the length test
// (others). The compiler's own form of the same loop spends 10 to 11. The
// name's last word is compared second, so a name that differs only there
// costs 2 more; the portable form's order (IsGuid) gives the same answers.
// Host tests run both forms over the same lists.
#pragma once

#include "pei_support/guid_words.h"

#if !defined(__i386__)
#error "hob_walk_ia32.h is for IA-32 builds only"
#endif

template <GUID_WORDS Name, UINT32 MinLength>
[[gnu::always_inline]] inline UINT8* FindGuidHobIa32(const VOID* Hob) {
  UINTN H = UINTN(Hob);
  UINTN Length;
  asm("test %0, %0\n\t"
      "jz 9f\n\t"
      "jmp 2f\n"
      "1:\n\t"
      "add %1, %0\n"            // the next HOB
      "2:\n\t"
      "movzwl 2(%0), %1\n\t"    // HobLength
      "cmpw $4, (%0)\n\t"       // EFI_HOB_TYPE_GUID_EXTENSION
      "jne 4f\n\t"
      "cmp %6, %1\n\t"          // room for a name (and what the caller needs)?
      "jb 5f\n\t"
      "cmpl %2, 8(%0)\n\t"      // first word, then last, then the middle two
      "jne 1b\n\t"
      "cmpl %5, 20(%0)\n\t"
      "jne 1b\n\t"
      "cmpl %3, 12(%0)\n\t"
      "jne 1b\n\t"
      "cmpl %4, 16(%0)\n\t"
      "jne 1b\n\t"
      "jmp 9f\n"
      "4:\n\t"
      "cmpw $0xFFFF, (%0)\n\t"  // EFI_HOB_TYPE_END_OF_HOB_LIST
      "je 8f\n"
      "5:\n\t"
      "cmp $8, %1\n\t"          // a HOB shorter than its header ends the walk
      "jae 1b\n"
      "8:\n\t"
      "xor %0, %0\n"
      "9:"
      : "+r"(H), "=&r"(Length)
      : "i"(Name.W[0]), "i"(Name.W[1]), "i"(Name.W[2]), "i"(Name.W[3]), "i"(MinLength)
      : "cc", "memory");
  return reinterpret_cast<UINT8*>(H);
}
