// The demo's debug macro: DEBUG((Level, Format, ...)) sends a pointer-style
// debug record (addresses of the format text and of the argument list as it
// lies on the stack) through the foundation's ReportStatusCode, which hands
// it to the progress-code PPI and so, converted, to the console.
#pragma once

#include "pi/base.h"

constexpr UINT32 DEBUG_INFO = 0x00000040;
constexpr UINT32 DEBUG_ERROR = 0x80000000;

void DebugPrint(UINT32 ErrorLevel, const CHAR8* Format, ...);

#define DEBUG(Arguments) DebugPrint Arguments
