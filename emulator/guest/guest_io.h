// What the test guests share: COM1 output and their PPI's GUID.
#pragma once

#include "pi/pei_services.h"

// Served by guest_hello: {Add(a, b) -> a + b, Depth(n) -> recursion n deep}.
inline constexpr EFI_GUID GUEST_HELLO_PPI_GUID = {
    0x7D1A2B3C, 0x4E5F, 0x4A6B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};

// Served by guest_standalone: calls that show the calling convention, the
// same in either width: Sum6(a, ..., f) -> a + ... + f (the last two on the
// stack in both: above the return address on IA-32, above the 32-byte shadow
// area on X64), Widen(a, b) -> a + b, of b's own 8 bits only.
inline constexpr EFI_GUID GUEST_STANDALONE_PPI_GUID = {
    0x3C6E1F52, 0x9A07, 0x4B8D, {0xA4, 0x15, 0x6F, 0x2C, 0x80, 0xD9, 0x3E, 0x71}};
typedef UINT32(EFIAPI* GUEST_SUM6)(UINT32 A, UINT32 B, UINT32 C, UINT32 D, UINT32 E, UINT32 F);
typedef UINT64(EFIAPI* GUEST_WIDEN)(UINT64 A, UINT8 B);
struct GUEST_STANDALONE_PPI {
  GUEST_SUM6 Sum6;
  GUEST_WIDEN Widen;
};

typedef UINT32(EFIAPI* GUEST_ADD)(UINT32 A, UINT32 B);
typedef UINT32(EFIAPI* GUEST_DEPTH)(UINT32 N);
struct GUEST_HELLO_PPI {
  GUEST_ADD Add;
  GUEST_DEPTH Depth;
};

inline void GuestPutChar(char C) {
  asm volatile("outb %%al, %%dx" : : "a"(C), "d"(UINT16(0x3F8)));
}

inline void GuestPuts(const char* S) {
  while (*S) GuestPutChar(*S++);
}
