// The six arguments of a report and the call of one table's handlers with
// them. The report operations hand them on unchanged; the handlers receive
// them afresh at every call, since a cdecl callee owns its argument slots
// and may have changed them.
#pragma once

#include "pi/ppi/status_code.h"
#include "status_code_dispatch_pei/handler_table.h"

// The arguments in the order a cdecl call leaves them on the IA-32 stack,
// the first at the lowest address.
struct REPORT_ARGS {
  PEI_SERVICES_POINTER PeiServices;
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID* CallerId;
  const EFI_STATUS_CODE_DATA* Data;
};

#if PI_IA32_LAYOUT
static_assert(offsetof(REPORT_ARGS, Type) == 4 && offsetof(REPORT_ARGS, Value) == 8);
static_assert(offsetof(REPORT_ARGS, Instance) == 12 && offsetof(REPORT_ARGS, CallerId) == 16);
static_assert(offsetof(REPORT_ARGS, Data) == 20 && sizeof(REPORT_ARGS) == 24);
#endif

// Calls Call(Handler) for every counted slot of the table HOB Hob that holds
// a handler, in index order. EntryCount is read afresh before each slot and
// the walk never passes HANDLERS_PER_TABLE, so a handler that registers or
// unregisters is seen at once and a damaged count never leads outside the
// table.
template <typename CALL>
[[gnu::always_inline]] inline void ForEachCountedHandler(const VOID* Hob, CALL Call) {
  const RSC_HANDLER_TABLE* Table = TableOfHob(const_cast<VOID*>(Hob));
  for (UINT32 I = 0; I < HANDLERS_PER_TABLE && I < EntryCountOf(Table); ++I) {
    const EFI_PEI_RSC_HANDLER_CALLBACK Handler = HandlerAt(Table, I);
    if (Handler != nullptr) Call(Handler);
  }
}

// Calls every handler of the table HOB Hob with Args, as above.
[[gnu::always_inline]] inline void CallTableHandlersPortable(const VOID* Hob, const REPORT_ARGS* Args) {
  ForEachCountedHandler(Hob, [Args](EFI_PEI_RSC_HANDLER_CALLBACK Handler) {
    Handler(Args->PeiServices, Args->Type, Args->Value, Args->Instance, Args->CallerId, Args->Data);
  });
}

#if defined(PEI_TARGET_BUILD)
#include "status_code_dispatch_pei/report_ia32.h"
#endif

// The address of Object.
template <typename T>
[[gnu::always_inline]] inline const VOID* AddressOfPortable(const T& Object) {
  return &Object;
}

template <typename T>
[[gnu::always_inline]] inline const VOID* AddressOf(const T& Object) {
#if defined(PEI_TARGET_BUILD)
  return AddressOfIa32(Object);
#else
  return AddressOfPortable(Object);
#endif
}

// Hands the report to every handler of every table from List on (null: no
// list), tables in list order, slots in index order. HobLength is read afresh
// after each table's handlers, EntryCount before each slot: a handler may
// register or unregister, and the walk sees the change at once. The portable
// form; the target runs DispatchReportIa32 (report_ia32.h).
[[gnu::always_inline]] inline void DispatchReportPortable(const VOID* List, const REPORT_ARGS* Args) {
  const UINT8* Hob = static_cast<const UINT8*>(List);
  UINT32 Step = 0;
  for (;;) {
    Hob = static_cast<const UINT8*>(HandlerTableAt(Hob + Step));
    if (Hob == nullptr) return;
    CallTableHandlersPortable(Hob, Args);
    Step = HobLengthOf(Hob);
  }
}

[[gnu::always_inline]] inline void DispatchReport(const VOID* List, const REPORT_ARGS* Args) {
#if defined(PEI_TARGET_BUILD)
  DispatchReportIa32(List, Args);
#else
  DispatchReportPortable(List, Args);
#endif
}
