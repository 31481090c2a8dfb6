/* The probe library's assembly routines, cdecl, the value on the stack
   returned in eax: ProbeWithFrames with call-frame information (it saves
   esi on the stack), ProbeWithoutFrames without. */
#include "pei_support/asm_symbol.h"

	.cfi_sections .debug_frame
	PEI_ASM_ROUTINE_SECTION(ProbeWithFrames)
	.globl	C_SYMBOL(ProbeWithFrames)
C_SYMBOL(ProbeWithFrames):
	.cfi_startproc
	pushl	%esi
	.cfi_adjust_cfa_offset 4
	.cfi_rel_offset %esi, 0
	movl	8(%esp), %eax
	popl	%esi
	.cfi_adjust_cfa_offset -4
	.cfi_restore %esi
	ret
	.cfi_endproc

	PEI_ASM_ROUTINE_SECTION(ProbeWithoutFrames)
	.globl	C_SYMBOL(ProbeWithoutFrames)
C_SYMBOL(ProbeWithoutFrames):
	movl	4(%esp), %eax
	ret

#if defined(__ELF__)
	.section .note.GNU-stack,"",@progbits
#endif
