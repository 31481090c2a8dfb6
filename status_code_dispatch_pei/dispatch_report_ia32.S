/* DispatchReportIa32 (dispatch.h): hands a status-code report to every
   handler of every handler table in the HOB list, as DispatchReportPortable
   does, for IA-32.

   cdecl: the six report arguments on the stack, EFI_SUCCESS in eax; ebx and
   esi are kept. The HOB list comes from HobListStart (handler_table.h).

   The table search is the GUID-HOB search of pei_support (FindGuidHob) for
   the table's name and length, rotated so that each HOB passed over costs
   8 instructions: the step, the length load, the type test, then either the
   length test and the name's first word (GUID-extension HOBs) or the end
   test and the length test (others). A table's handlers are called two
   slots a step: esi holds the first slot's index plus one, so that one
   compare with EntryCount, read afresh, bounds the first slot (above: stop)
   and the second (at or above: stop). Each handler gets the six arguments
   pushed afresh from this routine's own argument slots. After a table, the
   walk goes on from its HobLength read again and ends where that step gives
   address 0.

   Registers: ebx the HOB in hand, esi the slot index plus one, ecx the
   HobLength of the HOB in hand (only between calls). */
#include "pei_support/asm_symbol.h"
#include "status_code_dispatch_pei/handler_table_format.h"

#define HOB_TYPE_GUID_EXTENSION 4
#define HOB_TYPE_END_OF_LIST 0xFFFF
#define HOB_HEADER_LENGTH 8
/* Header, name, EntryCount and the slots; a table's EntryCount lies 24 bytes
   into its HOB, slot I at 28 + 4 * I. */
#define TABLE_HOB_LENGTH (24 + 4 + 4 * RSC_HANDLERS_PER_TABLE)
#define ENTRY_COUNT 24
/* The last argument, Data, as seen after the two saved registers and the
   return address: 12 + 5 * 4. Each push moves the next argument there. */
#define LAST_ARGUMENT 32

	.cfi_sections .debug_frame
	PEI_ASM_ROUTINE_SECTION(DispatchReportIa32)
	.p2align 4
	.globl	C_SYMBOL(DispatchReportIa32)
C_SYMBOL(DispatchReportIa32):
	.cfi_startproc
	pushl	%ebx
	.cfi_adjust_cfa_offset 4
	.cfi_rel_offset %ebx, 0
	pushl	%esi
	.cfi_adjust_cfa_offset 4
	.cfi_rel_offset %esi, 0
	call	C_SYMBOL(HobListStart)
	movl	%eax, %ebx
	testl	%ebx, %ebx
	jnz	.Lexamine
	jmp	.Ldone			/* no list: no table */

.Lnot_a_guid_hob:
	cmpw	$HOB_TYPE_END_OF_LIST, (%ebx)
	je	.Ldone
.Llength_test:
	cmpl	$HOB_HEADER_LENGTH, %ecx	/* shorter than its header: the walk ends */
	jb	.Ldone
.Lstep:
	addl	%ecx, %ebx
.Lexamine:
	movzwl	2(%ebx), %ecx		/* HobLength */
	cmpw	$HOB_TYPE_GUID_EXTENSION, (%ebx)
	jne	.Lnot_a_guid_hob
	cmpl	$TABLE_HOB_LENGTH, %ecx	/* room for a table? */
	jb	.Llength_test
	cmpl	$RSC_HANDLER_TABLE_NAME_WORD0, 8(%ebx)	/* first word, then last, then the middle two */
	jne	.Lstep
	cmpl	$RSC_HANDLER_TABLE_NAME_WORD3, 20(%ebx)
	jne	.Lstep
	cmpl	$RSC_HANDLER_TABLE_NAME_WORD1, 12(%ebx)
	jne	.Lstep
	cmpl	$RSC_HANDLER_TABLE_NAME_WORD2, 16(%ebx)
	jne	.Lstep

	movl	$1, %esi		/* a table: its handlers, two slots a step */
.Lslot_pair:
	cmpl	ENTRY_COUNT(%ebx), %esi	/* first slot at or above EntryCount: done */
	ja	.Lnext_table
	cmpl	$0, ENTRY_COUNT(%ebx,%esi,4)	/* slot esi - 1 cleared? */
	je	.Lsecond_slot
	.rept 6				/* the six arguments, the last first */
	pushl	LAST_ARGUMENT(%esp)
	.cfi_adjust_cfa_offset 4
	.endr
	calll	*ENTRY_COUNT(%ebx,%esi,4)
	addl	$24, %esp
	.cfi_adjust_cfa_offset -24
.Lsecond_slot:
	cmpl	ENTRY_COUNT(%ebx), %esi	/* second slot at or above EntryCount: done */
	jae	.Lnext_table
	cmpl	$0, ENTRY_COUNT+4(%ebx,%esi,4)
	je	.Lnext_pair
	.rept 6				/* the six arguments, the last first */
	pushl	LAST_ARGUMENT(%esp)
	.cfi_adjust_cfa_offset 4
	.endr
	calll	*ENTRY_COUNT+4(%ebx,%esi,4)
	addl	$24, %esp
	.cfi_adjust_cfa_offset -24
.Lnext_pair:
	addl	$2, %esi
	cmpl	$RSC_HANDLERS_PER_TABLE + 1, %esi	/* past the last slot pair */
	jne	.Lslot_pair
.Lnext_table:
	movzwl	2(%ebx), %ecx		/* the table's HobLength as it is now */
	addl	%ecx, %ebx
	jnz	.Lexamine		/* the HOB behind it, unless that is address 0 */
.Ldone:
	xorl	%eax, %eax		/* EFI_SUCCESS */
	popl	%esi
	.cfi_adjust_cfa_offset -4
	.cfi_restore %esi
	popl	%ebx
	.cfi_adjust_cfa_offset -4
	.cfi_restore %ebx
	ret
	.cfi_endproc

#if defined(__ELF__)
	.section .note.GNU-stack,"",@progbits
#endif
