// Token value writes: size validation, set notifications before any byte of
// the database changes, then the store by storage kind. Only the data and
// string kinds can be written.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

namespace {

// Null data may come only with a size of 0. Checked after the size, so a
// refused size still reports the token's maximum.
bool DataUsable(const VOID* Data, UINTN Size) { return Data != nullptr || Size == 0; }

// Validates *Size for the token with this descriptor. A pointer write takes
// at most the pointer token's MaxSize (above it, *Size becomes MaxSize); a
// token of a fixed datum kind takes no pointer write (*Size becomes its own
// size), since the size pair a pointer write would use belongs to another
// token. A fixed-size write takes exactly the token's size: its datum size,
// or a pointer token's CurSize (MaxSize for the VPD kind); a size pair
// outside the database reads as 0 for both. The descriptor in hand decides
// the VPD kind, so it is not read a second time. P is a pointer token's size
// pair (null: outside the database), found by the caller.
bool SizeAccepted(const UINT8* P, UINT32 Descriptor, UINTN* Size, BOOLEAN IsPointer) {
  const UINT32 Datum = (Descriptor & TOKEN_DATUM_MASK) >> TOKEN_DATUM_SHIFT;
  UINT32 Max = Datum;
  UINT32 Current = Datum;
  if (Datum == DATUM_PTR) {
    Max = P != nullptr ? ReadLe16(P + offsetof(PCD_SIZE_PAIR, MaxSize)) : 0;
    Current = P == nullptr || (Descriptor & STORAGE_VPD) != 0 ? Max : ReadLe16(P + offsetof(PCD_SIZE_PAIR, CurSize));
  }
  if (!IsPointer) return *Size == Current;
  if (Datum == DATUM_PTR && *Size <= Max) return true;
  *Size = Max;
  return false;
}

// Records *Size as the pointer token's CurSize in its size pair Pair (null:
// outside the database); above MaxSize it sets *Size to MaxSize and refuses.
// A missing pair has MaxSize 0: *Size becomes 0 (for a size of 0 that
// changes nothing) and the write is refused.
BOOLEAN UpdatePtrSize(UINT8* Pair, UINTN* Size) {
  UINT32 Max = 0;
  if (Pair != nullptr) {
    Max = ReadLe16(Pair + offsetof(PCD_SIZE_PAIR, MaxSize));
    if (*Size <= Max) {
      WriteLe16(Pair + offsetof(PCD_SIZE_PAIR, CurSize), UINT16(*Size));
      return TRUE;
    }
  }
  *Size = Max;
  return FALSE;
}

// Stores *Size bytes at Destination, an offset in the database that must
// hold them (else EFI_INVALID_PARAMETER, checked first). With RecordSize (a
// pointer token's bytes) the new size is then recorded as the token's
// CurSize in its size pair Pair; without it the value has a fixed size, 1,
// 2, 4 or 8 (else EFI_NOT_FOUND). The caller's bytes are already
// little-endian (for 64 bits: low half first), so a copy stores them; a
// 32-bit value, the common case, is loaded and stored whole.
EFI_STATUS StoreBytes(const PCD_DB& Db, UINT8* Pair, UINT32 Destination, const VOID* Data, UINTN* Size,
                      bool RecordSize) {
  if (*Size > Db.Size) return EFI_INVALID_PARAMETER;
  const UINT32 Length = UINT32(*Size);
  if (!PcdDbHolds(Db.Size, Destination, 0, Length)) return EFI_INVALID_PARAMETER;
  if (!RecordSize && Length != 1 && Length != 2 && Length != 4 && Length != 8) return EFI_NOT_FOUND;
  if (RecordSize) {
    if (!UpdatePtrSize(Pair, Size)) return EFI_INVALID_PARAMETER;
  } else if (Length == 4) {
    WriteLe32(Db.Base + Destination, ReadLe32(static_cast<const UINT8*>(Data)));
    return EFI_SUCCESS;
  }
  CopyBytes(Db.Base + Destination, Data, Length);
  return EFI_SUCCESS;
}

// The storage kinds by the descriptor's top four bits (offset bit 29
// included, so each kind has two values): the kinds a write refuses with
// EFI_INVALID_PARAMETER, VPD and both HII kinds, as one bit mask. Of the
// others only data (0, 2) and string (1, 3) are stored; the rest are no kind.
constexpr UINT32 STORAGE_SHIFT = 28;
constexpr UINT32 KindBit(UINT32 Storage) { return 1u << (Storage >> STORAGE_SHIFT); }
constexpr UINT32 kOffsetBit29 = 0x20000000u;
constexpr UINT32 kRefusedKinds = KindBit(STORAGE_VPD) | KindBit(STORAGE_VPD | kOffsetBit29) |
                                 KindBit(STORAGE_HII) | KindBit(STORAGE_HII | kOffsetBit29) |
                                 KindBit(STORAGE_HII_STRING) | KindBit(STORAGE_HII_STRING | kOffsetBit29);
constexpr UINT32 kLastStoredKind = (STORAGE_STRING | kOffsetBit29) >> STORAGE_SHIFT;
static_assert((TOKEN_OFFSET_MASK & kOffsetBit29) != 0 && (TOKEN_STORAGE_MASK | kOffsetBit29) == 0xF0000000u);
static_assert(STORAGE_DATA == 0 && (STORAGE_STRING >> STORAGE_SHIFT) == 1 && kLastStoredKind == 3);
static_assert((kRefusedKinds & (KindBit(STORAGE_DATA) | KindBit(STORAGE_STRING) | KindBit(kOffsetBit29) |
                                KindBit(STORAGE_STRING | kOffsetBit29))) == 0);

// The store after the notifications, by storage kind, for the token with
// this descriptor and (a pointer token) this size pair.
EFI_STATUS StoreValue(const PCD_DB& Db, UINT8* Pair, UINT32 Descriptor, VOID* Data, UINTN* Size,
                      BOOLEAN IsPointer) {
  const UINT32 Location = Descriptor & TOKEN_OFFSET_MASK;
  const bool PointerToken = (Descriptor & TOKEN_DATUM_MASK) == 0;
  if (IsPointer && !PointerToken) return EFI_INVALID_PARAMETER;
  const UINT32 Kind = Descriptor >> STORAGE_SHIFT;
  if (((kRefusedKinds >> Kind) & 1) != 0) return EFI_INVALID_PARAMETER;
  if (Kind > kLastStoredKind) return EFI_NOT_FOUND;
  UINT32 Destination = Location;
  // A pointer write records the new size, and so does every write of a
  // string-kind pointer token, which has a size pair of its own. A fixed
  // write of a data-kind pointer token, or of any token of a fixed datum
  // kind, stores the value's bytes and nothing else.
  bool RecordSize = IsPointer;
  if ((Kind & 1) != 0) {
    // The value lies in the string pool, at the offset held at Location.
    if (!PoolItem(Db, Location, 0, &Destination)) return EFI_INVALID_PARAMETER;
    RecordSize |= PointerToken;
  }
  return StoreBytes(Db, Pair, Destination, Data, Size, RecordSize);
}

// True for a token numbered above LocalOnlyCount, a token of a token space:
// LocalToken > TokenCount - ExMapCount (or > 0 for a map longer than the
// token table), tested as one sum. LocalToken is one whose descriptor was
// read (1..TokenCount), and both counts are 16-bit, so the sum cannot wrap.
bool NumberedInASpace(const PCD_DB& Db, UINT32 LocalToken) {
  return LocalToken + PcdDbExMapCount(Db) > PcdDbTokenCount(Db);
}

}  // namespace

