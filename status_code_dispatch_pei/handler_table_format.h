// What a handler-table HOB is: its name and how many handler slots a table
// holds. The layout that uses them is in handler_table.h. This header
// includes only pi/, so that host code (the image and load tests) takes the
// constants the module is built with. The name's words and the slot count
// are also given as numbers, for the hand-scheduled report
// (dispatch_report_ia32.S); handler_table.h checks them against the GUID.
#pragma once

// The name's four little-endian words, at its offsets 0, 4, 8 and 12.
#define RSC_HANDLER_TABLE_NAME_WORD0 0xE701458C
#define RSC_HANDLER_TABLE_NAME_WORD1 0x4CA54900
#define RSC_HANDLER_TABLE_NAME_WORD2 0x373D72B7
#define RSC_HANDLER_TABLE_NAME_WORD3 0x27799F94
#define RSC_HANDLERS_PER_TABLE 64

#if !defined(__ASSEMBLER__)
#include "pi/guid.h"

inline constexpr EFI_GUID RSC_HANDLER_TABLE_HOB_GUID = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

constexpr UINT32 HANDLERS_PER_TABLE = RSC_HANDLERS_PER_TABLE;

// The table HOB's layout for an address width (4 bytes on IA-32, 8 on X64),
// for host code that reads the tables of either width's image: EntryCount a
// UINT32 right behind the 24 bytes of header and name, the slots from the
// next multiple of the width on. handler_table.h checks them against the
// structure the module is built with.
constexpr UINT32 RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET = 24;
constexpr UINT32 RscHandlerSlotsOffset(UINT32 AddressBytes) { return 24 + AddressBytes; }
constexpr UINT32 RscHandlerTableHobLength(UINT32 AddressBytes) {
  return RscHandlerSlotsOffset(AddressBytes) + AddressBytes * HANDLERS_PER_TABLE;
}
static_assert(RscHandlerTableHobLength(4) == 284 && RscHandlerTableHobLength(8) == 544);
#endif
