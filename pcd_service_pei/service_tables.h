// The module's four PPI tables and its two descriptor lists: constant data of
// the image, holding only operation addresses, so the copy in flash and the
// copy in memory publish the same services over the same HOBs.
#pragma once

#include "pi/ppi/pcd.h"
#include "pi/pei_services.h"
#include "pi/ppi_descriptor.h"

extern const PCD_SERVICE_PPI PcdServicePpi;
extern const EFI_PEI_PCD_PPI PeiPcdPpi;
// PCD_INFO_SERVICE_PPI ends in the two slots of EFI_GET_PCD_INFO_PPI, in the
// same order, so one table serves both: PCD_INFO_SERVICE_PPI from its start,
// EFI_GET_PCD_INFO_PPI from its second slot (Pi).
struct PCD_INFO_TABLES {
  PCD_GET_INFO GetInfo;
  EFI_GET_PCD_INFO_PPI Pi;
};
extern const PCD_INFO_TABLES PcdInfoTables;

// The two descriptor lists, one behind the other, so that the start from
// memory re-installs all four PPIs in one pass over them.
extern const EFI_PEI_PPI_DESCRIPTOR PcdPpiLists[4];
// PCD_SERVICE_PPI, then EFI_PEI_PCD_PPI (terminates the list).
inline constexpr const EFI_PEI_PPI_DESCRIPTOR* PcdPpiList = &PcdPpiLists[0];
// PCD_INFO_SERVICE_PPI, then EFI_GET_PCD_INFO_PPI (terminates the list).
inline constexpr const EFI_PEI_PPI_DESCRIPTOR* PcdInfoPpiList = &PcdPpiLists[2];

// The module entry, PI form (the image's entry point).
extern "C" EFI_STATUS EFIAPI PcdServiceEntry(EFI_PEI_FILE_HANDLE FileHandle, PEI_SERVICES_POINTER PeiServices);
