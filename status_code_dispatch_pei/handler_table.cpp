#include "status_code_dispatch_pei/handler_table.h"

#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

// Runs once per 64 registrations: built for size.
[[clang::minsize]] RSC_HANDLER_TABLE* AddHandlerTable() {
  UINT8* Hob = static_cast<UINT8*>(CreateExtensionHob(RSC_HANDLER_TABLE_HOB_LENGTH));
  if (Hob == nullptr) return nullptr;
  GuidCopy(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), &RSC_HANDLER_TABLE_HOB_GUID);
  RSC_HANDLER_TABLE* Table = TableOfHob(Hob);
  // Cleared so that later phases, which inherit the HOB, never see stale memory.
  ZeroBytes(SlotAt(Table, 0), 4 * HANDLERS_PER_TABLE);
  return Table;
}

[[gnu::noinline]] VOID* NextHandlerTable(const VOID* Hob) { return HandlerTableAt(Hob); }

[[gnu::noinline]] VOID* FirstHandlerTable() { return NextHandlerTable(GetHobList()); }
