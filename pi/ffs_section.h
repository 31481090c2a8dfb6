// The sections of a firmware file (PI): every section's data is preceded by
// a 24-bit Size (the whole section, header included) and its type. A
// section of 0xFFFFFF bytes or more carries Size 0xFFFFFF and its real size
// in the u32 ExtendedSize that follows. The section types the tree packs,
// walks or searches are named here, and only here.
#pragma once

#include "pi/base.h"

typedef UINT8 EFI_SECTION_TYPE;

constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;

#pragma pack(push, 1)
struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];  // little-endian; 0xFFFFFF: see ExtendedSize
  UINT8 Type;     // EFI_SECTION_TYPE
};
struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];        // 0xFFFFFF
  UINT8 Type;
  UINT32 ExtendedSize;  // the whole section, this header included
};
#pragma pack(pop)

constexpr UINT32 EFI_SECTION_SIZE_EXTENDED = 0xFFFFFF;

static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4 && offsetof(EFI_COMMON_SECTION_HEADER, Type) == 3);
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8 && offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize) == 4);

// A section holding an executable image, in either form.
constexpr bool IsImageSection(EFI_SECTION_TYPE Type) { return Type == EFI_SECTION_PE32 || Type == EFI_SECTION_TE; }
