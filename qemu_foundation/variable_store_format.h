// The variable store in the ROM: a RAW file named VARIABLE_STORE_FILE_GUID
// whose bytes are a header and one record per variable, each record 4-byte
// aligned. The ROM packer writes it; the foundation's read-only variable PPI
// serves it. Fixed-width fields only, so host tools include it unchanged.
#pragma once

#include "pi/guid.h"

inline constexpr EFI_GUID VARIABLE_STORE_FILE_GUID = {
    0x4B1F8E62, 0x0C93, 0x4D57, {0x9A, 0x1E, 0x63, 0xB2, 0xD0, 0x4C, 0x71, 0x8F}};

constexpr UINT32 VARIABLE_STORE_SIGNATURE = 0x52415650;  // "PVAR"

struct VARIABLE_STORE_HEADER {
  UINT32 Signature;   // VARIABLE_STORE_SIGNATURE
  UINT32 Size;        // the whole store, header included
  UINT32 Count;       // records that follow
  UINT32 Reserved;    // 0
};

struct VARIABLE_RECORD {
  UINT32 RecordSize;  // header, name, data and padding to a multiple of 4
  UINT32 Attributes;  // as GetVariable reports them
  UINT32 NameSize;    // bytes of the UTF-16 name, its terminating 0 included
  UINT32 DataSize;
  EFI_GUID Vendor;
  // CHAR16 Name[NameSize / 2], then UINT8 Data[DataSize], then padding
};

static_assert(sizeof(VARIABLE_STORE_HEADER) == 16);
static_assert(sizeof(VARIABLE_RECORD) == 32);
static_assert(offsetof(VARIABLE_RECORD, DataSize) == 12 && offsetof(VARIABLE_RECORD, Vendor) == 16);
