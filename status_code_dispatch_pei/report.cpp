#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/services.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {
constexpr GUID_WORDS kDebugPointerType = WordsOf(DEBUG_POINTER_DATA_GUID);
}  // namespace

EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data) {
  // Lives only while this report's handlers run; a nested report has its own.
  alignas(4) UINT8 Converted[DEBUG_RECORD_BUFFER_SIZE];
  if (Data != nullptr && IsGuid(BytesAt(Data) + offsetof(EFI_STATUS_CODE_DATA, Type), kDebugPointerType)) {
    const EFI_STATUS Status = InlineDebugArgs(Data, Converted, &Data);
    if (EFI_ERROR(Status)) return Status;
  }

  // EntryCount and HobLength are read afresh at every step: a handler may
  // register or unregister, and the walk sees the change at once.
  for (UINT8* Hob = static_cast<UINT8*>(HandlerTableAt(GetHobList())); Hob != nullptr;
       Hob = static_cast<UINT8*>(HandlerTableAt(Hob + HobLengthOf(Hob)))) {
    const RSC_HANDLER_TABLE* Table = TableOfHob(Hob);
    // The count is bounded by the table's size, so that a damaged count never
    // leads outside the HOB.
    for (UINT32 I = 0; I < HANDLERS_PER_TABLE && I < Table->EntryCount; ++I) {
      const EFI_PEI_RSC_HANDLER_CALLBACK Handler = Table->Handlers[I];
      if (Handler != nullptr) Handler(PeiServices, Type, Value, Instance, CallerId, Data);
    }
  }
  return EFI_SUCCESS;
}
