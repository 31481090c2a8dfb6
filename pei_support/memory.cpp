#include "pei_support/memory.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

VOID CopyForwardPortable(VOID* Destination, const VOID* Source, UINT32 Length) {
  UINT8* D = BytesAt(Destination);
  const UINT8* S = BytesAt(Source);
  UINT32 I = 0;
  for (; I + 4 <= Length; I += 4) WriteLe32(D + I, ReadLe32(S + I));
  for (; I < Length; ++I) D[I] = S[I];
}

VOID* CopyBytes(VOID* Destination, const VOID* Source, UINT32 Length) {
  UINT8* D = BytesAt(Destination);
  const UINT8* S = BytesAt(Source);
  if (Length == 0 || D == S) return Destination;
  const UINTN DA = UINTN(D);
  const UINTN SA = UINTN(S);
  if (SA >= DA || SA + Length - 1 < DA) {
    // Forward: each word is read before any earlier store can reach it.
#if defined(PEI_TARGET_BUILD) && defined(__i386__)
    CopyForwardIa32(D, S, Length);
#else
    CopyForwardPortable(D, S, Length);
#endif
    return Destination;
  }
  // The destination starts inside the source: copy from the top down.
  for (UINT32 I = Length; I-- > 0;) D[I] = S[I];
  return Destination;
}

VOID* ZeroBytes(VOID* Buffer, UINT32 Length) {
  UINT8* B = BytesAt(Buffer);
  for (; Length >= 4; Length -= 4, B += 4) WriteLe32(B, 0);
  for (; Length != 0; --Length, ++B) *B = 0;
  return Buffer;
}

EFI_GUID* GuidCopy(VOID* Destination, const VOID* Source) {
  UINT8* D = BytesAt(Destination);
  const UINT8* S = BytesAt(Source);
  // Each word is stored before the next is loaded, so Destination must not begin inside Source's
  // 16 bytes except at their start.
  WriteLe32(D + 0, ReadLe32(S + 0));
  WriteLe32(D + 4, ReadLe32(S + 4));
  WriteLe32(D + 8, ReadLe32(S + 8));
  WriteLe32(D + 12, ReadLe32(S + 12));
  return static_cast<EFI_GUID*>(Destination);
}
