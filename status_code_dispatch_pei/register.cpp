#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/services.h"

#include "pei_support/freestanding_guard.h"

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;

  // Without a HOB list the tables cannot be searched for a duplicate, and a
  // new table would sit beside them: refuse, and change nothing.
  VOID* List = HobListStart();
  if (List == nullptr) return EFI_OUT_OF_RESOURCES;

  // The first position found wins; the walk still visits every table, because
  // a duplicate may sit in any of them.
  RSC_HANDLER_TABLE* Chosen = nullptr;
  UINT32 Index = 0;
  for (VOID* Hob = NextHandlerTable(List); Hob != nullptr; Hob = HandlerTableAfter(Hob)) {
    RSC_HANDLER_TABLE* Table = TableOfHob(Hob);
    const UINT32 Slots = CountedSlots(Table);
    // A table with room appends, even when it holds cleared slots.
    const UINT32 Count = EntryCountOf(Table);
    if (Chosen == nullptr && Count < HANDLERS_PER_TABLE) {
      Chosen = Table;
      Index = Count;
    }
    for (UINT32 I = 0; I < Slots; ++I) {
      const EFI_PEI_RSC_HANDLER_CALLBACK Held = HandlerAt(Table, I);
      if (Held == Callback) return EFI_ALREADY_STARTED;
      if (Chosen == nullptr && Held == nullptr) {
        Chosen = Table;
        Index = I;
      }
    }
  }

  if (Chosen == nullptr) {
    Chosen = AddHandlerTable();
    if (Chosen == nullptr) return EFI_OUT_OF_RESOURCES;
    Index = 0;
  }
  SetHandler(Chosen, Index, Callback);
  if (Index == EntryCountOf(Chosen)) SetEntryCount(Chosen, Index + 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* Hob = static_cast<UINT8*>(HobListStart());
  UINT32 Step = 0;
  while ((Hob = static_cast<UINT8*>(NextHandlerTable(Hob + Step))) != nullptr) {
    RSC_HANDLER_TABLE* Table = TableOfHob(Hob);
    const UINT32 Slots = CountedSlots(Table);
    Step = HobLengthOf(Hob);
    for (UINT32 I = 0; I < Slots; ++I) {
      if (HandlerAt(Table, I) == Callback) {
        SetHandler(Table, I, nullptr);
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}
