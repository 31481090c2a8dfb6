// The hand-out of a report to every registered handler: tables in HOB-list
// order, slots in index order, each handler called with the report's six
// arguments afresh (a cdecl callee owns its argument slots and may have
// changed them). EntryCount is read before each slot and the table's
// HobLength after its handlers, so a handler that registers or unregisters
// is seen at once; the walk ends where the step behind a table gives address
// 0, as a search of a null HOB does, and never passes HANDLERS_PER_TABLE
// slots of a table.
#pragma once

#include "pi/ppi/status_code.h"
#include "status_code_dispatch_pei/handler_table.h"

// Calls Call(Handler) for every counted slot of the table HOB Hob that holds
// a handler, in index order.
template <typename CALL>
inline void ForEachCountedHandler(const VOID* Hob, CALL Call) {
  const RSC_HANDLER_TABLE* Table = TableOfHob(const_cast<VOID*>(Hob));
  for (UINT32 I = 0; I < HANDLERS_PER_TABLE && I < EntryCountOf(Table); ++I) {
    const EFI_PEI_RSC_HANDLER_CALLBACK Handler = HandlerAt(Table, I);
    if (Handler != nullptr) Call(Handler);
  }
}

// The hand-out over the HOB list HobListStart gives (none: no handler is
// called); always EFI_SUCCESS, whatever the handlers return. Both forms
// take ReportStatusCode's arguments, so that the report reaches either by
// one jump. The portable form, which host builds run:
EFI_STATUS EFIAPI DispatchReportPortable(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                         const EFI_STATUS_CODE_DATA* Data);
// The same hand-out scheduled by hand for IA-32 (dispatch_report_ia32.S),
// which the target image runs: the table search and the calls in one
// routine, 8 instructions per HOB passed over and two slots a step.
extern "C" EFI_STATUS EFIAPI DispatchReportIa32(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
