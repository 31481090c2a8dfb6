// Bounded reading of the database image format (pcd_db_format.h): header
// fields, token descriptors, size pairs, ex-map entries, name pairs, the SKU
// list and the walk of the SKU delta records. Every access is bounded by a
// size the caller gives; nothing here reads a byte outside it, and nothing
// assumes alignment.
//
// Header-only and free of module state, so the module (on its live
// database HOB) and host code (on an image file) read the format the same
// way. Results are offsets from the start of the bytes, which serve a
// read-only image and a writable database alike.
#pragma once

#include "pcd_service_pei/pcd_db_format.h"
#include "pei_support/unaligned.h"

// Bytes of a database: an image's first DbLength bytes, or the data of the
// database HOB (DbLength + ZeroFillSize bytes, or more). Every accessor
// below takes any struct with these two fields (the module's PCD_DB has a
// writable Base), so a view costs nothing to pass.
struct PCD_DB_VIEW {
  const UINT8* Base;
  UINT32 Size;
};

// True when Length bytes at Offset + Extra lie inside Size bytes. Written as
// remaining-room comparisons, so no sum can wrap in 32 bits.
constexpr bool PcdDbHolds(UINT32 Size, UINT32 Offset, UINT32 Extra, UINT32 Length) {
  return Offset <= Size && Extra <= Size - Offset && Length <= Size - Offset - Extra;
}

// ---- Header ----
// A view holds a database only when its header lies inside it; the header
// accessors below take a view for which this is true.
template <typename DB>
constexpr bool PcdDbHeaderFits(const DB& Db) { return Db.Size >= sizeof(PCD_DB_HEADER); }
template <typename DB>
inline UINT32 PcdDbHeader32(const DB& Db, UINT32 Field) { return ReadLe32(Db.Base + Field); }
template <typename DB>
inline UINT32 PcdDbHeader16(const DB& Db, UINT32 Field) { return ReadLe16(Db.Base + Field); }
template <typename DB>
inline UINT64 PcdDbHeader64(const DB& Db, UINT32 Field) { return ReadLe64(Db.Base + Field); }
template <typename DB>
inline UINT32 PcdDbTokenCount(const DB& Db) { return PcdDbHeader16(Db, offsetof(PCD_DB_HEADER, TokenCount)); }
template <typename DB>
inline UINT32 PcdDbExMapCount(const DB& Db) { return PcdDbHeader16(Db, offsetof(PCD_DB_HEADER, ExMapCount)); }
template <typename DB>
inline UINT32 PcdDbStringPool(const DB& Db) {
  return PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, StringPoolOffset));
}

// How many Width-byte entries of a table of Count entries, at the offset held
// in header field Field, lie inside the view.
template <typename DB>
inline UINT32 PcdDbEntriesInside(const DB& Db, UINT32 Field, UINT32 Count, UINT32 Width) {
  const UINT32 Offset = PcdDbHeader32(Db, Field);
  if (Offset > Db.Size) return 0;
  const UINT32 Fit = (Db.Size - Offset) / Width;
  return Count < Fit ? Count : Fit;
}

// ---- Token descriptors ----
// The descriptor of local token number LocalToken; false for a number
// outside 1..TokenCount or a descriptor outside the view. The descriptor
// ends LocalToken * 4 bytes into the table (index * 4 + 4, taken as one
// product); the index is below 65535, so that cannot wrap. The sum with the
// table offset is checked for a carry.
template <typename DB>
inline bool PcdDbDescriptor(const DB& Db, UINT32 LocalToken, UINT32* Descriptor) {
  const UINT32 Index = LocalToken - 1;  // 0 wraps to the top and fails below
  if (Index >= PcdDbTokenCount(Db)) return false;
  UINT32 End;
  if (__builtin_add_overflow(PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, TokenInfoOffset)), LocalToken * 4, &End) ||
      End > Db.Size)
    return false;
  *Descriptor = ReadLe32(Db.Base + End - 4);
  return true;
}
constexpr UINT32 PcdDatumOf(UINT32 Descriptor) { return (Descriptor & TOKEN_DATUM_MASK) >> TOKEN_DATUM_SHIFT; }
constexpr UINT32 PcdStorageOf(UINT32 Descriptor) { return Descriptor & TOKEN_STORAGE_MASK; }
constexpr UINT32 PcdLocationOf(UINT32 Descriptor) { return Descriptor & TOKEN_OFFSET_MASK; }

