// Firmware volume layout (PI): the volume header with its block map, FFS
// files and their sections. Fixed-width fields only; the parser and packer
// read and write them at these offsets in byte buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pei_support/unaligned.h"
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

struct SectionHeader {
  uint8_t Size[3];         // whole section, header included; 0xFFFFFF: u32 size follows
  uint8_t Type;
};
#pragma pack(pop)

static_assert(sizeof(FvHeader) == 56);
static_assert(offsetof(FvHeader, FvLength) == 32 && offsetof(FvHeader, Signature) == 40);
static_assert(offsetof(FvHeader, HeaderLength) == 48 && offsetof(FvHeader, Checksum) == 50);
static_assert(offsetof(FvHeader, ExtHeaderOffset) == 52 && offsetof(FvHeader, Revision) == 55);
static_assert(sizeof(FfsFileHeader) == 24);
static_assert(offsetof(FfsFileHeader, HeaderChecksum) == 16 && offsetof(FfsFileHeader, Type) == 18);
static_assert(offsetof(FfsFileHeader, Size) == 20 && offsetof(FfsFileHeader, State) == 23);
static_assert(sizeof(SectionHeader) == 4);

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

constexpr uint8_t kSectionPe32 = 0x10, kSectionTe = 0x12, kSectionUserInterface = 0x15, kSectionRaw = 0x19;
constexpr uint8_t kSectionPeiDepex = 0x1B;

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

// A section holding an executable image, in either form.
constexpr bool IsImageSection(uint8_t Type) { return Type == kSectionPe32 || Type == kSectionTe; }

}  // namespace emu
