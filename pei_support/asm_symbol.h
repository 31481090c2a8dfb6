/* How an assembly routine names a C symbol: with the platform's prefix for
   C names (an underscore on IA-32 PE/COFF, none on ELF), which the compiler
   gives as __USER_LABEL_PREFIX__. Included by .S files only. */
#pragma once

#define PEI_ASM_CONCAT_(A, B) A##B
#define PEI_ASM_CONCAT(A, B) PEI_ASM_CONCAT_(A, B)
#define C_SYMBOL(Name) PEI_ASM_CONCAT(__USER_LABEL_PREFIX__, Name)