// Both write paths, on the database found once. A null Size is refused
// before anything else (EFI_INVALID_PARAMETER). With WRITE_IN_SPACE the
// token is (Space, TokenNumber): a null Space names no space (EFI_NOT_FOUND,
// nobody notified); the pair is mapped and the callbacks are notified with
// the GUID before any validation (an unmapped pair: EFI_NOT_FOUND with no
// notification; null Data with a non-zero size notifies nobody). Then, as
// for a token by local number: size validation, the local notification for
// tokens addressed by number alone, the store. The notification table is
// found in the same HOB list as the database.
EFI_STATUS WriteToken(const EFI_GUID* Space, UINTN TokenNumber, UINTN* Size, VOID* Data, UINT32 Form) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  const BOOLEAN IsPointer = (Form & WRITE_POINTER) != 0;
  const VOID* HobList = GetHobList();
  const PCD_DB Db = PcdDbOf(FindPcdDbHob(HobList));
  if (Db.Base == nullptr) return EFI_NOT_FOUND;
  UINT32 LocalToken = LocalTokenOf(TokenNumber);
  if ((Form & WRITE_IN_SPACE) != 0) {
    // A null GUID names no token space: MapSpaceToken gives 0 for it.
    LocalToken = MapSpaceToken(Db, Space, TokenNumber);
    if (LocalToken == 0) return EFI_NOT_FOUND;
    // Callbacks read the new value through Data: without one there is
    // nothing to show them, and the write refuses it after checking the size.
    if (DataUsable(Data, *Size)) FireSetNotifications(HobList, Db, Space, UINT32(TokenNumber), LocalToken, Data, *Size);
  }
  // The descriptor is read once, or twice when a callback ran: a callback
  // may have changed the database, so the descriptor is read again and a
  // pointer token's size pair found again. A pointer write to a token that
  // is no longer a pointer token is refused by the store.
  UINT32 Descriptor = 0;
  UINT8* Pair = nullptr;
  for (bool Notified = false;; Notified = true) {
    if (!ReadTokenDescriptor(Db, LocalToken, &Descriptor)) return EFI_NOT_FOUND;
    Pair = (Descriptor & TOKEN_DATUM_MASK) == 0 ? SizePairAt(Db, LocalToken) : nullptr;
    if (Notified) break;
    if (!SizeAccepted(Pair, Descriptor, Size, IsPointer) || !DataUsable(Data, *Size)) return EFI_INVALID_PARAMETER;
    if (NumberedInASpace(Db, LocalToken) ||
        !FireSetNotifications(HobList, Db, nullptr, LocalToken, LocalToken, Data, *Size))
      break;
  }
  return StoreValue(Db, Pair, Descriptor, Data, Size, IsPointer);
}

