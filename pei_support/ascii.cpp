#include "pei_support/ascii.h"

#include "pei_support/freestanding_guard.h"

BOOLEAN RangesOverlap(const VOID* Destination, UINT32 DestinationSize, const VOID* Source, UINT32 SourceSize) {
  const UINTN D = UINTN(Destination);
  const UINTN S = UINTN(Source);
  // Distances instead of end addresses, so nothing wraps at the top of memory.
  if (S <= D && D - S < SourceSize) return TRUE;
  if (D <= S && S - D < DestinationSize) return TRUE;
  return FALSE;
}

UINT32 AsciiLengthBounded(const CHAR8* Text, UINT32 ScanLimit) {
  UINT32 Length = 0;
  if (Text != nullptr) {
    while (Length < ScanLimit && Text[Length] != 0) ++Length;
  }
  return Length;
}

// Checks nothing itself: callers must guarantee Length + 1 writable bytes and no overlap.
static VOID CopyText(CHAR8* Destination, const CHAR8* Source, UINT32 Length) {
  for (UINT32 I = 0; I < Length; ++I) Destination[I] = Source[I];
  Destination[Length] = 0;
}

EFI_STATUS AsciiAppendBounded(CHAR8* Destination, UINT32 DestMax, const CHAR8* Source) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  if (DestMax > ASCII_BUFFER_LIMIT || DestMax == 0) return EFI_INVALID_PARAMETER;
  const UINT32 DestLength = AsciiLengthBounded(Destination, DestMax);
  if (DestLength == DestMax) return EFI_BAD_BUFFER_SIZE;
  const UINT32 Room = DestMax - DestLength;
  const UINT32 SourceLength = AsciiLengthBounded(Source, Room);
  // Room includes the terminator: DestMax 8 holding "abc" leaves 5, so four characters fit and a
  // fifth is refused.
  if (SourceLength >= Room) return EFI_BUFFER_TOO_SMALL;
  if (RangesOverlap(Destination, DestMax, Source, SourceLength + 1)) return EFI_ACCESS_DENIED;
  CopyText(Destination + DestLength, Source, SourceLength);
  return EFI_SUCCESS;
}

EFI_STATUS AsciiCopyBounded(CHAR8* Destination, UINT32 DestMax, const CHAR8* Source, UINT32 Limit) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  // The cut text and its terminator must fit: Limit + 1 <= DestMax.
  if (DestMax == 0 || Limit >= DestMax) return EFI_INVALID_PARAMETER;
  const UINT32 Length = AsciiLengthBounded(Source, Limit);
  // Even for a cut source the tested range is Length + 1 bytes: "abcdef" with Limit 3 tests four.
  if (RangesOverlap(Destination, DestMax, Source, Length + 1)) return EFI_ACCESS_DENIED;
  CopyText(Destination, Source, Length);
  return EFI_SUCCESS;
}
