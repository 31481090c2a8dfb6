// The assembly both processors' exception stubs share, as text for the asm
// statements of cpu_ia32.cpp and cpu_x64.cpp: the vectors the IDT reports,
// and the test of a stub's vector \n for an error code the CPU pushes
// itself. [intel/vol3] 6.13: vectors 8, 10-14, 17, 21, 29 and 30 push one.
#pragma once

#define EXCEPTION_VECTORS "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"
#define IF_CPU_PUSHES_ERROR_CODE \
  ".if (\\n == 8) || (\\n == 10) || (\\n == 11) || (\\n == 12) || (\\n == 13) || (\\n == 14) || (\\n == 17) || " \
  "(\\n == 21) || (\\n == 29) || (\\n == 30)"