// ---- Size pairs ----
// Offset of the PCD_SIZE_PAIR that local token LocalToken has as a pointer
// token: the pair after those of the pointer tokens numbered below it; false
// when the pair lies outside the view. LocalToken's own descriptor must be
// one PcdDbDescriptor accepted, so that every descriptor below it lies
// inside the view too. Whether LocalToken is a pointer token is the
// caller's to check: for another token this is the next pointer token's pair.
//
// PcdDbSizePairsBelow is where that pair lies in the pointer-size table: the
// bytes of the pairs of the pointer tokens numbered 1 to LocalToken - 1,
// whose descriptors must lie inside the view. With TokenCount + 1 it is the
// length of the whole table.
template <typename DB>
inline UINT32 PcdDbSizePairsBelow(const DB& Db, UINT32 LocalToken) {
  const UINT8* Descriptors = Db.Base + PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, TokenInfoOffset));
  const UINT32 Below = LocalToken - 1;
  UINT32 Index = 0;
  for (UINT32 I = 0; I < Below; ++I) {
    if ((ReadLe32(Descriptors + I * 4) & TOKEN_DATUM_MASK) == 0) Index += sizeof(PCD_SIZE_PAIR);
  }
  return Index;
}
// The pair that follows Below bytes of pairs in the table, if the view
// holds it: for a reader that counts the pointer tokens as it goes.
template <typename DB>
inline bool PcdDbSizePairAfter(const DB& Db, UINT32 Below, UINT32* Pair) {
  const UINT32 Table = PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, PtrSizeOffset));
  if (!PcdDbHolds(Db.Size, Table, Below, sizeof(PCD_SIZE_PAIR))) return false;
  *Pair = Table + Below;
  return true;
}
template <typename DB>
inline bool PcdDbSizePairOfKnown(const DB& Db, UINT32 LocalToken, UINT32* Pair) {
  return PcdDbSizePairAfter(Db, PcdDbSizePairsBelow(Db, LocalToken), Pair);
}
// The same for any number: the token's descriptor is read (into *Descriptor)
// and bounded first.
template <typename DB>
inline bool PcdDbSizePair(const DB& Db, UINT32 LocalToken, UINT32* Pair, UINT32* Descriptor) {
  return PcdDbDescriptor(Db, LocalToken, Descriptor) && PcdDbSizePairOfKnown(Db, LocalToken, Pair);
}
template <typename DB>
inline UINT32 PcdMaxSize(const DB& Db, UINT32 Pair) {
  return ReadLe16(Db.Base + Pair + offsetof(PCD_SIZE_PAIR, MaxSize));
}
template <typename DB>
inline UINT32 PcdCurSize(const DB& Db, UINT32 Pair) {
  return ReadLe16(Db.Base + Pair + offsetof(PCD_SIZE_PAIR, CurSize));
}

// ---- Ex-token map ----
// Entries of the map that lie inside the view; entry I (below that count)
// and its fields.
template <typename DB>
inline UINT32 PcdDbExMapInside(const DB& Db) {
  return PcdDbEntriesInside(Db, offsetof(PCD_DB_HEADER, ExMapOffset), PcdDbExMapCount(Db), sizeof(PCD_EX_MAP_ENTRY));
}
template <typename DB>
inline const UINT8* PcdDbExEntry(const DB& Db, UINT32 I) {
  return Db.Base + PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, ExMapOffset)) + I * sizeof(PCD_EX_MAP_ENTRY);
}
inline UINT32 PcdExSpaceToken(const UINT8* E) { return ReadLe32(E + offsetof(PCD_EX_MAP_ENTRY, SpaceToken)); }
inline UINT32 PcdExLocalToken(const UINT8* E) { return ReadLe16(E + offsetof(PCD_EX_MAP_ENTRY, LocalToken)); }
inline UINT32 PcdExSpaceIndex(const UINT8* E) { return ReadLe16(E + offsetof(PCD_EX_MAP_ENTRY, SpaceIndex)); }

// ---- Token-space GUID table ----
template <typename DB>
inline UINT32 PcdDbSpaceGuidsInside(const DB& Db) {
  return PcdDbEntriesInside(Db, offsetof(PCD_DB_HEADER, SpaceGuidOffset),
                            PcdDbHeader16(Db, offsetof(PCD_DB_HEADER, SpaceGuidCount)), sizeof(EFI_GUID));
}
template <typename DB>
inline UINT32 PcdDbSpaceGuid(const DB& Db, UINT32 Index) {
  return PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, SpaceGuidOffset)) + Index * sizeof(EFI_GUID);
}