namespace {

// A fixed-size write of Value, whose own address the callbacks receive as
// their data: the value argument of the entry, where the caller passed it.
template <typename T>
EFI_STATUS WriteValue(const EFI_GUID* Space, UINTN TokenNumber, T& Value, UINT32 Form) {
  UINTN Size = sizeof(T);
  return WriteToken(Space, TokenNumber, &Size, &Value, Form);
}

}  // namespace

EFI_STATUS EFIAPI Set8(UINTN TokenNumber, UINT8 Value) { return WriteValue(nullptr, TokenNumber, Value, WRITE_BY_NUMBER); }
EFI_STATUS EFIAPI Set16(UINTN TokenNumber, UINT16 Value) {
  return WriteValue(nullptr, TokenNumber, Value, WRITE_BY_NUMBER);
}
EFI_STATUS EFIAPI Set32(UINTN TokenNumber, UINT32 Value) {
  return WriteValue(nullptr, TokenNumber, Value, WRITE_BY_NUMBER);
}
EFI_STATUS EFIAPI Set64(UINTN TokenNumber, UINT64 Value) {
  return WriteValue(nullptr, TokenNumber, Value, WRITE_BY_NUMBER);
}
EFI_STATUS EFIAPI SetPtr(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer) {
  return WriteToken(nullptr, TokenNumber, SizeOfBuffer, Buffer, WRITE_BY_NUMBER | WRITE_POINTER);
}

EFI_STATUS EFIAPI Set8InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value) {
  return WriteValue(Guid, TokenNumber, Value, WRITE_IN_SPACE);
}
EFI_STATUS EFIAPI Set16InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value) {
  return WriteValue(Guid, TokenNumber, Value, WRITE_IN_SPACE);
}
EFI_STATUS EFIAPI Set32InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value) {
  return WriteValue(Guid, TokenNumber, Value, WRITE_IN_SPACE);
}
EFI_STATUS EFIAPI Set64InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value) {
  return WriteValue(Guid, TokenNumber, Value, WRITE_IN_SPACE);
}
EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer) {
  return WriteToken(Guid, TokenNumber, SizeOfBuffer, Buffer, WRITE_IN_SPACE | WRITE_POINTER);
}
