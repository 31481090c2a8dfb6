// Basic PI scalar types and the IA-32 calling convention.
//
// Every header of pi/ builds freestanding: no library header beyond the
// compiler's own <stdint.h>/<stddef.h>.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#endif

// PI interfaces on IA-32 use the C calling convention: arguments pushed
// right to left, caller pops, result in EAX (EDX:EAX for 64-bit results).
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

#define PI_ARRAY_COUNT(A) (sizeof(A) / sizeof((A)[0]))

// Layout checks that involve addresses hold only in the 32-bit builds.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define PI_IA32_LAYOUT 1
#else
#define PI_IA32_LAYOUT 0
#endif
