// Token value writes: size validation, set notifications before any byte of
// the database changes, then the store by storage kind. Only the data and
// string kinds can be written.
#include "pcd_service_pei/pcd_service.h"
#include "pcd_service_pei/entry_args.h"
#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

namespace {

// Null data may come only with a size of 0. Checked after the size, so a
// refused size still reports the token's maximum.
bool DataUsable(const VOID* Data, UINT32 Size) { return Data != nullptr || Size == 0; }

// Validates *Size for the token with this descriptor. A pointer write takes
// at most the pointer token's MaxSize (above it, *Size becomes MaxSize); a
// token of a fixed datum kind takes no pointer write (*Size becomes its own
// size), since the size pair a pointer write would use belongs to another
// token. A fixed-size write takes exactly the token's size: its datum size,
// or a pointer token's CurSize (MaxSize for the VPD kind); a size pair
// outside the database reads as 0 for both. The descriptor in hand decides
// the VPD kind, so it is not read a second time. P is a pointer token's size
// pair (null: outside the database), found by the caller.
bool SizeAccepted(UINT8* const& P, UINT32 Descriptor, UINT32* Size, BOOLEAN IsPointer) {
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
BOOLEAN UpdatePtrSize(UINT8* Pair, UINT32* Size) {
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
EFI_STATUS StoreBytes(const PCD_DB& Db, UINT8* const& Pair, UINT32 Destination, const VOID* Data, UINT32* Size,
                      bool RecordSize) {
  const UINT32 Length = *Size;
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
EFI_STATUS StoreValue(const PCD_DB& Db, UINT8* const& Pair, UINT32 Descriptor, VOID* Data, UINT32* Size,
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

// How a write entry hands over its arguments (the word of WRITE_ENTRY): the
// low four bits are the size of a fixed-size value that follows the token
// number, or 0 when a size address and a data address follow it instead;
// the flags say whether a space GUID comes first and whether the write is a
// pointer write.
constexpr UINT32 WRITE_SIZE_MASK = 0x0F;
constexpr UINT32 WRITE_IN_SPACE = 0x10;
constexpr UINT32 WRITE_POINTER = 0x20;

// Both write paths, on the database found once, for the arguments of a
// write entry as the calling convention lays them out: the space GUID (with
// WRITE_IN_SPACE), the token number, then the value itself or the size and
// data addresses. A fixed-size value is written from where it lies, so the
// callbacks get the address of the argument itself. A null size address is
// refused before anything else (EFI_INVALID_PARAMETER); a null space GUID
// names no space (EFI_NOT_FOUND, nobody notified). The notification table
// is found in the same HOB list as the database. The GUID path maps the pair and notifies with
// the GUID before any validation (an unmapped pair: EFI_NOT_FOUND with no
// notification; null Data with a non-zero size notifies nobody), then goes
// on as the local path: size validation, the local notification for tokens
// addressed by number alone, the store.
[[gnu::noinline]] EFI_STATUS WriteToken(UINT32 Entry, UINTN* Frame) {
  // The arguments follow the return address; a space GUID comes first and
  // moves the others one word on. Guid is used only with WRITE_IN_SPACE.
  const EFI_GUID* Guid = reinterpret_cast<const EFI_GUID*>(Frame[1]);
  UINTN* Args = Frame + 1 + ((Entry / WRITE_IN_SPACE) & 1);
  const UINT32 Number = UINT32(Args[0]);
  UINT32 FixedSize = Entry & WRITE_SIZE_MASK;
  UINT32* Size = &FixedSize;
  VOID* Data = &Args[1];
  if (FixedSize == 0) {
    Size = reinterpret_cast<UINT32*>(Args[1]);
    Data = reinterpret_cast<VOID*>(Args[2]);
    if (Size == nullptr) return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN IsPointer = (Entry & WRITE_POINTER) != 0;
  const VOID* HobList = HobListOfWrites();
  UINT8* Base = LocatePcdDbIn(HobList);
  if (Base == nullptr) return EFI_NOT_FOUND;
  const PCD_DB Db = {Base, HobDataSize(Base)};
  UINT32 LocalToken = Number;
  if ((Entry & WRITE_IN_SPACE) != 0) {
    // A null GUID names no token space: MapSpaceToken gives 0 for it.
    LocalToken = MapSpaceToken(Db, Guid, Number);
    if (LocalToken == 0) return EFI_NOT_FOUND;
    // Callbacks read the new value through Data: without one there is
    // nothing to show them, and the write refuses it after checking the size.
    if (DataUsable(Data, *Size)) FireSetNotifications(HobList, Db, Guid, Number, LocalToken, Data, *Size);
  }
  // The descriptor is read once, or twice when a callback ran: a callback
  // may have changed the database, so the descriptor is read again and a
  // pointer token's size pair found again (one loop for both looks, and one
  // place that finds the pair). A pointer write to a token that is no longer
  // a pointer token is refused.
  UINT32 Descriptor;
  // Set by a pass that finds a pointer token, and read only for one: the
  // size check and the store take it by reference, so a pass over a token
  // of a fixed datum kind never copies it unset (nor sets it to null first).
  UINT8* Pair;
  for (bool Notified = false;; Notified = true) {
    if (!ReadTokenDescriptor(Db, LocalToken, &Descriptor)) return EFI_NOT_FOUND;
    if ((Descriptor & TOKEN_DATUM_MASK) == 0) Pair = SizePairAt(Db, LocalToken);
    if (Notified) break;
    if (!SizeAccepted(Pair, Descriptor, Size, IsPointer) || !DataUsable(Data, *Size)) return EFI_INVALID_PARAMETER;
    if (NumberedInASpace(Db, LocalToken) ||
        !FireSetNotifications(HobList, Db, nullptr, LocalToken, LocalToken, Data, *Size))
      break;
  }
  return StoreValue(Db, Pair, Descriptor, Data, Size, IsPointer);
}

}  // namespace

EFI_STATUS WriteTokenValue(UINT32 LocalToken, VOID* Data, UINT32* Size, BOOLEAN IsPointer) {
  UINTN Frame[4] = {0, LocalToken, reinterpret_cast<UINTN>(Size), reinterpret_cast<UINTN>(Data)};
  return WriteToken(IsPointer ? WRITE_POINTER : 0, Frame);
}

// The write entries pass their arguments on where they lie (entry_args.h),
// each with its WRITE_ENTRY word; built for size, the word is a push and a
// pop (one instruction more for 2 bytes less).
#define WRITE_ENTRY(Entry, ...) PASS_ENTRY_ARGS(WriteToken, Entry, __VA_ARGS__)

FRAME_ENTRY EFI_STATUS EFIAPI Set8(UINTN TokenNumber, UINT8 Value) { WRITE_ENTRY(1, TokenNumber, Value); }
FRAME_ENTRY EFI_STATUS EFIAPI Set16(UINTN TokenNumber, UINT16 Value) { WRITE_ENTRY(2, TokenNumber, Value); }
FRAME_ENTRY EFI_STATUS EFIAPI Set32(UINTN TokenNumber, UINT32 Value) { WRITE_ENTRY(4, TokenNumber, Value); }
// The 64-bit value, low half first, as two argument words.
FRAME_ENTRY EFI_STATUS EFIAPI Set64(UINTN TokenNumber, UINT64 Value) {
  WRITE_ENTRY(8, TokenNumber, UINT32(Value), UINT32(Value >> 32));
}
FRAME_ENTRY EFI_STATUS EFIAPI SetPtr(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer) {
  WRITE_ENTRY(WRITE_POINTER, TokenNumber, reinterpret_cast<UINTN>(SizeOfBuffer), reinterpret_cast<UINTN>(Buffer));
}

FRAME_ENTRY EFI_STATUS EFIAPI Set8InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value) {
  WRITE_ENTRY(WRITE_IN_SPACE | 1, reinterpret_cast<UINTN>(Guid), TokenNumber, Value);
}
FRAME_ENTRY EFI_STATUS EFIAPI Set16InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value) {
  WRITE_ENTRY(WRITE_IN_SPACE | 2, reinterpret_cast<UINTN>(Guid), TokenNumber, Value);
}
FRAME_ENTRY EFI_STATUS EFIAPI Set32InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value) {
  WRITE_ENTRY(WRITE_IN_SPACE | 4, reinterpret_cast<UINTN>(Guid), TokenNumber, Value);
}
FRAME_ENTRY EFI_STATUS EFIAPI Set64InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value) {
  WRITE_ENTRY(WRITE_IN_SPACE | 8, reinterpret_cast<UINTN>(Guid), TokenNumber, UINT32(Value), UINT32(Value >> 32));
}
FRAME_ENTRY EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer) {
  WRITE_ENTRY(WRITE_IN_SPACE | WRITE_POINTER, reinterpret_cast<UINTN>(Guid), TokenNumber,
              reinterpret_cast<UINTN>(SizeOfBuffer), reinterpret_cast<UINTN>(Buffer));
}
