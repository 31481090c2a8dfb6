// Walks of a firmware volume, its files and a file's sections, freestanding:
// every access is bounded by the sizes given, a malformed header ends the
// walk, and nothing is allocated. Every rule a volume, a file or a section
// must keep is checked here and nowhere else: the ROM foundation walks the
// volume as it lies in flash, the host's volume parser walks a byte buffer
// with the same calls, and both name a broken rule by its FV_FAULT_KIND.
#pragma once

#include "fv_format/fv_format.h"

namespace emu {

// What is wrong, with Value carrying the number the rule is about.
enum FV_FAULT_KIND : uint8_t {
  FV_FAULT_NONE = 0,
  // The volume header: nothing in the volume can be used.
  FV_FAULT_TOO_SHORT,              // Value: bytes given
  FV_FAULT_NO_SIGNATURE,           // no '_FVH': not a volume
  FV_FAULT_NOT_FFS2,               // the file system GUID is another one
  FV_FAULT_REVISION,               // Value: revision
  FV_FAULT_LENGTH,                 // Value: FvLength (low word); beyond the bytes given or 4 GiB
  FV_FAULT_HEADER_LENGTH,          // Value: HeaderLength
  FV_FAULT_HEADER_CHECKSUM,        // Value: the sum of the header's 16-bit words
  FV_FAULT_BLOCK_MAP_TERMINATOR,   // no {0, 0} entry inside the header
  FV_FAULT_BLOCK_MAP_ENTRY,        // an entry with a zero count or length
  FV_FAULT_BLOCK_MAP_COVERAGE,     // Value: bytes the map covers (low word), other than FvLength
  FV_FAULT_EXT_HEADER,             // Value: its offset or size; outside the volume
  // A file header: the walk ends there, the files after it are not seen.
  FV_FAULT_FILE_LARGE,             // the large-file attribute, which the walk does not support
  FV_FAULT_FILE_SIZE,              // Value: size; smaller than the header
  FV_FAULT_FILE_PAST_END,          // Value: size; beyond the volume
  FV_FAULT_FILE_HEADER_CHECKSUM,   // Value: the header's sum
  FV_FAULT_FILE_STATE,             // Value: the State byte as stored
  FV_FAULT_FREE_SPACE_DATA,        // a byte other than the erased one after the last file
  // A file's contents: that file is refused, the walk goes on.
  FV_FAULT_FILE_DATA_CHECKSUM,     // Value: the data's sum with FileChecksum
  FV_FAULT_FILE_FIXED_CHECKSUM,    // Value: FileChecksum, not 0xAA in a file without a data checksum
  FV_FAULT_SECTION_EXTENDED,       // an extended section header runs past the file
  FV_FAULT_SECTION_SIZE,           // Value: size; smaller than the section's header
  FV_FAULT_SECTION_PAST_END,       // Value: size; beyond the file
  // Found by the host parser, which sees the whole volume at once.
  FV_FAULT_DUPLICATE_NAME,         // a second file of the same name
  FV_FAULT_KIND_COUNT
};

struct FV_FAULT {
  uint8_t Kind = FV_FAULT_NONE;  // FV_FAULT_KIND
  uint32_t Offset = 0;           // volume offset of the field at fault
  uint32_t Value = 0;
};

// What each rule says, for the foundations' logs and the host's messages
// alike; the numbers are the caller's to add.
inline constexpr const char* kFvFaultTexts[] = {
    "no fault",
    "too short for a volume header",
    "no volume signature '_FVH': not a firmware volume",
    "file system GUID is not the FFS2 file system",
    "revision is not 2",
    "FvLength exceeds the bytes given",
    "HeaderLength is not a valid header size",
    "header checksum: the header's 16-bit words do not sum to 0",
    "block map has no {0, 0} terminator inside the header",
    "block map entry with a zero count or length",
    "block map covers other than FvLength bytes",
    "extended header lies outside the volume",
    "large file headers are not supported",
    "file size is smaller than its header",
    "file runs past the end of the volume",
    "file header checksum does not sum to 0",
    "file state is not data-valid (file left under construction)",
    "data in the free space after the last file",
    "file data checksum does not sum to 0",
    "file checksum is not 0xAA for a file without a data checksum",
    "extended section header runs past the end of its file",
    "section size is smaller than its header",
    "section runs past the end of its file",
    "second file named like an earlier one in the volume",
};
static_assert(sizeof kFvFaultTexts / sizeof kFvFaultTexts[0] == FV_FAULT_KIND_COUNT);

constexpr const char* FvFaultText(uint8_t Kind) {
  return Kind < FV_FAULT_KIND_COUNT ? kFvFaultTexts[Kind] : "unknown volume fault";
}

// Whether the walk goes on after a fault of this kind: a file's contents
// may be damaged while its header still says where the next file starts.
constexpr bool FvFaultEndsWalk(uint8_t Kind) { return Kind != FV_FAULT_NONE && Kind < FV_FAULT_FILE_DATA_CHECKSUM; }

struct FvWalkFile {
  uint32_t Offset = 0;      // of the file header, in the volume
  uint32_t Size = 0;        // header included
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  bool Deleted = false;     // only FvNextAnyFile returns deleted files
  FV_FAULT Fault;           // of its contents (data checksum, sections); the file is not to be used
};

struct FvWalkSection {
  uint32_t Offset = 0;      // of the section header, from the file's start
  uint32_t DataOffset = 0;  // of its data, from the file's start
  uint32_t DataSize = 0;
  uint8_t Type = 0;
};

// The volume's length when Volume holds a valid header (signature, file
// system, revision, FvLength inside Size, header length and checksum, block
// map, extension header); else 0, with Fault (when given) naming the rule.
// FirstFile gets the offset of the first file header.
uint32_t FvCheckHeader(const uint8_t* Volume, uint32_t Size, uint32_t* FirstFile, FV_FAULT* Fault = nullptr);

// Steps to the next file at or after *Cursor (0: from the first file), pad
// and deleted files included; *Cursor moves past it. The file's contents are
// checked (data checksum, or the fixed checksum byte, and for a file with
// sections the section headers): a broken rule there is File->Fault, and
// the walk can go on. False at the end: at free space (which must be erased
// to the volume's end), after the last file, or at a malformed file header
// (bad checksum, size, state or attributes), on which *Cursor is then left;
// Fault, when given, names what ended it (FV_FAULT_NONE when the walk simply
// ended).
bool FvNextAnyFile(const uint8_t* Volume, uint32_t Length, uint32_t* Cursor, FvWalkFile* File,
                   FV_FAULT* Fault = nullptr);

// FvNextAnyFile without pad and deleted files and without the files whose
// contents break a rule: the sound files a foundation may use. Malformed,
// when given, gets the offset of a malformed header that ended the walk, or 0.
bool FvNextFile(const uint8_t* Volume, uint32_t Length, uint32_t* Cursor, FvWalkFile* File,
                uint32_t* Malformed = nullptr);

// The section at or after *Cursor in the file of FileSize bytes at File
// (0: the first); *Cursor moves past it. False at the file's end, or at a
// malformed section header, which Fault (when given) then names with its
// offset from the file's start.
bool FvNextSection(const uint8_t* File, uint32_t FileSize, uint32_t* Cursor, FvWalkSection* Section,
                   FV_FAULT* Fault = nullptr);

// The Instance-th section (from 0) of Type in the file of FileSize bytes at
// File; false when there is none or a section header is malformed.
bool FvFindSection(const uint8_t* File, uint32_t FileSize, uint8_t Type, uint32_t Instance, FvWalkSection* Section);

}  // namespace emu
