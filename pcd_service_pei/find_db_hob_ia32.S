/* FindPcdDbHobIa32 (pcd_db.h): the first GUID-extension HOB named
   PCD_DB_HOB_GUID whose HobLength leaves room for a database header, from
   the HOB at HobList on; the search FindPcdDbHobPortable makes, for IA-32.

   cdecl: HobList on the stack. Returns the HobLength in eax and the HOB in
   edx (0: none, or no list), the low and high halves of a UINT64, as the
   two fields of a PCD_DB_HOB; changes no other register.

   A null HobList, the end HOB (whatever its length) and a HOB whose
   HobLength is below its header's 8 bytes end the search with nothing
   found; a GUID-extension HOB shorter than a database HOB is stepped over
   unread. The loop is rotated so that each HOB passed over, of any kind,
   costs 8 instructions: the step, the length load, the type test, then
   either the length test and the name's first word (GUID-extension HOBs)
   or the end test and the length test (others). The name's last word is
   compared second, so a name that differs only there costs 2 more. */
#include "pei_support/asm_symbol.h"
#include "pcd_service_pei/pcd_db_hob_name.h"

#define HOB_TYPE_GUID_EXTENSION 4
#define HOB_TYPE_END_OF_LIST 0xFFFF
#define HOB_HEADER_LENGTH 8

	PEI_ASM_ROUTINE_SECTION(FindPcdDbHobIa32)
	.p2align 4
	.globl	C_SYMBOL(FindPcdDbHobIa32)
C_SYMBOL(FindPcdDbHobIa32):
	movl	4(%esp), %edx		/* the HOB in hand */
	testl	%edx, %edx
	jnz	.Lexamine
	ret				/* no list: nothing found */

.Lnot_a_guid_hob:
	cmpw	$HOB_TYPE_END_OF_LIST, (%edx)
	je	.Lnone
.Llength_test:
	cmpl	$HOB_HEADER_LENGTH, %eax	/* shorter than its header: the walk ends */
	jb	.Lnone
.Lstep:
	addl	%eax, %edx
.Lexamine:
	movzwl	2(%edx), %eax		/* HobLength */
	cmpw	$HOB_TYPE_GUID_EXTENSION, (%edx)
	jne	.Lnot_a_guid_hob
	cmpl	$PCD_DB_HOB_LEAST_LENGTH, %eax	/* room for a database header? */
	jb	.Llength_test
	cmpl	$PCD_DB_HOB_NAME_WORD0, 8(%edx)	/* first word, then last, then the middle two */
	jne	.Lstep
	cmpl	$PCD_DB_HOB_NAME_WORD3, 20(%edx)
	jne	.Lstep
	cmpl	$PCD_DB_HOB_NAME_WORD1, 12(%edx)
	jne	.Lstep
	cmpl	$PCD_DB_HOB_NAME_WORD2, 16(%edx)
	jne	.Lstep
	ret				/* found: edx the HOB, eax its HobLength */
.Lnone:
	xorl	%edx, %edx
	ret

#if defined(__ELF__)
	.section .note.GNU-stack,"",@progbits
#endif
