#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/report_args.h"
#include "status_code_dispatch_pei/services.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {

constexpr GUID_WORDS kDebugPointerType = WordsOf(DEBUG_POINTER_DATA_GUID);

// Hands the report, as it stands, to every handler. Expanded in both report
// paths, so that each calls the handlers from its own frame: a call to a
// shared copy would stack a second frame under the debug record's buffer.
// Next finds each table: the search in line for reports without data, the
// registry's out-of-line copy for debug records.
template <VOID* (*Next)(const VOID*)>
[[gnu::always_inline]] inline void DispatchTo(const REPORT_ARGS* Args) {
  // HobLength is read afresh after each table's handlers, EntryCount before
  // each slot: a handler may register or unregister, and the walk sees the
  // change at once. One search site serves the first table and every later
  // one (no list: none at all).
  UINT8* Hob = static_cast<UINT8*>(GetHobList());
  UINT32 Step = 0;
  for (;;) {
    Hob = static_cast<UINT8*>(Next(Hob + Step));
    if (Hob == nullptr) break;
    CallTableHandlers(Hob, Args);
    Step = HobLengthOf(Hob);
  }
}

// The arguments a report path was called with: on the target where the
// caller left them, elsewhere a copy.
#if defined(PEI_TARGET_BUILD)
#define REPORT_ARGS_OF_THIS_CALL(Name) REPORT_ARGS* const Name = INCOMING_REPORT_ARGS()
#else
#define REPORT_ARGS_OF_THIS_CALL(Name) \
  REPORT_ARGS Name##Copy = {PeiServices, Type, Value, Instance, CallerId, Data}; \
  REPORT_ARGS* const Name = &Name##Copy
#endif

// The debug path takes ReportStatusCode's own arguments, so that it is
// reached by one jump with the arguments where the caller put them, and adds
// no frame of its own to theirs.
using REPORT_PATH = EFI_STATUS(EFIAPI*)(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                                        const EFI_GUID*, const EFI_STATUS_CODE_DATA*);

// P, which the optimiser can no longer tell apart from any other address
// (the empty statement emits nothing). A function reached only through such
// an address keeps the cdecl convention, so REPORT_ARGS_OF_THIS_CALL finds
// its arguments where the caller pushed them.
REPORT_PATH Opaque(REPORT_PATH P) {
  asm("" : "+r"(P));
  return P;
}

// A pointer-style debug record is converted in a buffer of this call's own,
// which lives while the handlers run (a nested report has its own). Only
// this path reserves the buffer; the conversion and the dispatch both run in
// its frame. Built for size: the conversion is the bulk of the image, and the
// smaller code also keeps fewer locals beside the buffer.
[[gnu::noinline, clang::minsize]] EFI_STATUS EFIAPI ReportDebugRecord(
    [[maybe_unused]] PEI_SERVICES_POINTER PeiServices, [[maybe_unused]] EFI_STATUS_CODE_TYPE Type,
    [[maybe_unused]] EFI_STATUS_CODE_VALUE Value, [[maybe_unused]] UINT32 Instance,
    [[maybe_unused]] const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  alignas(4) UINT8 Converted[DEBUG_RECORD_BUFFER_SIZE];
  const EFI_STATUS Status = InlineDebugArgs(Data, Converted, &Data);
  if (EFI_ERROR(Status)) return Status;
  // The handlers receive the converted record in place of the caller's.
  REPORT_ARGS_OF_THIS_CALL(Args);
  Args->Data = Data;
  DispatchTo<NextHandlerTable>(Args);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data) {
  if (Data != nullptr && IsGuid(BytesAt(Data) + offsetof(EFI_STATUS_CODE_DATA, Type), kDebugPointerType)) {
    return Opaque(ReportDebugRecord)(PeiServices, Type, Value, Instance, CallerId, Data);
  }
  // A report as it stands. The PPI names this function, so its convention is
  // cdecl too.
  REPORT_ARGS_OF_THIS_CALL(Args);
  DispatchTo<HandlerTableAt>(Args);
  return EFI_SUCCESS;
}
