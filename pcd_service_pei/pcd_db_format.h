// The PCD database image: the first RAW section of the PCD module's firmware
// file. The first DbLength bytes (header, tables, initial values) are copied
// into the database HOB; SKU delta records follow from DbLength rounded up to
// 8 until FullImageLength.
//
// Fixed-width fields and no pointers, so host tools include this unchanged.
// Nothing in the image is aligned: the structs document offsets and are never
// overlaid on image bytes; every field is read with ReadLe16/32/64 at
// Base + offsetof(...), through the bounded reader in pcd_db_reader.h.
#pragma once

#include "pi/guid.h"

// Names the database HOB.
inline constexpr EFI_GUID PCD_DB_HOB_GUID = {
    0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};
// Names the module's firmware file.
inline constexpr EFI_GUID PCD_MODULE_FILE_GUID = {
    0x9B3ADA4F, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}};
// Names the set-notification table HOB: the same value as the module's file
// name, by which later phases know the table.
inline constexpr EFI_GUID PCD_NOTIFY_TABLE_HOB_GUID = PCD_MODULE_FILE_GUID;
// Token space of the VPD base-address token.
inline constexpr EFI_GUID VPD_BASE_SPACE_GUID = {
    0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
// Space token of the VPD base address (a 64-bit value; the IA-32 module uses
// its low 32 bits, the X64 module all 64).
constexpr UINT32 VPD_BASE_TOKEN = 0x30006;

#pragma pack(push, 1)
struct PCD_DB_HEADER {
  UINT8 Producer[20];       // not read: the image producer's own bytes
  UINT32 DbLength;          // bytes copied into the database HOB
  UINT64 ActiveSku;         // selected SKU id, 0 = none yet
  UINT32 FullImageLength;   // end of the SKU delta area in the RAW section
  UINT32 ZeroFillSize;      // zero bytes that follow the copy in the HOB
  UINT32 TokenInfoOffset;   // TokenCount descriptors of 4 bytes
  UINT32 ExMapOffset;       // ExMapCount PCD_EX_MAP_ENTRYs
  UINT32 SpaceGuidOffset;   // SpaceGuidCount GUIDs
  UINT32 StringPoolOffset;  // the string pool
  UINT32 PtrSizeOffset;     // one PCD_SIZE_PAIR per pointer token
  UINT32 SkuListOffset;     // PCD_SKU_LIST
  UINT32 NamePairOffset;    // TokenCount PCD_NAME_PAIRs; 0 = no names
  UINT16 TokenCount;        // local tokens
  UINT16 ExMapCount;        // ex-token map entries
  UINT16 SpaceGuidCount;    // token-space GUIDs
};

// Maps (SpaceIndex, SpaceToken) to a local token number.
struct PCD_EX_MAP_ENTRY {
  UINT32 SpaceToken;  // token number inside its space
  UINT16 LocalToken;  // local token number it stands for
  UINT16 SpaceIndex;  // index into the token-space GUID table
};

// Sizes of one pointer token's value.
struct PCD_SIZE_PAIR {
  UINT16 MaxSize;  // bytes reserved
  UINT16 CurSize;  // bytes of the current value
};

// SkuCount u64 at 0, then SkuCount u64 ids.
struct PCD_SKU_LIST {
  UINT64 SkuCount;
  // UINT64 SkuIds[SkuCount] follow
};

// String-pool offsets of a token's space name and own name (NUL-terminated ASCII).
struct PCD_NAME_PAIR {
  UINT32 SpaceNameOffset;
  UINT32 TokenNameOffset;
};

// Value location of an HII-kind token.
struct PCD_HII_DESCRIPTOR {
  UINT32 NameOffset;     // string-pool offset of the UTF-16 variable name
  UINT32 DefaultOffset;  // PcdDb offset of the default (HII_STRING: of a u32 string-pool offset)
  UINT16 SpaceIndex;     // GUID-table index of the variable's vendor GUID
  UINT16 VarOffset;      // offset of the value inside the variable's data
};

// One SKU's byte deltas; records start at multiples of 8.
struct PCD_SKU_DELTA_RECORD {
  UINT64 SkuId;
  UINT64 BaseSku;         // must be 0 for the record to be used
  UINT32 RecordLength;    // 20 + 4 per entry
  // PCD_SKU_DELTA_ENTRY entries follow
};
#pragma pack(pop)

// One delta entry: ByteOffset in bits 0-23, ByteValue in bits 24-31.
typedef UINT32 PCD_SKU_DELTA_ENTRY;
constexpr UINT32 SKU_DELTA_OFFSET_MASK = 0x00FFFFFFu;
constexpr UINT32 SKU_DELTA_VALUE_SHIFT = 24;
constexpr UINT32 SKU_DELTA_RECORD_HEADER_SIZE = 20;
constexpr UINT32 SKU_DELTA_ALIGNMENT = 8;

// TokenDescriptor fields.
constexpr UINT32 TOKEN_OFFSET_MASK = 0x20EFFFFFu;   // bits 0-19, 21-23, 29: data offset, unshifted
constexpr UINT32 TOKEN_BOOL_FLAG = 0x00100000u;     // bit 20: boolean (with DATUM_8)
constexpr UINT32 TOKEN_DATUM_MASK = 0x0F000000u;    // bits 24-27: datum kind
constexpr UINT32 TOKEN_DATUM_SHIFT = 24;
constexpr UINT32 TOKEN_STORAGE_MASK = 0xD0000000u;  // bits 28, 30, 31: storage kind

// Datum kinds (bits 24-27 as a number; the fixed kinds are their sizes).
constexpr UINT32 DATUM_PTR = 0;
constexpr UINT32 DATUM_8 = 1;
constexpr UINT32 DATUM_16 = 2;
constexpr UINT32 DATUM_32 = 4;
constexpr UINT32 DATUM_64 = 8;

// Storage kinds (descriptor AND TOKEN_STORAGE_MASK).
constexpr UINT32 STORAGE_DATA = 0x00000000u;
constexpr UINT32 STORAGE_STRING = 0x10000000u;
constexpr UINT32 STORAGE_VPD = 0x40000000u;
constexpr UINT32 STORAGE_HII = 0x80000000u;
constexpr UINT32 STORAGE_HII_STRING = 0x90000000u;

// Each token's entry in the set-notification table: 8 callback addresses,
// 4 bytes each on IA-32 (32 bytes a token), 8 on X64 (64 bytes a token).
// NOTIFY_BYTES_PER_TOKEN is the build's own; host code that speaks of an
// image names the processor.
constexpr UINT32 NOTIFY_SLOTS_PER_TOKEN = 8;
constexpr UINT32 NOTIFY_BYTES_PER_TOKEN_IA32 = NOTIFY_SLOTS_PER_TOKEN * 4;
constexpr UINT32 NOTIFY_BYTES_PER_TOKEN_X64 = NOTIFY_SLOTS_PER_TOKEN * 8;
constexpr UINT32 NOTIFY_BYTES_PER_TOKEN = NOTIFY_SLOTS_PER_TOKEN * sizeof(VOID*);

static_assert((TOKEN_OFFSET_MASK ^ TOKEN_BOOL_FLAG ^ TOKEN_DATUM_MASK ^ TOKEN_STORAGE_MASK) == 0xFFFFFFFFu);
static_assert((TOKEN_OFFSET_MASK & (TOKEN_BOOL_FLAG | TOKEN_DATUM_MASK | TOKEN_STORAGE_MASK)) == 0);

static_assert(offsetof(PCD_DB_HEADER, DbLength) == 20);
static_assert(offsetof(PCD_DB_HEADER, ActiveSku) == 24);
static_assert(offsetof(PCD_DB_HEADER, FullImageLength) == 32);
static_assert(offsetof(PCD_DB_HEADER, ZeroFillSize) == 36);
static_assert(offsetof(PCD_DB_HEADER, TokenInfoOffset) == 40);
static_assert(offsetof(PCD_DB_HEADER, ExMapOffset) == 44);
static_assert(offsetof(PCD_DB_HEADER, SpaceGuidOffset) == 48);
static_assert(offsetof(PCD_DB_HEADER, StringPoolOffset) == 52);
static_assert(offsetof(PCD_DB_HEADER, PtrSizeOffset) == 56);
static_assert(offsetof(PCD_DB_HEADER, SkuListOffset) == 60);
static_assert(offsetof(PCD_DB_HEADER, NamePairOffset) == 64);
static_assert(offsetof(PCD_DB_HEADER, TokenCount) == 68);
static_assert(offsetof(PCD_DB_HEADER, ExMapCount) == 70);
static_assert(offsetof(PCD_DB_HEADER, SpaceGuidCount) == 72);
static_assert(sizeof(PCD_DB_HEADER) == 74);

static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8 && offsetof(PCD_EX_MAP_ENTRY, LocalToken) == 4 &&
              offsetof(PCD_EX_MAP_ENTRY, SpaceIndex) == 6);
static_assert(sizeof(PCD_SIZE_PAIR) == 4 && offsetof(PCD_SIZE_PAIR, CurSize) == 2);
static_assert(sizeof(PCD_SKU_LIST) == 8);
static_assert(sizeof(PCD_NAME_PAIR) == 8 && offsetof(PCD_NAME_PAIR, TokenNameOffset) == 4);
static_assert(sizeof(PCD_HII_DESCRIPTOR) == 12 && offsetof(PCD_HII_DESCRIPTOR, DefaultOffset) == 4 &&
              offsetof(PCD_HII_DESCRIPTOR, SpaceIndex) == 8 && offsetof(PCD_HII_DESCRIPTOR, VarOffset) == 10);
static_assert(sizeof(PCD_SKU_DELTA_RECORD) == 20 && offsetof(PCD_SKU_DELTA_RECORD, BaseSku) == 8 &&
              offsetof(PCD_SKU_DELTA_RECORD, RecordLength) == 16);
