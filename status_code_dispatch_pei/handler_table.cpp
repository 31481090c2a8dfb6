#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/guid_words.h"

#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

RSC_HANDLER_TABLE* AddHandlerTable() {
  UINT8* Hob = static_cast<UINT8*>(CreateExtensionHob(RSC_HANDLER_TABLE_HOB_LENGTH));
  if (Hob == nullptr) return nullptr;
  GuidCopy(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), &RSC_HANDLER_TABLE_HOB_GUID);
  RSC_HANDLER_TABLE* Table = TableOfHob(Hob);
  // Cleared so that later phases, which inherit the HOB, never see stale memory.
  ZeroBytes(Table->Handlers, sizeof(Table->Handlers));
  return Table;
}

constexpr GUID_WORDS kTableName = WordsOf(RSC_HANDLER_TABLE_HOB_GUID);

// The same walk as NextHobWithGuid, written out here because every report
// runs it over the whole list: with the name compared in line, a HOB of
// another name costs a few instructions instead of two calls.
VOID* NextHandlerTable(const VOID* Hob) {
  const UINT8* H = static_cast<const UINT8*>(Hob);
  for (;;) {
    const UINT16 Type = ReadLe16(H);
    const UINT16 Length = HobLengthOf(H);
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (IsGuid(H + offsetof(EFI_HOB_GUID_TYPE, Name), kTableName) && Length >= RSC_HANDLER_TABLE_HOB_LENGTH)
        return const_cast<UINT8*>(H);
      if (Length < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
    } else if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    H += Length;
  }
}
