#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/report_args.h"
#include "status_code_dispatch_pei/services.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {

constexpr GUID_WORDS kDebugPointerType = WordsOf(DEBUG_POINTER_DATA_GUID);

// V read again from memory: the debug path pushes each argument from its
// slot at every call, so that no register holds it beside the buffer.
template <typename T>
[[gnu::always_inline]] inline T Fresh(const T& V) {
  return *static_cast<const volatile T*>(&V);
}

// A pointer-style debug record is converted in a buffer of this call's own,
// which lives while the handlers run (a nested report has its own). Only
// this path reserves the buffer, and this frame holds nothing else while
// the handlers run: the conversion, the list and the table searches run in
// frames of their own below it, each no deeper than a handler's call, and
// the handlers are called with two registers saved (the table and the
// index), every argument pushed from its slot. It takes ReportStatusCode's
// own arguments, so that it is reached by one jump with the arguments where
// the caller put them, and adds no frame of its own to theirs. It is kept in
// the image by name (used), which the optimiser counts as a use of its
// address: its convention stays cdecl, so the jump to it leaves the
// arguments in their slots, where it reads them. Built for size: the
// conversion dominates its count.
[[gnu::noinline, gnu::used, clang::minsize]] EFI_STATUS EFIAPI
ReportDebugRecord(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                  UINT32 Instance, const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  alignas(4) UINT8 Converted[DEBUG_RECORD_BUFFER_SIZE];
  // The handlers receive the converted record, the buffer itself, in place
  // of the caller's; its address is taken afresh at each call.
  const EFI_STATUS_CODE_DATA* Record = nullptr;
  if (EFI_ERROR(InlineDebugArgs(Data, Converted, &Record))) return EFI_INVALID_PARAMETER;
  for (VOID* Hob = FirstHandlerTable(); Hob != nullptr; Hob = HandlerTableAfter(Hob)) {
    ForEachCountedHandler(Hob, [&](EFI_PEI_RSC_HANDLER_CALLBACK Handler) {
      Handler(Fresh(PeiServices), Fresh(Type), Fresh(Value), Fresh(Instance), Fresh(CallerId),
              static_cast<const EFI_STATUS_CODE_DATA*>(AddressOf(Converted)));
    });
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data) {
  if (Data != nullptr && IsGuid(BytesAt(Data) + offsetof(EFI_STATUS_CODE_DATA, Type), kDebugPointerType)) {
    return ReportDebugRecord(PeiServices, Type, Value, Instance, CallerId, Data);
  }
  // A report as it stands. The PPI names this function, so its convention is
  // cdecl: on the target the handlers' arguments are read where the caller
  // pushed them, elsewhere from a copy.
#if defined(PEI_TARGET_BUILD)
  const REPORT_ARGS* Args = INCOMING_REPORT_ARGS();
#else
  const REPORT_ARGS Copy = {PeiServices, Type, Value, Instance, CallerId, Data};
  const REPORT_ARGS* Args = &Copy;
#endif
  DispatchReport(GetHobList(), Args);
  return EFI_SUCCESS;
}
