// Set notifications: 8 callback slots per local token in the SetNotifyTable
// HOB, called in slot order before a token is written. A slot holds a
// callback's address: 4 bytes on IA-32, 8 on X64.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/gateway.h"
#include "pei_support/hob.h"
#include "pei_support/freestanding_guard.h"

namespace {

// The 8 slots of a local token in the table HOB of the list that starts at
// HobList, or null when the number is outside 1..TokenCount or the slots do
// not lie in the table HOB. The table's own length bounds it, since
// TokenCount lives in the database and SKU deltas may change it.
UINT8* NotifySlotsOf(const VOID* HobList, const PCD_DB& Db, UINT32 LocalToken) {
  const UINT32 Index = LocalToken - 1;
  if (Index >= PcdDbTokenCount(Db)) return nullptr;
  constexpr GUID_WORDS kTableName = WordsOf(PCD_NOTIFY_TABLE_HOB_GUID);
  UINT32 HobLength;  // as the search has just loaded it
  UINT8* Hob = FindGuidHob<kTableName>(HobList, &HobLength);
  if (Hob == nullptr) return nullptr;
  // Index is below TokenCount, a 16-bit field, so the end of the slots
  // (at most 24 + 65535 * 64 bytes into the HOB) cannot wrap.
  const UINT32 Offset = sizeof(EFI_HOB_GUID_TYPE) + Index * NOTIFY_BYTES_PER_TOKEN;
  if (Offset + NOTIFY_BYTES_PER_TOKEN > HobLength) return nullptr;
  return Hob + Offset;
}


// Adds (Adding TRUE) or removes Callback on the token's 8 slots, the token
// named by the space GUID and space token, or by local number for a null
// GUID. EFI_INVALID_PARAMETER for a null callback, EFI_NOT_FOUND for an
// unmapped pair or a local number outside 1..TokenCount.
EFI_STATUS UpdateNotifySlot(BOOLEAN Adding, const EFI_GUID* Guid, UINTN TokenNumber, PCD_SET_CALLBACK Callback) {
  const UINTN Address = UINTN(Callback);
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return EFI_NOT_FOUND;
  const UINT32 LocalToken = Guid != nullptr ? MapSpaceToken(Db, Guid, TokenNumber) : LocalTokenOf(TokenNumber);
  UINT8* Slots = NotifySlotsOf(GetHobList(), Db, LocalToken);
  if (Slots == nullptr) return EFI_NOT_FOUND;
  // Adding looks for an empty slot and fills it with the callback, removing
  // looks for this callback and empties its slot: either way the slot found
  // is flipped by the callback's address.
  const UINTN Wanted = Adding ? 0 : Address;
  for (UINT32 I = 0; I < NOTIFY_SLOTS_PER_TOKEN; ++I) {
    UINT8* Slot = Slots + I * sizeof(UINTN);
    if (ReadLeUintn(Slot) != Wanted) continue;
    WriteLeUintn(Slot, Wanted ^ Address);
    return EFI_SUCCESS;
  }
  return Adding ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* Guid, UINTN TokenNumber, PCD_SET_CALLBACK Callback) {
  return UpdateNotifySlot(TRUE, Guid, TokenNumber, Callback);
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID* Guid, UINTN TokenNumber, PCD_SET_CALLBACK Callback) {
  return UpdateNotifySlot(FALSE, Guid, TokenNumber, Callback);
}

BOOLEAN FireSetNotifications(const VOID* HobList, const PCD_DB& Db, const EFI_GUID* Guid, UINT32 Number,
                             UINT32 LocalToken, VOID* Data, UINTN Size) {
  const UINT8* Slots = NotifySlotsOf(HobList, Db, LocalToken);
  if (Slots == nullptr) return FALSE;
  // Most tokens have no callback: the eight words read together decide
  // that before the loop that calls them. Written out: as a loop the test
  // costs every write some 29 instructions (Set32, SetPtr).
  static_assert(NOTIFY_SLOTS_PER_TOKEN == 8 && NOTIFY_BYTES_PER_TOKEN == 8 * sizeof(UINTN));
  constexpr UINT32 W = sizeof(UINTN);
  const UINTN Any = ReadLeUintn(Slots) | ReadLeUintn(Slots + W) | ReadLeUintn(Slots + 2 * W) |
                    ReadLeUintn(Slots + 3 * W) | ReadLeUintn(Slots + 4 * W) | ReadLeUintn(Slots + 5 * W) |
                    ReadLeUintn(Slots + 6 * W) | ReadLeUintn(Slots + 7 * W);
  if (Any == 0) return FALSE;
  // Each slot is read only when its turn comes: a callback that fills or
  // empties a later slot of this token is seen in the same pass.
  for (UINT32 I = 0; I < NOTIFY_SLOTS_PER_TOKEN; ++I) {
    const UINTN Address = ReadLeUintn(Slots + I * W);
    if (Address != 0) reinterpret_cast<PCD_SET_CALLBACK>(Address)(Guid, Number, Data, Size);
  }
  return TRUE;
}
