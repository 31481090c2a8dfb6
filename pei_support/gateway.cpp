#include "pei_support/gateway.h"

#include "pei_support/platform.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

// P points to a pointer to the table, so one dereference gives the table; the services themselves
// take P, not this result.
static const EFI_PEI_SERVICES* Table(PEI_SERVICES_POINTER P) { return *P; }

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return Table(P)->InstallPpi(P, PpiList);
}

EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi, const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return Table(P)->ReInstallPpi(P, OldPpi, NewPpi);
}

EFI_STATUS LocatePpi(const EFI_GUID* Guid, EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return Table(P)->LocatePpi(P, Guid, 0, Descriptor, Ppi);
}

VOID* GetHobList() {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  VOID* List = nullptr;
  Table(P)->GetHobList(P, &List);
  return List;
}

VOID* CreateExtensionHob(UINT32 Length) {
  // Must precede the UINT16 cast below: a Length of 0x10008 would be cut to 8, and the HOB would
  // be far smaller than the caller expects.
  if (Length > EFI_HOB_MAX_LENGTH) return nullptr;
  PEI_SERVICES_POINTER P = FetchPeiServices();
  VOID* Hob = nullptr;
  if (EFI_ERROR(Table(P)->CreateHob(P, EFI_HOB_TYPE_GUID_EXTENSION, UINT16(Length), &Hob))) return nullptr;
  return Hob;
}

EFI_STATUS FfsFindNextVolume(UINT32 Instance, EFI_PEI_FV_HANDLE* Volume) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return Table(P)->FfsFindNextVolume(P, Instance, Volume);
}

EFI_STATUS FindRawSection(EFI_PEI_FILE_HANDLE File, VOID** SectionData) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return Table(P)->FfsFindSectionData(P, EFI_SECTION_RAW, File, SectionData);
}

EFI_STATUS AllocatePool(UINT32 Size, VOID** Buffer) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return Table(P)->AllocatePool(P, Size, Buffer);
}

VOID* PoolAllocate(UINT32 Size) {
  VOID* Buffer = nullptr;
  // The status decides, so whatever a failing service left in Buffer is not returned.
  if (EFI_ERROR(AllocatePool(Size, &Buffer))) return nullptr;
  return Buffer;
}

EFI_STATUS RegisterForShadow(EFI_PEI_FILE_HANDLE File) {
  // This service takes the file handle alone, without the services pointer first.
  return Table(FetchPeiServices())->RegisterForShadow(File);
}
