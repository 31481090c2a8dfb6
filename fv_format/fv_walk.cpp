/*
 * Validates a firmware volume's header, then steps through its files and through the sections of
 * one file, using offsets checked against the sizes passed in. FvNextFile repeats FvCheckHeader on
 * each call, so the only state between calls is the caller's cursor, which moves only when a file
 * is returned. The Offset and Size it reports delimit the bytes to hand to FvFindSection, whose
 * own offsets count from that file's start.
 */
#include "fv_format/fv_walk.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"

namespace emu {
namespace {

uint16_t Get16(const uint8_t* P) { return ReadLe16(P); }
uint32_t Get24(const uint8_t* P) { return uint32_t(ReadLe16(P)) | uint32_t(P[2]) << 16; }
uint32_t Get32(const uint8_t* P) { return ReadLe32(P); }

// Subtracting avoids wraparound: with Size 100 and Offset 90, a Length of 0xFFFFFFFF is compared
// with 10 and refused, whereas Offset + Length would wrap to 89.
constexpr bool Fits(uint32_t Size, uint32_t Offset, uint32_t Length) {
  return Offset <= Size && Length <= Size - Offset;
}

// A must be a power of two. A V above 2^32 - A wraps to 0, so the walks test for that before they
// step.
constexpr uint32_t Align(uint32_t V, uint32_t A) { return (V + A - 1) & ~(A - 1); }

bool SameGuid(const uint8_t* P, const EFI_GUID& G) { return IsGuid(P, WordsOf(G)); }

}  // namespace

uint32_t FvCheckHeader(const uint8_t* V, uint32_t Size, uint32_t* FirstFile) {
  if (Size < sizeof(FvHeader) + 8) return 0;
  if (!SameGuid(V + offsetof(FvHeader, FileSystemGuid), EFI_FIRMWARE_FILE_SYSTEM2_GUID)) return 0;
  if (Get32(V + offsetof(FvHeader, Signature)) != kFvSignature) return 0;
  if (V[offsetof(FvHeader, Revision)] != kFvRevision) return 0;
  // FvLength is 64-bit; a volume this walk can address fits in 32.
  if (Get32(V + offsetof(FvHeader, FvLength) + 4) != 0) return 0;
  const uint32_t Length = Get32(V + offsetof(FvHeader, FvLength));
  const uint32_t HeaderLength = Get16(V + offsetof(FvHeader, HeaderLength));
  if (Length > Size || HeaderLength < sizeof(FvHeader) + 8 || HeaderLength > Length || HeaderLength % 2) return 0;
  if (FvSum16(V, HeaderLength) != 0) return 0;
  uint32_t First = HeaderLength;
  if (const uint32_t Ext = Get16(V + offsetof(FvHeader, ExtHeaderOffset))) {
    if (!Fits(Length, Ext, 20)) return 0;
    const uint32_t ExtSize = Get32(V + Ext + 16);
    if (ExtSize < 20 || !Fits(Length, Ext, ExtSize)) return 0;
    // With an extended header present, files start behind it rather than at HeaderLength.
    First = Ext + ExtSize;
  }
  if (FirstFile) *FirstFile = Align(First, kFileAlignment);
  return Length;
}

bool FvNextFile(const uint8_t* V, uint32_t Length, uint32_t* Cursor, FvWalkFile* File, uint32_t* Malformed) {
  uint32_t Stop = 0;
  if (!Malformed) Malformed = &Stop;
  *Malformed = 0;
  uint32_t First = 0;
  // Length must equal FvLength exactly. Passing the size of a larger buffer ends the walk at once
  // with Malformed 0, so pass what FvCheckHeader returned.
  if (FvCheckHeader(V, Length, &First) != Length) return false;
  const bool Polarity = (Get32(V + offsetof(FvHeader, Attributes)) & kFvbErasePolarity) != 0;
  const uint8_t Erased = Polarity ? 0xFF : 0x00;
  uint32_t At = *Cursor ? *Cursor : First;
  while (At % kFileAlignment == 0 && Fits(Length, At, sizeof(FfsFileHeader))) {
    const uint8_t* H = V + At;
    bool Free = true;
    // Free space is recognized before any field is checked; otherwise erased bytes would be
    // reported as a malformed header.
    for (uint32_t I = 0; I < sizeof(FfsFileHeader) && Free; ++I) Free = H[I] == Erased;
    if (Free) return false;
    *Malformed = At;
    // Malformed already holds this offset, so each return from here on reports this header until
    // the checks have passed and it is cleared.
    const uint8_t Attributes = H[offsetof(FfsFileHeader, Attributes)];
    if (Attributes & kFfsAttribLargeFile) return false;
    const uint32_t Size = Get24(H + offsetof(FfsFileHeader, Size));
    if (Size < sizeof(FfsFileHeader) || !Fits(Length, At, Size)) return false;
    if (FfsHeaderSum(H) != 0) return false;
    const uint8_t Raw = H[offsetof(FfsFileHeader, State)];
    // With erase polarity 1 the state bits are stored inverted: a raw 0xF8 reads as 0x07.
    const uint8_t State = Polarity ? uint8_t(~Raw) : Raw;
    const bool Deleted = (State & (kFileDeleted | kFileHeaderInvalid)) != 0;
    if (!Deleted && !(State & kFileDataValid)) return false;
    *Malformed = 0;
    // At + Size <= Length; a file that ends in the last 8 bytes of the address space ends the walk too.
    const uint32_t Next = At + Size > 0xFFFFFFF8u ? Length : Align(At + Size, kFileAlignment);
    if (!Deleted && H[offsetof(FfsFileHeader, Type)] != kFileTypePad) {
      File->Offset = At;
      File->Size = Size;
      File->Type = H[offsetof(FfsFileHeader, Type)];
      File->Attributes = Attributes;
      *Cursor = Next;
      return true;
    }
    At = Next;
  }
  return false;
}

bool FvFindSection(const uint8_t* F, uint32_t FileSize, uint8_t Type, uint32_t Instance, FvWalkSection* Section) {
  uint32_t At = sizeof(FfsFileHeader);
  while (Fits(FileSize, At, sizeof(SectionHeader))) {
    uint32_t Size = Get24(F + At);
    uint32_t HeaderSize = sizeof(SectionHeader);
    // A 24-bit size of all ones means that the real size follows in the next 32 bits, which makes
    // the header 8 bytes long.
    if (Size == 0xFFFFFF) {
      if (!Fits(FileSize, At, 8)) return false;
      Size = Get32(F + At + 4);
      HeaderSize = 8;
    }
    if (Size < HeaderSize || !Fits(FileSize, At, Size)) return false;
    // Instance counts down only on sections of the wanted type, because the type is compared
    // first.
    if (F[At + 3] == Type && Instance-- == 0) {
      Section->Offset = At;
      Section->DataOffset = At + HeaderSize;
      Section->DataSize = Size - HeaderSize;
      Section->Type = Type;
      return true;
    }
    const uint32_t End = At + Size;  // <= FileSize
    // Rounding up past the top of the address space would wrap and restart the walk at the file's
    // beginning.
    if (End > 0xFFFFFFFCu) return false;
    At = Align(End, kSectionAlignment);
  }
  return false;
}

}  // namespace emu
