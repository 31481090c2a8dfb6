// What a handler-table HOB is: its name and how many handler slots a table
// holds. The layout that uses them is in handler_table.h; this header
// includes only pi/, so that host code (the image and load tests) takes the
// same constants the module is built with.
#pragma once

#include "pi/guid.h"

inline constexpr EFI_GUID RSC_HANDLER_TABLE_HOB_GUID = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

constexpr UINT32 HANDLERS_PER_TABLE = 64;
