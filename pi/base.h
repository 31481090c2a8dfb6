// Basic PI scalar types and the calling convention of PI interfaces.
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
// On X64 they use the Microsoft x64 convention: the first four arguments in
// RCX, RDX, R8, R9, the rest on the stack above a 32-byte shadow area, the
// result in RAX. Named on x86_64 hosts too, so that host tests call the
// modules' entries the way an X64 caller does.
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#elif defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#define PI_ARRAY_COUNT(A) (sizeof(A) / sizeof((A)[0]))

// The layouts that involve addresses and UINTN fields: IA-32's (4-byte
// addresses) or X64's (8 bytes, naturally aligned). Every such layout is
// asserted for both.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define PI_IA32_LAYOUT 1
#define PI_X64_LAYOUT 0
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define PI_IA32_LAYOUT 0
#define PI_X64_LAYOUT 1
#endif
static_assert(PI_IA32_LAYOUT + PI_X64_LAYOUT == 1, "addresses of 4 or 8 bytes");
static_assert(sizeof(UINTN) == sizeof(VOID*) && alignof(UINTN) == sizeof(UINTN));
