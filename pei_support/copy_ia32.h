// The forward copy of CopyBytes and the fill of ZeroBytes (memory.cpp) as
// string operations, for IA-32 builds. The copy moves the words of
// Length / 4 then its Length % 4 bytes, each move one instruction a step,
// where the compiler's loop spends six; the fill stores Length zero bytes in
// one instruction, a fraction of the compiler's two loops in code (it runs
// at a module's start, not on a service path). The direction flag is clear
// at every call, as the calling convention requires. Host tests run these
// forms beside the portable loops on the same buffers.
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

[[gnu::always_inline]] inline void ZeroFillIa32(UINT8* Buffer, UINT32 Length) {
  asm volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(0) : "memory");
}
