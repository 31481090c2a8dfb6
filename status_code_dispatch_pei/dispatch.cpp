#include "status_code_dispatch_pei/dispatch.h"

#include "pei_support/freestanding_guard.h"

EFI_STATUS EFIAPI DispatchReportPortable(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                         const EFI_STATUS_CODE_DATA* Data) {
  for (VOID* Hob = FirstHandlerTable(); Hob != nullptr; Hob = HandlerTableAfter(Hob)) {
    ForEachCountedHandler(Hob, [&](EFI_PEI_RSC_HANDLER_CALLBACK Handler) {
      Handler(PeiServices, Type, Value, Instance, CallerId, Data);
    });
  }
  return EFI_SUCCESS;
}
