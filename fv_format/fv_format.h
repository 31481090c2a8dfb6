// Firmware volume layout (PI): the volume header with its block map, FFS
// files and their sections. Fixed-width fields only; the parser and packer
// read and write them at these offsets in byte buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pei_support/unaligned.h"
#include "pi/ffs_section.h"
#include "pi/guid.h"

namespace emu {

#pragma pack(push, 1)
struct FvHeader {
  uint8_t ZeroVector[16];
  EFI_GUID FileSystemGuid;
  uint64_t FvLength;
  uint32_t Signature;      // '_FVH'
  uint32_t Attributes;
  uint16_t HeaderLength;   // header and block map
  uint16_t Checksum;       // the header's u16 words sum to 0
  uint16_t ExtHeaderOffset;
  uint8_t Reserved;
  uint8_t Revision;        // 2
  // block map {NumBlocks u32, Length u32} entries follow, ending with {0, 0}
};

struct FfsFileHeader {
  EFI_GUID Name;
  uint8_t HeaderChecksum;  // the header's bytes sum to 0 (State and FileChecksum taken as 0)
  uint8_t FileChecksum;    // data bytes sum to 0 with it; 0xAA when not checksummed
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];         // whole file, header included
  uint8_t State;
};

#pragma pack(pop)

static_assert(sizeof(FvHeader) == 56);
static_assert(offsetof(FvHeader, FvLength) == 32 && offsetof(FvHeader, Signature) == 40);
static_assert(offsetof(FvHeader, HeaderLength) == 48 && offsetof(FvHeader, Checksum) == 50);
static_assert(offsetof(FvHeader, ExtHeaderOffset) == 52 && offsetof(FvHeader, Revision) == 55);
static_assert(sizeof(FfsFileHeader) == 24);
static_assert(offsetof(FfsFileHeader, HeaderChecksum) == 16 && offsetof(FfsFileHeader, Type) == 18);
static_assert(offsetof(FfsFileHeader, Size) == 20 && offsetof(FfsFileHeader, State) == 23);

inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t kFvRevision = 2;
constexpr uint32_t kFvbReadEnabledCap = 0x00000002, kFvbReadStatus = 0x00000004;
constexpr uint32_t kFvbMemoryMapped = 0x00000400, kFvbErasePolarity = 0x00000800;
constexpr uint32_t kFvBlockSize = 0x1000;

constexpr uint8_t kFileTypeAll = 0x00;  // a search's wildcard: any type
constexpr uint8_t kFileTypeRaw = 0x01, kFileTypeFreeform = 0x02, kFileTypePeiCore = 0x04;
constexpr uint8_t kFileTypePeim = 0x06, kFileTypeCombinedPeimDriver = 0x08, kFileTypePad = 0xF0;
constexpr uint8_t kFfsAttribLargeFile = 0x01, kFfsAttribChecksum = 0x40;
constexpr uint8_t kFfsFixedChecksum = 0xAA;
// File states; with erase polarity 1 they are stored inverted.
constexpr uint8_t kFileHeaderConstruction = 0x01, kFileHeaderValid = 0x02, kFileDataValid = 0x04;
constexpr uint8_t kFileDeleted = 0x10, kFileHeaderInvalid = 0x20;
constexpr uint32_t kFileAlignment = 8;
constexpr uint32_t kSectionAlignment = 4;

// PE32 and TE images are placed so that they execute in place at this alignment.
constexpr uint32_t kPe32DataAlignment = 32;

// The checksums, shared by the walk, the parser, the packers and the fuzz
// mutator. The 8-bit sum of N bytes: a checksummed file's data and its
// FileChecksum sum to 0.
constexpr uint8_t FvSum8(const uint8_t* P, size_t N) {
  uint8_t S = 0;
  for (size_t I = 0; I < N; ++I) S = uint8_t(S + P[I]);
  return S;
}

// The sum of the little-endian 16-bit words of N bytes: a volume header's
// words sum to 0.
constexpr uint16_t FvSum16(const uint8_t* P, size_t N) {
  uint16_t S = 0;
  for (size_t I = 0; I + 1 < N; I += 2) S = uint16_t(S + ReadLe16(P + I));
  return S;
}

// The 8-bit sum of the file header at H with its State and FileChecksum bytes
// taken as 0: 0 for a sound header.
constexpr uint8_t FfsHeaderSum(const uint8_t* H) {
  return uint8_t(FvSum8(H, sizeof(FfsFileHeader)) - H[offsetof(FfsFileHeader, State)] -
                 H[offsetof(FfsFileHeader, FileChecksum)]);
}

// The one FFS file header writer. Seals the file whose header is at H and
// whose Size bytes (header included) follow: the header checksum, then the
// data checksum for a file with the checksum attribute (else the fixed
// 0xAA). Called again whenever the file's bytes change (rebasing).
constexpr void FfsSealFile(uint8_t* H) {
  const uint32_t Size = ReadLe24(H + offsetof(FfsFileHeader, Size));
  H[offsetof(FfsFileHeader, HeaderChecksum)] = 0;
  H[offsetof(FfsFileHeader, HeaderChecksum)] = uint8_t(-FfsHeaderSum(H));
  H[offsetof(FfsFileHeader, FileChecksum)] =
      (H[offsetof(FfsFileHeader, Attributes)] & kFfsAttribChecksum)
          ? uint8_t(-FvSum8(H + sizeof(FfsFileHeader), Size - sizeof(FfsFileHeader)))
          : kFfsFixedChecksum;
}

// Writes the header of a file of Size bytes (header included, the data
// already in place behind it) in a volume of erase polarity 1, its state
// data-valid, and seals it.
constexpr void FfsWriteFileHeader(uint8_t* H, const uint8_t* Name, uint8_t Type, uint8_t Attributes, uint32_t Size) {
  for (uint32_t I = 0; I < sizeof(EFI_GUID); ++I) H[I] = Name[I];
  H[offsetof(FfsFileHeader, Type)] = Type;
  H[offsetof(FfsFileHeader, Attributes)] = Attributes;
  WriteLe24(H + offsetof(FfsFileHeader, Size), Size);
  H[offsetof(FfsFileHeader, State)] = uint8_t(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid));
  FfsSealFile(H);
}

}  // namespace emu
