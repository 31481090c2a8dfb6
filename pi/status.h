// EFI_STATUS: UINTN, as PI defines it (32 bits on IA-32, 64 on X64); an
// error when the top bit is set, so EFI_NOT_FOUND is 0x8000000E on IA-32 and
// 0x800000000000000E on X64.
#pragma once

#include "pi/base.h"

typedef UINTN EFI_STATUS;

constexpr EFI_STATUS EFI_ERROR_BIT = EFI_STATUS(1) << (8 * sizeof(EFI_STATUS) - 1);
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFI_ERROR_BIT | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_NOT_READY = EFI_ERROR_BIT | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15;
constexpr EFI_STATUS EFI_ALREADY_STARTED = EFI_ERROR_BIT | 20;

constexpr bool EFI_ERROR(EFI_STATUS S) { return (S & EFI_ERROR_BIT) != 0; }

// A status in the 32-bit form of IA-32, and back: for code that handles the
// statuses of a processor of another width than its own (host tools and the
// IA-32 modules they run). The error bit moves between bit 31 and the top;
// the code below it is kept. Both are the identity where EFI_STATUS is 32
// bits wide.
constexpr UINT32 EfiStatus32(EFI_STATUS S) {
  return UINT32(S & 0x7FFFFFFFu) | (EFI_ERROR(S) ? 0x80000000u : 0u);
}
constexpr EFI_STATUS EfiStatusFrom32(UINT32 S) {
  return EFI_STATUS(S & 0x7FFFFFFFu) | ((S & 0x80000000u) != 0 ? EFI_ERROR_BIT : 0);
}

#if PI_IA32_LAYOUT
static_assert(sizeof(EFI_STATUS) == 4 && EFI_ERROR_BIT == 0x80000000u);
static_assert(EFI_INVALID_PARAMETER == 0x80000002u && EFI_BAD_BUFFER_SIZE == 0x80000004u);
static_assert(EFI_BUFFER_TOO_SMALL == 0x80000005u && EFI_OUT_OF_RESOURCES == 0x80000009u);
static_assert(EFI_NOT_FOUND == 0x8000000Eu && EFI_ACCESS_DENIED == 0x8000000Fu);
static_assert(EFI_ALREADY_STARTED == 0x80000014u);
#else
static_assert(sizeof(EFI_STATUS) == 8 && EFI_ERROR_BIT == 0x8000000000000000u);
static_assert(EFI_INVALID_PARAMETER == 0x8000000000000002u && EFI_BAD_BUFFER_SIZE == 0x8000000000000004u);
static_assert(EFI_BUFFER_TOO_SMALL == 0x8000000000000005u && EFI_OUT_OF_RESOURCES == 0x8000000000000009u);
static_assert(EFI_NOT_FOUND == 0x800000000000000Eu && EFI_ACCESS_DENIED == 0x800000000000000Fu);
static_assert(EFI_ALREADY_STARTED == 0x8000000000000014u);
#endif
static_assert(EfiStatus32(EFI_NOT_FOUND) == 0x8000000Eu && EfiStatusFrom32(0x8000000Eu) == EFI_NOT_FOUND);
static_assert(EfiStatus32(EFI_SUCCESS) == 0 && EfiStatusFrom32(0x00000003u) == 3 && !EFI_ERROR(EfiStatusFrom32(3)));
