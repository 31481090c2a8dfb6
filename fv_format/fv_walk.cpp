#include "fv_format/fv_walk.h"

#include "pei_support/guid_words.h"
#include "pei_support/unaligned.h"

namespace emu {
namespace {

// A must be a power of two. A V above 2^32 - A wraps to 0, so the walks test for that before they
// step.
constexpr uint32_t Align(uint32_t V, uint32_t A) { return (V + A - 1) & ~(A - 1); }

bool SameGuid(const uint8_t* P, const EFI_GUID& G) { return IsGuid(P, WordsOf(G)); }

bool Refuse(FV_FAULT* Fault, uint8_t Kind, uint32_t Offset, uint32_t Value) {
  if (Fault) *Fault = {Kind, Offset, Value};
  return false;
}

// The block map: entries until {0, 0}, inside the header, covering Length.
bool CheckBlockMap(const uint8_t* V, uint32_t HeaderLength, uint32_t Length, FV_FAULT* Fault) {
  uint64_t Covered = 0;
  for (uint32_t At = sizeof(FvHeader);; At += 8) {
    if (!FitsIn(HeaderLength, At, 8)) return Refuse(Fault, FV_FAULT_BLOCK_MAP_TERMINATOR, At, 0);
    const uint32_t Count = ReadLe32(V + At), Bytes = ReadLe32(V + At + 4);
    if (Count == 0 && Bytes == 0) break;
    if (Count == 0 || Bytes == 0) return Refuse(Fault, FV_FAULT_BLOCK_MAP_ENTRY, At, 0);
    Covered += uint64_t(Count) * Bytes;
  }
  if (Covered != Length) return Refuse(Fault, FV_FAULT_BLOCK_MAP_COVERAGE, sizeof(FvHeader), uint32_t(Covered));
  return true;
}

// The contents of the sound file header at At: its checksum, then, for a
// file with sections, every section header.
FV_FAULT CheckContents(const uint8_t* V, uint32_t At, uint32_t Size) {
  const uint8_t* H = V + At;
  const uint8_t Checksum = H[offsetof(FfsFileHeader, FileChecksum)];
  const uint32_t ChecksumAt = At + offsetof(FfsFileHeader, FileChecksum);
  if (H[offsetof(FfsFileHeader, Attributes)] & kFfsAttribChecksum) {
    const uint8_t Sum = uint8_t(FvSum8(H + sizeof(FfsFileHeader), Size - sizeof(FfsFileHeader)) + Checksum);
    if (Sum != 0) return {FV_FAULT_FILE_DATA_CHECKSUM, ChecksumAt, Sum};
  } else if (Checksum != kFfsFixedChecksum) {
    return {FV_FAULT_FILE_FIXED_CHECKSUM, ChecksumAt, Checksum};
  }
  const uint8_t Type = H[offsetof(FfsFileHeader, Type)];
  if (Type == kFileTypeRaw || Type == kFileTypePad) return {};
  FV_FAULT Fault;
  FvWalkSection S;
  for (uint32_t Cursor = 0; FvNextSection(H, Size, &Cursor, &S, &Fault);) {
  }
  if (Fault.Kind != FV_FAULT_NONE) Fault.Offset += At;
  return Fault;
}

}  // namespace

uint32_t FvCheckHeader(const uint8_t* V, uint32_t Size, uint32_t* FirstFile, FV_FAULT* Fault) {
  if (Size < sizeof(FvHeader) + 8) return Refuse(Fault, FV_FAULT_TOO_SHORT, 0, Size);
  if (ReadLe32(V + offsetof(FvHeader, Signature)) != kFvSignature)
    return Refuse(Fault, FV_FAULT_NO_SIGNATURE, offsetof(FvHeader, Signature), 0);
  if (!SameGuid(V + offsetof(FvHeader, FileSystemGuid), EFI_FIRMWARE_FILE_SYSTEM2_GUID))
    return Refuse(Fault, FV_FAULT_NOT_FFS2, offsetof(FvHeader, FileSystemGuid), 0);
  if (V[offsetof(FvHeader, Revision)] != kFvRevision)
    return Refuse(Fault, FV_FAULT_REVISION, offsetof(FvHeader, Revision), V[offsetof(FvHeader, Revision)]);
  // FvLength is 64-bit; a volume this walk can address fits in 32.
  const uint32_t Length = ReadLe32(V + offsetof(FvHeader, FvLength));
  if (ReadLe32(V + offsetof(FvHeader, FvLength) + 4) != 0 || Length > Size)
    return Refuse(Fault, FV_FAULT_LENGTH, offsetof(FvHeader, FvLength), Length);
  const uint32_t HeaderLength = ReadLe16(V + offsetof(FvHeader, HeaderLength));
  if (HeaderLength < sizeof(FvHeader) + 8 || HeaderLength > Length || HeaderLength % 2)
    return Refuse(Fault, FV_FAULT_HEADER_LENGTH, offsetof(FvHeader, HeaderLength), HeaderLength);
  if (const uint16_t Sum = FvSum16(V, HeaderLength); Sum != 0)
    return Refuse(Fault, FV_FAULT_HEADER_CHECKSUM, offsetof(FvHeader, Checksum), Sum);
  if (!CheckBlockMap(V, HeaderLength, Length, Fault)) return 0;
  uint32_t First = HeaderLength;
  if (const uint32_t Ext = ReadLe16(V + offsetof(FvHeader, ExtHeaderOffset))) {
    if (!FitsIn(Length, Ext, 20)) return Refuse(Fault, FV_FAULT_EXT_HEADER, offsetof(FvHeader, ExtHeaderOffset), Ext);
    const uint32_t ExtSize = ReadLe32(V + Ext + 16);
    if (ExtSize < 20 || !FitsIn(Length, Ext, ExtSize)) return Refuse(Fault, FV_FAULT_EXT_HEADER, Ext + 16, ExtSize);
    First = Ext + ExtSize;
  }
  if (FirstFile) *FirstFile = Align(First, kFileAlignment);
  if (Fault) *Fault = {};
  return Length;
}

bool FvNextAnyFile(const uint8_t* V, uint32_t Length, uint32_t* Cursor, FvWalkFile* File, FV_FAULT* Fault) {
  if (Fault) *Fault = {};
  uint32_t First = 0;
  if (FvCheckHeader(V, Length, &First, Fault) != Length) return false;
  const bool Polarity = (ReadLe32(V + offsetof(FvHeader, Attributes)) & kFvbErasePolarity) != 0;
  const uint8_t Erased = Polarity ? 0xFF : 0x00;
  const uint32_t At = *Cursor ? *Cursor : First;
  if (At % kFileAlignment != 0 || !FitsIn(Length, At, sizeof(FfsFileHeader))) return false;
  const uint8_t* H = V + At;
  bool Free = true;
  for (uint32_t I = 0; I < sizeof(FfsFileHeader) && Free; ++I) Free = H[I] == Erased;
  if (Free) {
    for (uint32_t I = At; I < Length; ++I)
      if (V[I] != Erased) return Refuse(Fault, FV_FAULT_FREE_SPACE_DATA, I, V[I]);
    return false;
  }
  // From here on a refusal is about the header at At: the cursor is left on it.
  *Cursor = At;
  const uint8_t Attributes = H[offsetof(FfsFileHeader, Attributes)];
  if (Attributes & kFfsAttribLargeFile) return Refuse(Fault, FV_FAULT_FILE_LARGE, At + offsetof(FfsFileHeader, Attributes), Attributes);
  const uint32_t SizeAt = At + offsetof(FfsFileHeader, Size);
  const uint32_t Size = ReadLe24(H + offsetof(FfsFileHeader, Size));
  if (Size < sizeof(FfsFileHeader)) return Refuse(Fault, FV_FAULT_FILE_SIZE, SizeAt, Size);
  if (!FitsIn(Length, At, Size)) return Refuse(Fault, FV_FAULT_FILE_PAST_END, SizeAt, Size);
  if (const uint8_t Sum = FfsHeaderSum(H); Sum != 0)
    return Refuse(Fault, FV_FAULT_FILE_HEADER_CHECKSUM, At + offsetof(FfsFileHeader, HeaderChecksum), Sum);
  const uint8_t Raw = H[offsetof(FfsFileHeader, State)];
  const uint8_t State = Polarity ? uint8_t(~Raw) : Raw;
  const bool Deleted = (State & (kFileDeleted | kFileHeaderInvalid)) != 0;
  if (!Deleted && !(State & kFileDataValid))
    return Refuse(Fault, FV_FAULT_FILE_STATE, At + offsetof(FfsFileHeader, State), Raw);
  File->Offset = At;
  File->Size = Size;
  File->Type = H[offsetof(FfsFileHeader, Type)];
  File->Attributes = Attributes;
  File->Deleted = Deleted;
  File->Fault = Deleted ? FV_FAULT{} : CheckContents(V, At, Size);
  // At + Size <= Length; a file that ends in the last 8 bytes of the address space ends the walk too.
  *Cursor = At + Size > 0xFFFFFFF8u ? Length : Align(At + Size, kFileAlignment);
  return true;
}

bool FvNextFile(const uint8_t* V, uint32_t Length, uint32_t* Cursor, FvWalkFile* File, uint32_t* Malformed) {
  FV_FAULT Fault;
  while (FvNextAnyFile(V, Length, Cursor, File, &Fault)) {
    if (!File->Deleted && File->Type != kFileTypePad && File->Fault.Kind == FV_FAULT_NONE) {
      if (Malformed) *Malformed = 0;
      return true;
    }
  }
  // A walk that ends at a file header names it (the cursor is left there).
  if (Malformed) *Malformed = Fault.Kind >= FV_FAULT_FILE_LARGE && Fault.Kind <= FV_FAULT_FILE_STATE ? *Cursor : 0;
  return false;
}

bool FvNextSection(const uint8_t* F, uint32_t FileSize, uint32_t* Cursor, FvWalkSection* Section, FV_FAULT* Fault) {
  if (Fault) *Fault = {};
  const uint32_t At = *Cursor ? *Cursor : uint32_t(sizeof(FfsFileHeader));
  if (!FitsIn(FileSize, At, sizeof(EFI_COMMON_SECTION_HEADER))) return false;
  uint32_t Size = ReadLe24(F + At);
  uint32_t HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
  if (Size == EFI_SECTION_SIZE_EXTENDED) {
    if (!FitsIn(FileSize, At, sizeof(EFI_COMMON_SECTION_HEADER2))) return Refuse(Fault, FV_FAULT_SECTION_EXTENDED, At, 0);
    Size = ReadLe32(F + At + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
    HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  if (Size < HeaderSize) return Refuse(Fault, FV_FAULT_SECTION_SIZE, At, Size);
  if (!FitsIn(FileSize, At, Size)) return Refuse(Fault, FV_FAULT_SECTION_PAST_END, At, Size);
  Section->Offset = At;
  Section->DataOffset = At + HeaderSize;
  Section->DataSize = Size - HeaderSize;
  Section->Type = F[At + offsetof(EFI_COMMON_SECTION_HEADER, Type)];
  const uint32_t End = At + Size;  // <= FileSize
  *Cursor = End > 0xFFFFFFFCu ? FileSize : Align(End, kSectionAlignment);
  return true;
}

bool FvFindSection(const uint8_t* F, uint32_t FileSize, uint8_t Type, uint32_t Instance, FvWalkSection* Section) {
  FvWalkSection S;
  for (uint32_t Cursor = 0; FvNextSection(F, FileSize, &Cursor, &S);) {
    if (S.Type == Type && Instance-- == 0) {
      *Section = S;
      return true;
    }
  }
  return false;
}

}  // namespace emu
