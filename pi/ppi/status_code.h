// Status-code PPIs: the report-status-code handler registry and the progress-code PPI.
#pragma once

#include "pi/pei_services.h"
#include "pi/status_code.h"

// Declares the tables of function pointers through which modules handle status codes: one adds and
// removes callbacks, the other holds the call that reports a code. Each table has its own GUID.
inline constexpr EFI_GUID EFI_PEI_RSC_HANDLER_PPI_GUID = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
inline constexpr EFI_GUID EFI_PEI_PROGRESS_CODE_PPI_GUID = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};

typedef EFI_STATUS(EFIAPI* EFI_PEI_RSC_HANDLER_CALLBACK)(PEI_SERVICES_POINTER PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, const EFI_GUID* CallerId,
                                                         const EFI_STATUS_CODE_DATA* Data);
typedef EFI_STATUS(EFIAPI* EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// The callback's address is the only argument, so it alone tells which registration to drop.
typedef EFI_STATUS(EFIAPI* EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};

struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};

static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 2 * sizeof(VOID*));
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == sizeof(VOID*));
