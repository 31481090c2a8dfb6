// Little-endian access to fields at any address. The database image and the
// debug records promise no alignment, so every multi-byte field goes through
// these helpers. At run time each is one unaligned load or store (the
// target and every host are little-endian); the byte form serves constant
// evaluation, where the compile-time checks below run.
#pragma once

#include "pi/base.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the single-access forms assume a little-endian CPU");

constexpr UINT16 ReadLe16(const UINT8* P) {
  if (__builtin_is_constant_evaluated()) return UINT16(P[0] | P[1] << 8);
  UINT16 V;
  __builtin_memcpy(&V, P, sizeof V);
  return V;
}

constexpr UINT32 ReadLe32(const UINT8* P) {
  if (__builtin_is_constant_evaluated())
    return UINT32(P[0]) | UINT32(P[1]) << 8 | UINT32(P[2]) << 16 | UINT32(P[3]) << 24;
  UINT32 V;
  __builtin_memcpy(&V, P, sizeof V);
  return V;
}

// A UINTN field, an address or a size of the build's own width: 4 bytes on
// IA-32, 8 on X64 (a handler slot, a debug record's address fields, the
// services pointer below the IDT).
inline UINTN ReadLeUintn(const UINT8* P) {
  UINTN V;
  __builtin_memcpy(&V, P, sizeof V);
  return V;
}
inline void WriteLeUintn(UINT8* P, UINTN V) { __builtin_memcpy(P, &V, sizeof V); }

// The 24-bit sizes of firmware files and sections.
constexpr UINT32 ReadLe24(const UINT8* P) { return UINT32(ReadLe16(P)) | UINT32(P[2]) << 16; }

// Low 32 bits at P, high 32 bits at P + 4.
constexpr UINT64 ReadLe64(const UINT8* P) { return UINT64(ReadLe32(P)) | UINT64(ReadLe32(P + 4)) << 32; }

constexpr void WriteLe16(UINT8* P, UINT16 V) {
  if (!__builtin_is_constant_evaluated()) return void(__builtin_memcpy(P, &V, sizeof V));
  P[0] = UINT8(V);
  P[1] = UINT8(V >> 8);
}

constexpr void WriteLe32(UINT8* P, UINT32 V) {
  if (!__builtin_is_constant_evaluated()) return void(__builtin_memcpy(P, &V, sizeof V));
  P[0] = UINT8(V);
  P[1] = UINT8(V >> 8);
  P[2] = UINT8(V >> 16);
  P[3] = UINT8(V >> 24);
}

constexpr void WriteLe64(UINT8* P, UINT64 V) {
  WriteLe32(P, UINT32(V));
  WriteLe32(P + 4, UINT32(V >> 32));
}

constexpr void WriteLe24(UINT8* P, UINT32 V) {
  WriteLe16(P, UINT16(V));
  P[2] = UINT8(V >> 16);
}

// Whether Length bytes at Offset lie inside a buffer of Size bytes. Written
// so that it cannot overflow: the room left is compared, never a sum.
constexpr bool FitsIn(UINT64 Size, UINT64 Offset, UINT64 Length) { return Offset <= Size && Length <= Size - Offset; }

// Byte views of an address, for the readers above.
inline const UINT8* BytesAt(const VOID* P) { return static_cast<const UINT8*>(P); }
inline UINT8* BytesAt(VOID* P) { return static_cast<UINT8*>(P); }

namespace unaligned_checks {
constexpr UINT8 kLe[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
static_assert(ReadLe16(kLe) == 0x2211);
static_assert(ReadLe32(kLe) == 0x44332211);
static_assert(ReadLe64(kLe) == 0x8877665544332211ull);
static_assert(ReadLe24(kLe) == 0x332211);
static_assert(FitsIn(8, 4, 4) && !FitsIn(8, 5, 4) && !FitsIn(8, 9, 0) && !FitsIn(8, 1, ~0ull));
constexpr UINT32 RoundTrip32(UINT32 V) {
  UINT8 B[4] = {};
  WriteLe32(B, V);
  return ReadLe32(B);
}
static_assert(RoundTrip32(0xA1B2C3D4) == 0xA1B2C3D4);
constexpr UINT64 RoundTrip64(UINT64 V) {
  UINT8 B[8] = {};
  WriteLe64(B, V);
  return ReadLe64(B);
}
static_assert(RoundTrip64(0x0102030405060708ull) == 0x0102030405060708ull);
}  // namespace unaligned_checks
