// Bounded operations on NUL-terminated ASCII texts in caller buffers. None
// reads or writes beyond the sizes passed; every refusal leaves the
// destination untouched. Sizes and lengths are unsigned 32-bit; addresses
// are compared at their full width.
#pragma once

#include "pi/status.h"

// Largest DestMax that AsciiAppendBounded accepts.
constexpr UINT32 ASCII_BUFFER_LIMIT = 1000000;

// True when [D, D + DS) and [S, S + SS) share at least one byte: when either
// range's first byte lies inside the other (so an empty range inside the
// other counts as overlapping too; no caller passes one).
BOOLEAN RangesOverlap(const VOID* Destination, UINT32 DestinationSize, const VOID* Source, UINT32 SourceSize);

// Length of Text, or ScanLimit when no terminator lies in its first ScanLimit
// bytes. Null text: 0. Reads no byte at index ScanLimit or beyond.
UINT32 AsciiLengthBounded(const CHAR8* Text, UINT32 ScanLimit);

// Appends Source to the text in Destination. Refusals, in test order:
// EFI_INVALID_PARAMETER (null destination, null source, DestMax 0 or above
// ASCII_BUFFER_LIMIT), EFI_BAD_BUFFER_SIZE (destination not terminated),
// EFI_BUFFER_TOO_SMALL (no room), EFI_ACCESS_DENIED (source overlaps the
// whole destination buffer).
EFI_STATUS AsciiAppendBounded(CHAR8* Destination, UINT32 DestMax, const CHAR8* Source);

// Copies at most Limit characters of Source and a terminator. Refusals:
// EFI_INVALID_PARAMETER (null destination or source, DestMax 0, Limit not
// below DestMax), EFI_ACCESS_DENIED (overlap). A longer source is cut.
EFI_STATUS AsciiCopyBounded(CHAR8* Destination, UINT32 DestMax, const CHAR8* Source, UINT32 Limit);
