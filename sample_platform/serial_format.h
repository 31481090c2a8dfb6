// Formatting of debug records for COM1, freestanding: the format text of a
// self-contained debug record with the arguments packed in its argument
// area. Arguments are taken exactly as the record's producer packed them:
// 8 bytes for d u x X p with the long flag; otherwise a slot of the width's
// UINTN (4 bytes on IA-32, 8 on X64, a 32-bit value in its low half) for
// every argument, a c g p r s S t and each '*' included. %r prints a status
// by its name (EFI_NOT_FOUND), the same at both widths.
#pragma once

#include "pi/base.h"

// Writes one character; the console sends it to the UART.
typedef void (*SERIAL_PUT)(char C);

// Prints Format with arguments from [Args, ArgsEnd); an argument beyond
// ArgsEnd prints as '?'. Returns the last character written (0 if none).
char SerialFormat(SERIAL_PUT Put, const CHAR8* Format, const UINT8* Args, const UINT8* ArgsEnd);
