// The compiler may emit calls to these four for aggregate copies and fills,
// even in freestanding code. Target build only: the host has its own.
//
// This file is compiled outside link-time optimisation (so an image links it
// only when its code calls one of the four) and without debug information
// (the shipped image carries none). The calls appear only when the optimised
// code is generated, after the optimiser has dropped every function nothing
// called yet, so these four must not call into the optimised objects: each is
// a plain byte loop of its own.
#include "pi/base.h"

#include "pei_support/freestanding_guard.h"

extern "C" {
void* memmove(void* Destination, const void* Source, size_t Length) {
  UINT8* D = static_cast<UINT8*>(Destination);
  const UINT8* S = static_cast<const UINT8*>(Source);
  if (D < S || D >= S + Length) {
    for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  } else {
    for (size_t I = Length; I-- > 0;) D[I] = S[I];
  }
  return Destination;
}
void* memcpy(void* Destination, const void* Source, size_t Length) {
  return memmove(Destination, Source, Length);
}
void* memset(void* Buffer, int Value, size_t Length) {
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
