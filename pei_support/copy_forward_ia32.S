/* CopyForwardIa32 (memory.h): copies Length bytes from Source to
   Destination, lowest address first, as CopyBytes's forward loop does
   (the words of Length / 4, then its Length % 4 bytes), for IA-32: two
   string moves, a step per word and per byte. Overlapping buffers are
   copied as that loop copies them: each word is read before any later one
   is stored, so a destination below its source comes out right.

   cdecl: Destination, Source, Length on the stack; nothing returned; esi
   and edi are kept. The direction flag is clear, as the calling convention
   requires. */
#include "pei_support/asm_symbol.h"

	PEI_ASM_ROUTINE_SECTION(CopyForwardIa32)
	.p2align 4
	.globl	C_SYMBOL(CopyForwardIa32)
C_SYMBOL(CopyForwardIa32):
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %edi		/* Destination */
	movl	16(%esp), %esi		/* Source */
	movl	20(%esp), %ecx		/* Length */
	movl	%ecx, %edx
	shrl	$2, %ecx		/* the words */
	rep movsl
	movl	%edx, %ecx
	andl	$3, %ecx		/* then the bytes */
	rep movsb
	popl	%edi
	popl	%esi
	ret

#if defined(__ELF__)
	.section .note.GNU-stack,"",@progbits
#endif
