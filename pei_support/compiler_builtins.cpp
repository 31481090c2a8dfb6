// The compiler may emit calls to these four for aggregate copies and fills,
// even in freestanding code. Target build only: the host has its own.
#include "pei_support/memory.h"

#include "pei_support/freestanding_guard.h"

extern "C" {
void* memcpy(void* Destination, const void* Source, size_t Length) {
  return CopyBytes(Destination, Source, UINT32(Length));
}
void* memmove(void* Destination, const void* Source, size_t Length) {
  return CopyBytes(Destination, Source, UINT32(Length));
}
void* memset(void* Buffer, int Value, size_t Length) {
  if (Value == 0) return ZeroBytes(Buffer, UINT32(Length));
  UINT8* B = static_cast<UINT8*>(Buffer);
  for (size_t I = 0; I < Length; ++I) B[I] = UINT8(Value);
  return Buffer;
}
int memcmp(const void* A, const void* B, size_t Length) {
  const UINT8* X = static_cast<const UINT8*>(A);
  const UINT8* Y = static_cast<const UINT8*>(B);
  for (size_t I = 0; I < Length; ++I) {
    if (X[I] != Y[I]) return X[I] < Y[I] ? -1 : 1;
  }
  return 0;
}
}
