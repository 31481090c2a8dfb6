// Thin operations for the PEI services this system uses. Each fetches the
// services table afresh (nothing is kept between calls) and returns the
// service's status unchanged, unless its comment says otherwise.
#pragma once

#include "pei_support/platform.h"
#include "pei_support/unaligned.h"
#include "pi/pei_services.h"

// The value PI passes as PeiServices: the address held just below the IDT
// base (the u32 at Base - 4 on IA-32, the u64 at Base - 8 on X64).
inline PEI_SERVICES_POINTER FetchPeiServices() {
  const UINT8* Below = reinterpret_cast<const UINT8*>(ReadIdtBase() - sizeof(UINTN));
  return reinterpret_cast<PEI_SERVICES_POINTER>(ReadLeUintn(Below));
}

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi, const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
// Always instance 0. Descriptor may be null.
EFI_STATUS LocatePpi(const EFI_GUID* Guid, EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi);
// First HOB of the list; the service's status is not examined (null if the
// service delivered nothing).
VOID* GetHobList();
// A GUID-extension HOB of Length bytes, header included; null when the
// service fails or Length does not fit the 16-bit HobLength.
VOID* CreateExtensionHob(UINT32 Length);
EFI_STATUS FfsFindNextVolume(UINT32 Instance, EFI_PEI_FV_HANDLE* Volume);
// Data of the file's first EFI_SECTION_RAW section.
EFI_STATUS FindRawSection(EFI_PEI_FILE_HANDLE File, VOID** SectionData);
EFI_STATUS AllocatePool(UINT32 Size, VOID** Buffer);
// Buffer address, or null when the service fails.
VOID* PoolAllocate(UINT32 Size);
// Searches Volume for the module's own file, named by OwnFileName.
EFI_STATUS FindOwnFile(EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE* File);
EFI_STATUS RegisterForShadow(EFI_PEI_FILE_HANDLE File);

// Name of the calling module's own firmware file; each module that uses
// FindOwnFile defines it.
extern const EFI_GUID OwnFileName;