// ---- Name pairs ----
// The string-pool offsets of local token LocalToken's space name and own
// name; false when the image has no names (NamePairOffset 0), the number is
// outside 1..TokenCount or the pair lies outside the view. The texts
// themselves are not checked.
// PcdDbNamePairAt gives the offset of the pair itself, on the same terms.
template <typename DB>
inline bool PcdDbNamePairAt(const DB& Db, UINT32 LocalToken, UINT32* At) {
  const UINT32 Pairs = PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, NamePairOffset));
  const UINT32 Index = LocalToken - 1;
  if (Pairs == 0 || Index >= PcdDbTokenCount(Db)) return false;
  if (!PcdDbHolds(Db.Size, Pairs, Index * sizeof(PCD_NAME_PAIR), sizeof(PCD_NAME_PAIR))) return false;
  *At = Pairs + Index * sizeof(PCD_NAME_PAIR);
  return true;
}
template <typename DB>
inline bool PcdDbNamePair(const DB& Db, UINT32 LocalToken, UINT32* SpaceName, UINT32* TokenName) {
  UINT32 At;
  if (!PcdDbNamePairAt(Db, LocalToken, &At)) return false;
  const UINT8* Pair = Db.Base + At;
  *SpaceName = ReadLe32(Pair + offsetof(PCD_NAME_PAIR, SpaceNameOffset));
  *TokenName = ReadLe32(Pair + offsetof(PCD_NAME_PAIR, TokenNameOffset));
  return true;
}

// ---- HII descriptors ----
// The fields of the PCD_HII_DESCRIPTOR whose sizeof(PCD_HII_DESCRIPTOR)
// bytes start at Hii; the caller has bounded them (the module by its
// database's size, a checker by its own view).
struct PCD_HII_FIELDS {
  UINT32 NameOffset;     // string-pool offset of the UTF-16 variable name
  UINT32 DefaultOffset;  // database offset of the default (the string kind: of its pool word)
  UINT32 SpaceIndex;     // GUID-table index of the vendor GUID
  UINT32 VarOffset;      // offset of the value inside the variable's data
};
inline PCD_HII_FIELDS PcdHiiFields(const UINT8* Hii) {
  return {ReadLe32(Hii + offsetof(PCD_HII_DESCRIPTOR, NameOffset)),
          ReadLe32(Hii + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset)),
          ReadLe16(Hii + offsetof(PCD_HII_DESCRIPTOR, SpaceIndex)),
          ReadLe16(Hii + offsetof(PCD_HII_DESCRIPTOR, VarOffset))};
}

// A UTF-16 text that starts Offset bytes into the string pool: its offset
// in the view (*At) and the whole 2-byte units from there to the view's end
// (*Units); false when it starts outside the view.
template <typename DB>
inline bool PcdDbPoolTextRoom(const DB& Db, UINT32 Offset, UINT32* At, UINT32* Units) {
  const UINT32 Pool = PcdDbStringPool(Db);
  if (!PcdDbHolds(Db.Size, Pool, Offset, 0)) return false;
  *At = Pool + Offset;
  *Units = (Db.Size - *At) / sizeof(CHAR16);
  return true;
}
// True when one of the Units 2-byte units at P (any alignment) is 0.
inline bool PcdUtf16EndsWithin(const UINT8* P, UINT32 Units) {
  for (UINT32 I = 0; I < Units; ++I) {
    if (ReadLe16(P + I * sizeof(CHAR16)) == 0) return true;
  }
  return false;
}
// True when a UTF-16 text starts Offset bytes into the string pool and its
// NUL (a 2-byte unit of 0) lies inside the view: a name that runs to the
// view's end, or has no whole unit there, is not one.
template <typename DB>
inline bool PcdDbPoolTextEnds(const DB& Db, UINT32 Offset) {
  UINT32 At, Units;
  return PcdDbPoolTextRoom(Db, Offset, &At, &Units) && PcdUtf16EndsWithin(Db.Base + At, Units);
}

