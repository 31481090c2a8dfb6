#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/services.h"

#include "pei_support/gateway.h"
#include "pei_support/freestanding_guard.h"

constexpr EFI_PEI_RSC_HANDLER_PPI RscHandlerPpi = {Register, Unregister};
constexpr EFI_PEI_PROGRESS_CODE_PPI ProgressCodePpi = {ReportStatusCode};

// Each descriptor is a list of its own: the two PPIs are installed by separate calls.
constexpr EFI_PEI_PPI_DESCRIPTOR RscHandlerPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_RSC_HANDLER_PPI_GUID, &RscHandlerPpi};
constexpr EFI_PEI_PPI_DESCRIPTOR ProgressCodePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_PROGRESS_CODE_PPI_GUID,
    &ProgressCodePpi};

static_assert(RscHandlerPpiDescriptor.Flags == 0x80000010u);
static_assert(ProgressCodePpiDescriptor.Flags == 0x80000010u);

extern "C" EFI_STATUS EFIAPI StatusCodeDispatchEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  // Without a first table start-up goes on: the first Register creates one.
  AddHandlerTable();

  InstallPpi(&RscHandlerPpiDescriptor);

  // An earlier provider is replaced, so the foundation's reports come here.
  EFI_PEI_PPI_DESCRIPTOR* Earlier = nullptr;
  VOID* EarlierPpi;  // its interface is not used
  if (!EFI_ERROR(LocatePpi(&EFI_PEI_PROGRESS_CODE_PPI_GUID, &Earlier, &EarlierPpi)) && Earlier != nullptr) {
    ReInstallPpi(Earlier, &ProgressCodePpiDescriptor);
  } else {
    InstallPpi(&ProgressCodePpiDescriptor);
  }
  return EFI_SUCCESS;
}
