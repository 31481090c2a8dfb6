// What the foundation's probe PEIMs print with: hexadecimal numbers, and
// statuses as the same text at either width (the error bit, bit 31 on IA-32
// and bit 63 on X64, shown as 0x80000000), so that a probe's lines compare
// between the IA-32 and the X64 ROM and with the emulator's; and the PPI a
// probe installs when it is done, so the log shows where it finished (its
// descriptor is also what gives an X64 probe, whose code addresses
// everything relative to RIP, the base relocation every image must carry).
#pragma once

#include "emulator/guest/guest_io.h"

inline void ProbePutHex(UINT64 V, int Digits) {
  for (int Shift = 4 * (Digits - 1); Shift >= 0; Shift -= 4) GuestPutChar("0123456789abcdef"[(V >> Shift) & 0xF]);
}

// The status as IA-32 holds it.
inline UINT32 StatusWord(EFI_STATUS S) {
  return UINT32(S & 0x7FFFFFFF) | (EFI_ERROR(S) ? 0x80000000u : 0u);
}

inline void ProbePutStatus(const char* What, EFI_STATUS S) {
  GuestPuts(What);
  GuestPuts(" = 0x");
  ProbePutHex(StatusWord(S), 8);
  GuestPutChar('\n');
}

inline constexpr EFI_GUID PROBE_DONE_PPI_GUID = {
    0x2E7B4C19, 0x83A5, 0x4D62, {0x9F, 0x10, 0x4B, 0xC8, 0x37, 0xE5, 0x6A, 0xD2}};
inline constexpr EFI_PEI_PPI_DESCRIPTOR kProbeDone = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PROBE_DONE_PPI_GUID, nullptr};
