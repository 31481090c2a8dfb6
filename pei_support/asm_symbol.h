/* How an assembly routine names a C symbol: with the platform's prefix for
   C names (an underscore on IA-32 PE/COFF, none on ELF), which the compiler
   gives as __USER_LABEL_PREFIX__; and the section it goes in. Included by
   .S files only. */
#pragma once

#define PEI_ASM_CONCAT_(A, B) A##B
#define PEI_ASM_CONCAT(A, B) PEI_ASM_CONCAT_(A, B)
#define C_SYMBOL(Name) PEI_ASM_CONCAT(__USER_LABEL_PREFIX__, Name)

/* A routine's own section: on PE/COFF one the linker may discard (a COMDAT
   section), so that an image that never calls the routine does not carry it
   (the linker drops only such sections of what nothing references). */
#if defined(__ELF__)
#define PEI_ASM_ROUTINE_SECTION(Name) .text
#else
#define PEI_ASM_ROUTINE_SECTION(Name) .section .text$##Name,"xr" ; .linkonce discard
#endif
