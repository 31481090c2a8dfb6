// The operations this module publishes through EFI_PEI_RSC_HANDLER_PPI and
// EFI_PEI_PROGRESS_CODE_PPI, its entry point, and the constant descriptors
// under which both PPIs are installed.
#pragma once

#include "pi/ppi/status_code.h"

// Registers Callback in the first table that offers a position: the append
// position of a table with room, else the lowest cleared slot of a full
// table; a new table when none does. Returns EFI_INVALID_PARAMETER (null),
// EFI_ALREADY_STARTED (held in any table) or EFI_OUT_OF_RESOURCES (no new
// table to be had, or no HOB list delivered); the tables are unchanged in
// each case.
EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// Clears the slot holding Callback. EFI_INVALID_PARAMETER (null) or
// EFI_NOT_FOUND (not registered, or no HOB list delivered).
EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// Hands the report to every registered handler, tables in HOB-list order,
// slots in index order. A pointer-style debug record is delivered converted;
// a conversion failure is returned and no handler is called.
EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data);

// PI PEIM entry. Creates the first table, installs the handler PPI and
// installs the progress-code PPI or re-installs it over an earlier provider.
// Always EFI_SUCCESS.
extern "C" EFI_STATUS EFIAPI StatusCodeDispatchEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                      PEI_SERVICES_POINTER PeiServices);

extern const EFI_PEI_RSC_HANDLER_PPI RscHandlerPpi;
extern const EFI_PEI_PROGRESS_CODE_PPI ProgressCodePpi;
extern const EFI_PEI_PPI_DESCRIPTOR RscHandlerPpiDescriptor;
extern const EFI_PEI_PPI_DESCRIPTOR ProgressCodePpiDescriptor;
