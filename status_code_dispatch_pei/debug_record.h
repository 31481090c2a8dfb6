// The two debug-message records. A reporter may send a DEBUG_POINTER_RECORD,
// which holds only the addresses of its format text and argument list; the
// handlers receive instead a self-contained DEBUG_INLINE_RECORD with the
// argument values and a copy of the text, built in a buffer of
// DEBUG_RECORD_BUFFER_SIZE bytes on the reporting call's stack.
//
// Incoming records promise no alignment: their fields are read through
// unaligned.h at the offsets below.
#pragma once

#include "pi/status_code.h"
#include "pi/status.h"

// The three address fields are UINTN wide: 4 bytes on IA-32, 8 on X64 (from
// offset 24, behind 4 bytes of padding).
struct DEBUG_POINTER_RECORD {
  EFI_STATUS_CODE_DATA Header;  // Type is DEBUG_POINTER_DATA_GUID; HeaderSize is not read
  UINT32 ErrorLevel;            // debug level, copied unchanged
  UINTN Format;                 // address of the NUL-terminated ASCII format text
  UINTN VaArgs;                 // address of the argument list (DEBUG_ARGUMENT_SLOT)
  UINTN BaseArgs;               // present when Header.Size >= DEBUG_POINTER_BASE_ARGS_SIZE: second list, or 0
};

// Header.Size from which BaseArgs is part of the record: 16 on IA-32, 28 on X64.
constexpr UINT16 DEBUG_POINTER_BASE_ARGS_SIZE =
    offsetof(DEBUG_POINTER_RECORD, BaseArgs) + sizeof(UINTN) - sizeof(EFI_STATUS_CODE_DATA);

// The pointer-style record for an address width (4 bytes on IA-32, 8 on
// X64), for host code that builds the records of either width's image:
// ErrorLevel at 20, then Format, VaArgs and BaseArgs of the width each,
// naturally aligned; checked below against the structure the module is
// built with.
constexpr UINT32 DEBUG_POINTER_ERROR_LEVEL_OFFSET = 20;
constexpr UINT32 DebugPointerFormatOffset(UINT32) { return 24; }
constexpr UINT32 DebugPointerVaArgsOffset(UINT32 AddressBytes) { return 24 + AddressBytes; }
constexpr UINT32 DebugPointerBaseArgsOffset(UINT32 AddressBytes) { return 24 + 2 * AddressBytes; }
constexpr UINT16 DebugPointerBaseArgsSize(UINT32 AddressBytes) {
  return UINT16(DebugPointerBaseArgsOffset(AddressBytes) + AddressBytes - 20);
}
static_assert(offsetof(DEBUG_POINTER_RECORD, ErrorLevel) == DEBUG_POINTER_ERROR_LEVEL_OFFSET);
static_assert(offsetof(DEBUG_POINTER_RECORD, Format) == DebugPointerFormatOffset(sizeof(UINTN)));
static_assert(offsetof(DEBUG_POINTER_RECORD, VaArgs) == DebugPointerVaArgsOffset(sizeof(UINTN)));
static_assert(offsetof(DEBUG_POINTER_RECORD, BaseArgs) == DebugPointerBaseArgsOffset(sizeof(UINTN)));
static_assert(DEBUG_POINTER_BASE_ARGS_SIZE == DebugPointerBaseArgsSize(sizeof(UINTN)));
static_assert(DebugPointerBaseArgsSize(4) == 16 && DebugPointerBaseArgsSize(8) == 28);

// The argument lists hold the arguments as the caller's convention passes
// them: on IA-32 as they lie on the stack, 4 bytes for each 32-bit argument
// and 8 (low half first) for each 64-bit one; on X64 every argument in an
// 8-byte slot, a 32-bit one in its low half. The argument area packs them as
// the list holds them: each takes at least this many bytes.
constexpr UINT32 DEBUG_ARGUMENT_SLOT = sizeof(UINTN);

static_assert(offsetof(DEBUG_POINTER_RECORD, ErrorLevel) == 20);
#if PI_IA32_LAYOUT
static_assert(offsetof(DEBUG_POINTER_RECORD, Format) == 24);
static_assert(offsetof(DEBUG_POINTER_RECORD, VaArgs) == 28);
static_assert(offsetof(DEBUG_POINTER_RECORD, BaseArgs) == 32);
static_assert(sizeof(DEBUG_POINTER_RECORD) == 36 && DEBUG_POINTER_BASE_ARGS_SIZE == 16);
#else
static_assert(offsetof(DEBUG_POINTER_RECORD, Format) == 24);
static_assert(offsetof(DEBUG_POINTER_RECORD, VaArgs) == 32);
static_assert(offsetof(DEBUG_POINTER_RECORD, BaseArgs) == 40);
static_assert(sizeof(DEBUG_POINTER_RECORD) == 48 && DEBUG_POINTER_BASE_ARGS_SIZE == 28);
#endif

constexpr UINT32 DEBUG_RECORD_BUFFER_SIZE = 280;
constexpr UINT32 DEBUG_ARGUMENT_AREA_SIZE = 96;
// Longest format text kept; a longer one is cut.
constexpr UINT32 DEBUG_TEXT_MAX = 155;

struct DEBUG_INLINE_RECORD {
  EFI_STATUS_CODE_DATA Header;  // HeaderSize 20; Size 101 + text length; EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID
  UINT32 ErrorLevel;            // from the incoming record
  UINT8 ArgumentArea[DEBUG_ARGUMENT_AREA_SIZE];  // consumed arguments, packed; the rest is not written
  CHAR8 FormatText[DEBUG_TEXT_MAX + 1];          // the kept text and its terminator
};

static_assert(offsetof(DEBUG_INLINE_RECORD, ErrorLevel) == 20);
static_assert(offsetof(DEBUG_INLINE_RECORD, ArgumentArea) == 24);
static_assert(offsetof(DEBUG_INLINE_RECORD, FormatText) == 120);
static_assert(sizeof(DEBUG_INLINE_RECORD) <= DEBUG_RECORD_BUFFER_SIZE);
// Size counts ErrorLevel, the argument area, the text and its terminator.
constexpr UINT16 DEBUG_INLINE_FIXED_SIZE = 4 + DEBUG_ARGUMENT_AREA_SIZE + 1;
static_assert(DEBUG_INLINE_FIXED_SIZE == 101 && DEBUG_INLINE_FIXED_SIZE + DEBUG_TEXT_MAX == 256);

// Builds in Buffer (DEBUG_RECORD_BUFFER_SIZE bytes, any alignment) the inline
// record for the pointer-style Record. EFI_SUCCESS with *Converted set to
// Buffer, or EFI_INVALID_PARAMETER, *Converted untouched, when the format's
// arguments exceed the argument area (more than 24 32-bit arguments on
// IA-32; more than 12 arguments of any width on X64). A format address that is null, or a
// text that overlaps Buffer, is taken as an empty text. Reads only the chosen
// argument list, and only as far as the format consumes it.
EFI_STATUS InlineDebugArgs(const VOID* Record, VOID* Buffer, const EFI_STATUS_CODE_DATA** Converted);