// ---- SKU list ----
// The list's count as the image holds it, and id I of the list; the bytes
// read must lie inside the view (PcdDbSkuListed bounds its own reads).
template <typename DB>
inline UINT64 PcdDbSkuCount(const DB& Db) {
  return ReadLe64(Db.Base + PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, SkuListOffset)) +
                  offsetof(PCD_SKU_LIST, SkuCount));
}
template <typename DB>
inline UINT32 PcdDbSkuIdAt(const DB& Db, UINT32 I) {
  return PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, SkuListOffset)) + sizeof(PCD_SKU_LIST) + I * sizeof(UINT64);
}
// True when the SKU list names SkuId among the ids that lie inside the view.
template <typename DB>
inline bool PcdDbSkuListed(const DB& Db, UINT64 SkuId) {
  const UINT32 List = PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, SkuListOffset));
  if (!PcdDbHolds(Db.Size, List, 0, sizeof(PCD_SKU_LIST))) return false;
  const UINT64 Count = PcdDbSkuCount(Db);
  const UINT32 Room = (Db.Size - List - sizeof(PCD_SKU_LIST)) / sizeof(UINT64);
  const UINT32 Inside = Count < Room ? UINT32(Count) : Room;
  for (UINT32 I = 0; I < Inside; ++I) {
    if (ReadLe64(Db.Base + PcdDbSkuIdAt(Db, I)) == SkuId) return true;
  }
  return false;
}

// ---- SKU delta records ----
// How a walk of the delta records ended.
enum PCD_SKU_WALK_END {
  PCD_SKU_WALK_DONE,     // the records ended where the delta area does
  PCD_SKU_WALK_STOPPED,  // the visitor asked to stop at the record at *At
  PCD_SKU_WALK_DAMAGED,  // a record shorter than its header or running past the end, at *At
};

constexpr UINT32 PcdSkuDeltaAlign(UINT32 X) { return (X + SKU_DELTA_ALIGNMENT - 1) & ~(SKU_DELTA_ALIGNMENT - 1); }

// Fields of a record the walk handed out (Record: its first byte; its
// RecordLength bytes lie inside the walk's end).
inline UINT64 PcdSkuRecordSkuId(const UINT8* Record) { return ReadLe64(Record + offsetof(PCD_SKU_DELTA_RECORD, SkuId)); }
inline UINT64 PcdSkuRecordBaseSku(const UINT8* Record) {
  return ReadLe64(Record + offsetof(PCD_SKU_DELTA_RECORD, BaseSku));
}
inline UINT32 PcdSkuRecordLength(const UINT8* Record) {
  return ReadLe32(Record + offsetof(PCD_SKU_DELTA_RECORD, RecordLength));
}
// Entries of a record of RecordLength Length, and entry I (below that).
constexpr UINT32 PcdSkuRecordEntries(UINT32 Length) {
  return (Length - SKU_DELTA_RECORD_HEADER_SIZE) / sizeof(PCD_SKU_DELTA_ENTRY);
}
inline PCD_SKU_DELTA_ENTRY PcdSkuRecordEntry(const UINT8* Record, UINT32 I) {
  return ReadLe32(Record + SKU_DELTA_RECORD_HEADER_SIZE + I * sizeof(PCD_SKU_DELTA_ENTRY));
}
constexpr UINT32 PcdSkuDeltaOffset(PCD_SKU_DELTA_ENTRY E) { return E & SKU_DELTA_OFFSET_MASK; }
constexpr UINT8 PcdSkuDeltaValue(PCD_SKU_DELTA_ENTRY E) { return UINT8(E >> SKU_DELTA_VALUE_SHIFT); }

// Walks the delta records of an image of ImageSize bytes, which start at
// DbLength aligned to 8 and end at FullImageLength or at ImageSize, whichever
// comes first. Visit(const UINT8* Record, UINT32 RecordLength) returns true
// to stop the walk there. The walk ends at a record that is too short for
// its header or runs past the end, so a damaged area can make it neither
// loop nor read beyond the bytes it was given. *At receives the offset
// where it ended.
template <typename Visitor>
PCD_SKU_WALK_END PcdSkuDeltaWalk(const UINT8* Image, UINT32 ImageSize, UINT32 DbLength, UINT32 FullImageLength,
                                 Visitor&& Visit, UINT32* At) {
  const UINT32 End = FullImageLength < ImageSize ? FullImageLength : ImageSize;
  UINT32 Offset = PcdSkuDeltaAlign(DbLength);
  while (Offset < End) {
    *At = Offset;
    if (End - Offset < SKU_DELTA_RECORD_HEADER_SIZE) return PCD_SKU_WALK_DAMAGED;
    const UINT32 Length = PcdSkuRecordLength(Image + Offset);
    if (Length < SKU_DELTA_RECORD_HEADER_SIZE || Length > End - Offset) return PCD_SKU_WALK_DAMAGED;
    if (Visit(Image + Offset, Length)) return PCD_SKU_WALK_STOPPED;
    const UINT32 Next = PcdSkuDeltaAlign(Offset + Length);
    if (Next <= Offset) return PCD_SKU_WALK_DAMAGED;  // aligning wrapped at the top
    Offset = Next;
  }
  *At = Offset;
  return PCD_SKU_WALK_DONE;
}

