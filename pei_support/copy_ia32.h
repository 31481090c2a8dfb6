// The forward copy of CopyBytes (memory.cpp) as string moves, for IA-32
// builds: the words of Length / 4, then its Length % 4 bytes, each move one
// instruction a step, where the compiler's loop spends six. The direction
// flag is clear at every call, as the calling convention requires. Host
// tests run this form beside the portable loop on the same buffers.
#pragma once

#include "pi/base.h"

#if !defined(__i386__)
#error "copy_ia32.h is for IA-32 builds only"
#endif

[[gnu::always_inline]] inline void CopyForwardIa32(UINT8* Destination, const UINT8* Source, UINT32 Length) {
  UINT32 Count = Length >> 2;
  asm volatile("rep movsl\n\t"
               "movl %3, %%ecx\n\t"
               "rep movsb"
               : "+D"(Destination), "+S"(Source), "+c"(Count)
               : "r"(Length & 3)
               : "memory");
}
