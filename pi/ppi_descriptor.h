// EFI_PEI_PPI_DESCRIPTOR: {Flags (UINTN), Guid address, Ppi address}. The pointers
// are const so descriptor lists can be constexpr data in read-only sections.
#pragma once

#include "pi/guid.h"

constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010u;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000u;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  const VOID* Ppi;
};

#if PI_IA32_LAYOUT
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4);
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8);
#else
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 8);
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 16);
#endif
