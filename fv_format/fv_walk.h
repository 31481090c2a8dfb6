// Walks of a firmware volume, its files and a file's sections, freestanding:
// every access is bounded by the sizes given, a malformed header ends the
// walk, and nothing is allocated. The firmware side (the ROM foundation)
// walks the volume as it lies in flash; host tools can walk a byte buffer.
#pragma once

#include "fv_format/fv_format.h"

namespace emu {

struct FvWalkFile {
  uint32_t Offset = 0;      // of the file header, in the volume
  uint32_t Size = 0;        // header included
  uint8_t Type = 0;
  uint8_t Attributes = 0;
};

struct FvWalkSection {
  uint32_t Offset = 0;      // of the section header, from the file's start
  uint32_t DataOffset = 0;  // of its data, from the file's start
  uint32_t DataSize = 0;
  uint8_t Type = 0;
};

// The volume's length when Volume holds a valid header (signature, file
// system, revision, header checksum, FvLength inside Size); else 0.
// FirstFile gets the offset of the first file header.
uint32_t FvCheckHeader(const uint8_t* Volume, uint32_t Size, uint32_t* FirstFile);

// Steps to the next live file at or after *Cursor (0: from the first file),
// skipping pad and deleted files; *Cursor moves past it. False at free space,
// at the end or at a malformed file header (bad checksum, size or state);
// then Malformed, when given, gets the offset of that header, or 0 when the
// walk simply ended.
bool FvNextFile(const uint8_t* Volume, uint32_t Length, uint32_t* Cursor, FvWalkFile* File,
                uint32_t* Malformed = nullptr);

// The Instance-th section (from 0) of Type in the file of FileSize bytes at
// File; false when there is none or a section header is malformed.
bool FvFindSection(const uint8_t* File, uint32_t FileSize, uint8_t Type, uint32_t Instance, FvWalkSection* Section);

}  // namespace emu
