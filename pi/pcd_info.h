// EFI_PCD_INFO and EFI_PCD_TYPE, as the PI get-PCD-info PPI returns them.
#pragma once

#include "pi/base.h"

typedef UINT32 EFI_PCD_TYPE;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_8 = 0;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_16 = 1;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_32 = 2;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_64 = 3;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_BOOL = 4;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_PTR = 5;

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8* PcdName;  // pool memory owned by the caller, or null
};

#if PI_IA32_LAYOUT
static_assert(sizeof(EFI_PCD_INFO) == 12);
static_assert(offsetof(EFI_PCD_INFO, PcdSize) == 4 && offsetof(EFI_PCD_INFO, PcdName) == 8);
#else
static_assert(sizeof(EFI_PCD_INFO) == 24);
static_assert(offsetof(EFI_PCD_INFO, PcdSize) == 8 && offsetof(EFI_PCD_INFO, PcdName) == 16);
#endif
