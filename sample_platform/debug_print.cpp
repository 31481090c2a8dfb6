#include "sample_platform/debug_print.h"

#include "pi/pei_services.h"
#include "pi/status_code.h"
#include "pei_support/gateway.h"
#include "sample_platform/sample_ids.h"
#include "pei_support/freestanding_guard.h"

namespace {

// DEBUG_POINTER_RECORD: the status-code data header, then the level and the
// three addresses, each a UINTN (4 bytes on IA-32, 8 on X64 from offset 24).
struct DEBUG_POINTER_RECORD {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
  UINT32 ErrorLevel;
  UINTN Format;
  UINTN VaArgs;
  UINTN BaseArgs;
};
static_assert(offsetof(DEBUG_POINTER_RECORD, ErrorLevel) == 20 && offsetof(DEBUG_POINTER_RECORD, Format) == 24);
#if PI_IA32_LAYOUT
static_assert(sizeof(DEBUG_POINTER_RECORD) == 36 && offsetof(DEBUG_POINTER_RECORD, BaseArgs) == 32);
#else
static_assert(sizeof(DEBUG_POINTER_RECORD) == 48 && offsetof(DEBUG_POINTER_RECORD, BaseArgs) == 40);
#endif

constexpr EFI_GUID kCaller = SAMPLE_DEMO_FILE_GUID;

}  // namespace

void DebugPrint(UINT32 ErrorLevel, const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DEBUG_POINTER_RECORD R;
  R.HeaderSize = 20;
  R.Size = sizeof R - 20;  // BaseArgs included (0: the arguments are VaArgs's)
  R.Type = DEBUG_POINTER_DATA_GUID;
  R.ErrorLevel = ErrorLevel;
  R.Format = UINTN(Format);
  R.VaArgs = UINTN(Args);
  R.BaseArgs = 0;
  PEI_SERVICES_POINTER P = FetchPeiServices();
  (*P)->ReportStatusCode(P, EFI_DEBUG_CODE, 0, 0, &kCaller, reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&R));
  __builtin_va_end(Args);
}
