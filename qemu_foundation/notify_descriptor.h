// PI's notification descriptor: {Flags, Guid address, Notify address}, as
// NotifyPpi takes a list of them.
#pragma once

#include "pi/pei_services.h"

constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020u;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040u;
// Both bits together, 0x20 | 0x40. NotifyPpi refuses a descriptor that has neither of them.
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060u;

// Declared ahead because the entry point's type takes a pointer to the descriptor, which in turn
// holds such an entry point.
struct EFI_PEI_NOTIFY_DESCRIPTOR;
typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(PEI_SERVICES_POINTER PeiServices,
                                                        const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                        VOID* Ppi);
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
typedef EFI_STATUS(EFIAPI* EFI_PEI_NOTIFY_PPI)(PEI_SERVICES_POINTER PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
#if PI_IA32_LAYOUT
// The size is the stride with which NotifyPpi steps through a caller's list, so it must stay three
// 4-byte fields.
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8);
#endif
