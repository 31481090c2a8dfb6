#include "status_code_dispatch_pei/handler_table.h"

#include "pei_support/gateway.h"
#include "pei_support/hob.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

RSC_HANDLER_TABLE* AddHandlerTable() {
  VOID* Data = AddGuidHob(&RSC_HANDLER_TABLE_HOB_GUID, RSC_HANDLER_TABLE_HOB_LENGTH - sizeof(EFI_HOB_GUID_TYPE));
  if (Data == nullptr) return nullptr;
  RSC_HANDLER_TABLE* Table = static_cast<RSC_HANDLER_TABLE*>(Data);
  // Cleared so that later phases, which inherit the HOB, never see stale memory.
  ZeroBytes(Table->Handlers, sizeof(Table->Handlers));
  return Table;
}

VOID* NextHandlerTable(const VOID* Hob) {
  UINT8* H = static_cast<UINT8*>(NextHobWithGuid(&RSC_HANDLER_TABLE_HOB_GUID, Hob));
  while (H != nullptr && HobLengthOf(H) < RSC_HANDLER_TABLE_HOB_LENGTH) {
    // Too short for its header and name: stepping over it would not advance.
    if (HobLengthOf(H) < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
    H = static_cast<UINT8*>(NextHobWithGuid(&RSC_HANDLER_TABLE_HOB_GUID, H + HobLengthOf(H)));
  }
  return H;
}

VOID* FirstHandlerTable() { return NextHandlerTable(GetHobList()); }

VOID* HandlerTableAfter(const VOID* Hob) {
  return NextHandlerTable(static_cast<const UINT8*>(Hob) + HobLengthOf(Hob));
}