// The record SetSku applies for SkuId: the first the walk reaches with that
// id and BaseSku 0. False when the walk ends (or meets damage) before one;
// otherwise *At and *Length give the record.
inline bool PcdSkuRecordOf(const UINT8* Image, UINT32 ImageSize, UINT32 DbLength, UINT32 FullImageLength,
                           UINT64 SkuId, UINT32* At, UINT32* Length) {
  UINT32 Last = 0;
  auto IsWanted = [&](const UINT8* Record, UINT32 RecordLength) {
    Last = RecordLength;
    return PcdSkuRecordSkuId(Record) == SkuId && PcdSkuRecordBaseSku(Record) == 0;
  };
  if (PcdSkuDeltaWalk(Image, ImageSize, DbLength, FullImageLength, IsWanted, At) != PCD_SKU_WALK_STOPPED)
    return false;
  *Length = Last;
  return true;
}

// Applying the record at Record (RecordLength Length, as the walk handed it
// out) to a database of Size bytes: whether every entry names a byte of it,
// and the store of its bytes, which a caller makes only when they all do,
// so that a SKU is never half applied. Both take the entries two at a time
// after an odd first one, so each pair costs one step of the loop; the
// entries are still taken in record order.
inline bool PcdSkuRecordInside(const UINT8* Record, UINT32 Length, UINT32 Size) {
  const UINT32 Entries = PcdSkuRecordEntries(Length);
  const UINT8* E = Record + SKU_DELTA_RECORD_HEADER_SIZE;
  if ((Entries & 1) != 0) {
    if (PcdSkuDeltaOffset(ReadLe32(E)) >= Size) return false;
    E += sizeof(PCD_SKU_DELTA_ENTRY);
  }
  for (const UINT8* End = E + (Entries & ~1u) * sizeof(PCD_SKU_DELTA_ENTRY); E != End;
       E += 2 * sizeof(PCD_SKU_DELTA_ENTRY)) {
    if (PcdSkuDeltaOffset(ReadLe32(E)) >= Size) return false;
    if (PcdSkuDeltaOffset(ReadLe32(E + sizeof(PCD_SKU_DELTA_ENTRY))) >= Size) return false;
  }
  return true;
}
// The entry at E: its value is its last byte (little-endian, bits 24-31).
inline void PcdSkuStoreEntry(UINT8* Db, const UINT8* E) {
  static_assert(SKU_DELTA_VALUE_SHIFT == 24);
  Db[PcdSkuDeltaOffset(ReadLe32(E))] = E[3];
}
inline void PcdSkuStoreRecord(UINT8* Db, const UINT8* Record, UINT32 Length) {
  const UINT32 Entries = PcdSkuRecordEntries(Length);
  const UINT8* E = Record + SKU_DELTA_RECORD_HEADER_SIZE;
  if ((Entries & 1) != 0) {
    PcdSkuStoreEntry(Db, E);
    E += sizeof(PCD_SKU_DELTA_ENTRY);
  }
  for (const UINT8* End = E + (Entries & ~1u) * sizeof(PCD_SKU_DELTA_ENTRY); E != End;
       E += 2 * sizeof(PCD_SKU_DELTA_ENTRY)) {
    PcdSkuStoreEntry(Db, E);
    PcdSkuStoreEntry(Db, E + sizeof(PCD_SKU_DELTA_ENTRY));
  }
}

static_assert(PcdDbHolds(16, 12, 0, 4) && !PcdDbHolds(16, 12, 1, 4) && !PcdDbHolds(16, 0xFFFFFFF0u, 0x20, 0));
static_assert(PcdSkuDeltaAlign(0x3C) == 0x40 && PcdSkuDeltaAlign(0x40) == 0x40);
static_assert(PcdSkuDeltaOffset(0x55000102u) == 0x102 && PcdSkuDeltaValue(0x55000102u) == 0x55);
