// Status-code data header and the debug-record GUIDs.
#pragma once

#include "pi/guid.h"

// Common header of every status-code data record.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;  // data bytes that follow the header
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(offsetof(EFI_STATUS_CODE_DATA, Size) == 2 && offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

// Self-contained debug record (format text and argument values inline).
inline constexpr EFI_GUID EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID = {
    0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

// Debug record that carries the addresses of its format text and argument list.
inline constexpr EFI_GUID DEBUG_POINTER_DATA_GUID = {
    0x4210019B, 0x9F17, 0x468C, {0xBF, 0xE3, 0x53, 0x04, 0x73, 0xEE, 0xE4, 0x3C}};

// Status-code types (low byte) used by reporters.
constexpr UINT32 EFI_PROGRESS_CODE = 0x00000001;
constexpr UINT32 EFI_ERROR_CODE = 0x00000002;
constexpr UINT32 EFI_DEBUG_CODE = 0x00000003;
