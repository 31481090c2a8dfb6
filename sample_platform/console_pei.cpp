// The sample platform's console: registers a status-code handler that prints
// every report as one line on COM1 — a self-contained debug record as its
// formatted text, any other code as its type, value and instance.
#include "pi/ppi/status_code.h"
#include "pi/status_code.h"
#include "pei_support/gateway.h"
#include "pei_support/guid_words.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "sample_platform/sample_ids.h"
#include "sample_platform/serial_format.h"
#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT32 kInlineArgs = 24, kInlineText = 120;

void PutChar(char C) {
  // Wait for the transmitter holding register, then send.
  UINT8 Status;
  do {
    asm volatile("inb %%dx, %%al" : "=a"(Status) : "d"(UINT16(kCom1 + 5)));
  } while (!(Status & 0x20));
  asm volatile("outb %%al, %%dx" : : "a"(C), "d"(kCom1));
}

// Formats up to three arguments, each in a slot of the width (as a debug
// record's argument area holds them).
void Print(const char* Format, UINTN A, UINTN B, UINTN C) {
  UINT8 Args[3 * sizeof(UINTN)];
  WriteLeUintn(Args, A);
  WriteLeUintn(Args + sizeof(UINTN), B);
  WriteLeUintn(Args + 2 * sizeof(UINTN), C);
  SerialFormat(PutChar, Format, Args, Args + sizeof Args);
}

EFI_STATUS EFIAPI ConsoleHandler(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                 UINT32 Instance, const EFI_GUID*, const EFI_STATUS_CODE_DATA* Data) {
  if (Data && IsSameGuid(&Data->Type, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID)) {
    const UINT8* Record = reinterpret_cast<const UINT8*>(Data);
    const UINT32 Size = ReadLe16(Record + 2);
    // The text lies behind the argument area; a record too short for it has none.
    const char* Text = Size > kInlineText - 20 ? reinterpret_cast<const char*>(Record + kInlineText) : "";
    const char Last = SerialFormat(PutChar, Text, Record + kInlineArgs, Record + kInlineText);
    if (Last != '\n') PutChar('\n');
    return EFI_SUCCESS;
  }
  Print("status code: type 0x%08x value 0x%08x instance %u\n", Type, Value, Instance);
  return EFI_SUCCESS;
}

constexpr EFI_GUID kReadyGuid = SAMPLE_CONSOLE_READY_PPI_GUID;
constexpr EFI_PEI_PPI_DESCRIPTOR kReady = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &kReadyGuid, nullptr};

}  // namespace

extern "C" EFI_STATUS EFIAPI ConsoleEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER) {
  VOID* Ppi = nullptr;
  EFI_STATUS S = LocatePpi(&EFI_PEI_RSC_HANDLER_PPI_GUID, nullptr, &Ppi);
  if (EFI_ERROR(S)) return S;
  S = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(Ppi)->Register(ConsoleHandler);
  if (EFI_ERROR(S)) {
    // Without a handler no report reaches COM1: say so directly, and do not
    // announce a console that is not there (the demo then never starts).
    Print("console: status-code handler not registered (Register = %r)\n", S, 0, 0);
    return S;
  }
  Print("console: status-code handler registered at %p\n", UINTN(&ConsoleHandler), 0, 0);
  return InstallPpi(&kReady);
}
