#include "status_code_dispatch_pei/handler_table.h"

#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

// Runs once per 64 registrations.
RSC_HANDLER_TABLE* AddHandlerTable() {
  UINT8* Hob = static_cast<UINT8*>(CreateExtensionHob(RSC_HANDLER_TABLE_HOB_LENGTH));
  if (Hob == nullptr) return nullptr;
  GuidCopy(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), &RSC_HANDLER_TABLE_HOB_GUID);
  // EntryCount, X64's padding and the slots in one fill: the table starts
  // empty, and later phases, which inherit the HOB, never see stale memory.
  static_assert(offsetof(RSC_HANDLER_TABLE, EntryCount) == 0);
  return static_cast<RSC_HANDLER_TABLE*>(ZeroBytes(TableOfHob(Hob), sizeof(RSC_HANDLER_TABLE)));
}

// One copy of the search, called from every walk: in line at each caller it
// would cost the status-code image some 200 bytes.
[[gnu::noinline]] VOID* NextHandlerTable(const VOID* Hob) { return HandlerTableAt(Hob); }
// Out of line, so that the fetch's locals are not in the frame of the debug
// path, which holds the conversion buffer (the debug report's stack).
extern "C" [[gnu::noinline]] VOID* HobListStart() { return GetHobList(); }
