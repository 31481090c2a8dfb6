// EFI_GUID: 16 bytes in registry layout {Data1 u32, Data2 u16, Data3 u16, Data4[8]}.
#pragma once

#include "pi/base.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data1) == 0 && offsetof(EFI_GUID, Data2) == 4);
static_assert(offsetof(EFI_GUID, Data3) == 6 && offsetof(EFI_GUID, Data4) == 8);
static_assert(alignof(EFI_GUID) == 4);
