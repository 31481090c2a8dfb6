#include "status_code_dispatch_pei/handler_table.h"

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

namespace {

// The table name as the four little-endian words GuidEqual compares.
constexpr UINT32 kNameWord[4] = {
    RSC_HANDLER_TABLE_HOB_GUID.Data1,
    UINT32(RSC_HANDLER_TABLE_HOB_GUID.Data2) | UINT32(RSC_HANDLER_TABLE_HOB_GUID.Data3) << 16,
    ReadLe32(RSC_HANDLER_TABLE_HOB_GUID.Data4), ReadLe32(RSC_HANDLER_TABLE_HOB_GUID.Data4 + 4)};

bool IsTableName(const UINT8* Name) {
  return ReadLe32(Name) == kNameWord[0] && ReadLe32(Name + 4) == kNameWord[1] &&
         ReadLe32(Name + 8) == kNameWord[2] && ReadLe32(Name + 12) == kNameWord[3];
}

}  // namespace

// The same walk as NextHobWithGuid, written out here because every report
// runs it: compared word by word in line, a HOB of another name costs a few
// instructions instead of a call per HOB and per compare.
VOID* NextHandlerTable(const VOID* Hob) {
  const UINT8* H = static_cast<const UINT8*>(Hob);
  for (;;) {
    const UINT16 Type = ReadLe16(H);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    const UINT16 Length = HobLengthOf(H);
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (Length < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
      if (Length >= RSC_HANDLER_TABLE_HOB_LENGTH && IsTableName(H + offsetof(EFI_HOB_GUID_TYPE, Name)))
        return const_cast<UINT8*>(H);
    } else if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    H += Length;
  }
}
