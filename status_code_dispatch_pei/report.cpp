// ReportStatusCode: a report as it stands goes to every handler through the
// hand-out of dispatch.h; a pointer-style debug record is converted first,
// into a buffer of the reporting call's own, and the handlers receive the
// converted record.
#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/dispatch.h"
#include "status_code_dispatch_pei/services.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {

constexpr GUID_WORDS kDebugPointerType = WordsOf(DEBUG_POINTER_DATA_GUID);

// A pointer-style debug record, converted in a buffer that lives while the
// handlers run (a nested report has its own). Only this path reserves the
// buffer, so that a report without a debug record carries neither the
// buffer nor the conversion.
EFI_STATUS EFIAPI ReportDebugRecord(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                    const EFI_STATUS_CODE_DATA* Data) {
  alignas(4) UINT8 Converted[DEBUG_RECORD_BUFFER_SIZE];
  const EFI_STATUS_CODE_DATA* Record = nullptr;
  if (EFI_ERROR(InlineDebugArgs(Data, Converted, &Record))) return EFI_INVALID_PARAMETER;
  for (VOID* Hob = FirstHandlerTable(); Hob != nullptr; Hob = HandlerTableAfter(Hob)) {
    ForEachCountedHandler(Hob, [&](EFI_PEI_RSC_HANDLER_CALLBACK Handler) {
      Handler(PeiServices, Type, Value, Instance, CallerId, Record);
    });
  }
  return EFI_SUCCESS;
}

// The hand-out of a report as it stands.
#if defined(PEI_TARGET_BUILD) && defined(__i386__)
constexpr auto DispatchReport = DispatchReportIa32;
#else
constexpr auto DispatchReport = DispatchReportPortable;
#endif

}  // namespace

// Both paths take the report's own arguments: the report goes to the one its
// data asks for, by one call whose arguments are ReportStatusCode's, which
// the compiler makes a jump (neither path adds a frame to the report's).
EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data) {
  const bool PointerRecord =
      Data != nullptr && IsGuid(BytesAt(Data) + offsetof(EFI_STATUS_CODE_DATA, Type), kDebugPointerType);
  const auto Report = PointerRecord ? ReportDebugRecord : DispatchReport;
  return Report(PeiServices, Type, Value, Instance, CallerId, Data);
}
