// Byte copy, zero fill and GUID copy (the comparison is guid_words.h's). No state; safe on any alignment.
#pragma once

#include "pi/guid.h"

// Overlap-safe copy: forward in 32-bit words then bytes, unless the
// destination starts inside the source, then backward byte by byte.
VOID* CopyBytes(VOID* Destination, const VOID* Source, UINT32 Length);

// CopyBytes's forward copy (a destination that does not start inside the
// source): the words of Length / 4, then the remaining bytes. The portable
// form, which host builds run, and the one scheduled by hand for IA-32
// (copy_forward_ia32.S, two string moves), which the target images run.
VOID CopyForwardPortable(VOID* Destination, const VOID* Source, UINT32 Length);
extern "C" VOID EFIAPI CopyForwardIa32(VOID* Destination, const VOID* Source, UINT32 Length);

// Zero fill: 32-bit words then the remaining bytes.
VOID* ZeroBytes(VOID* Buffer, UINT32 Length);

// Copies the four 32-bit words of a GUID, at offsets 0, 4, 8, 12.
EFI_GUID* GuidCopy(VOID* Destination, const VOID* Source);
