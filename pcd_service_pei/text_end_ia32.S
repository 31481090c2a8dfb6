/* Utf16EndsWithinIa32 (pcd_db.h): true when one of the Units 2-byte units
   at Text (any alignment) is 0, as PcdUtf16EndsWithin (pcd_db_reader.h)
   answers, for IA-32: one string scan, a step per unit.

   cdecl: Text, then Units, on the stack; the answer (0 or 1) in eax; edi is
   kept. The direction flag is clear, as the calling convention requires. */
#include "pei_support/asm_symbol.h"

	PEI_ASM_ROUTINE_SECTION(Utf16EndsWithinIa32)
	.p2align 4
	.globl	C_SYMBOL(Utf16EndsWithinIa32)
C_SYMBOL(Utf16EndsWithinIa32):
	pushl	%edi
	movl	8(%esp), %edi		/* Text */
	movl	12(%esp), %ecx		/* Units */
	xorl	%eax, %eax		/* the unit looked for, and the answer */
	jecxz	.Ldone			/* no unit: no end */
	repne scasw			/* up to the first unit of 0, or Units units */
	sete	%al			/* stopped on a unit of 0 */
.Ldone:
	popl	%edi
	ret

#if defined(__ELF__)
	.section .note.GNU-stack,"",@progbits
#endif
