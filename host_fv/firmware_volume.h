// Firmware volumes on the host: read into files and sections with the
// shared walk (fv_format/fv_walk.h), which checks every rule, and packed
// from PEIM images and extra sections.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fv_format/fv_walk.h"
#include "host_pi/guid_text.h"
#include "host_pi/le_bytes.h"

namespace emu {

// A malformed volume; the message names the offset in the volume and, for a
// fault inside a file, the file.
struct FvError : std::runtime_error {
  FvError(uint64_t Offset, const std::string& What);
  uint64_t Offset;
};

struct FvSection {
  uint8_t Type = 0;
  uint32_t Offset = 0;      // of the section header, in the volume
  uint32_t DataOffset = 0;  // of its data, in the volume
  uint32_t DataSize = 0;
};

struct FvFile {
  Guid Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t HeaderChecksum = 0, FileChecksum = 0;
  uint8_t State = 0;        // as stored
  uint32_t Offset = 0;      // of the file header, in the volume
  uint32_t Size = 0;        // header included
  std::vector<FvSection> Sections;
  std::string UiName;       // from a user-interface section, when present
  FV_FAULT Fault;           // ReadVolume: what is wrong with its contents (the file is not to be used)

  const FvSection* FirstSection(uint8_t Type) const;
  // "NAME GUID", or the type's name and the GUID for a file without a name.
  std::string Label() const;
};

struct FirmwareVolume {
  uint32_t HeaderLength = 0;
  uint64_t Length = 0;
  uint32_t Attributes = 0;
  uint16_t Checksum = 0;
  bool ErasePolarity = false;
  std::vector<FvFile> Files;   // pad files left out
  std::vector<FvFile> Pads;    // the pad files, in volume order
  FV_FAULT End;                // ReadVolume: the malformed header that ended the file list, if any
  uint32_t EndAt = 0;          // where that header starts

  const FvFile* FindFile(const Guid& Name) const;
};

// Reads a volume and every file in it; throws FvError naming the first
// broken rule.
FirmwareVolume ParseVolume(const Bytes& Volume);

// Reads a volume as a foundation does: throws FvError when the volume
// header is broken; a file whose contents break a rule is listed with its
// Fault, and a malformed file header ends the list (End names it).
FirmwareVolume ReadVolume(const Bytes& Volume);

// The message for a fault of the walk, "volume offset 0x..: file NAME GUID: ..."
// (the file is named when it is known).
std::string FvFaultMessage(const FV_FAULT& Fault, const FvFile* File = nullptr);

// One section to pack.
struct PackSection {
  uint8_t Type = 0;
  Bytes Data;
};

struct PackFile {
  Guid Name{};
  uint8_t Type = 0x06;           // PEIM
  std::vector<PackSection> Sections;
  Bytes RawData;                 // a RAW-type file: its bytes, no sections
};

// Lays the files out in order, each 8-aligned, with pad files in front of a
// PE32 image where needed so that the image lies 32-aligned and can execute
// in place. The volume is padded to whole 4 KiB blocks with erased (0xFF)
// bytes, and to Size bytes when Size is given (a multiple of 4 KiB).
Bytes PackVolume(const std::vector<PackFile>& Files, uint64_t Size = 0);

// Helpers for PackFile sections.
PackSection UserInterfaceSection(const std::string& Name);

// What the packers' options give a PEIM besides its image and data (fvpack
// and rompack alike): the name of its user-interface section (by default the
// stem of its image's path), whether --name named the file, and its
// dependency expression (empty: none); and the inputs it came from, for
// messages.
struct PackFileOptions {
  std::string Ui;
  bool Named = false;
  PackSection Depex;
  std::string Source;                   // the input file of its image or RAW data
  std::vector<std::string> RawSources;  // the input file of each --raw section, in order
};

// "guest_hello" for "build/target/emulator/guest/guest_hello.efi".
std::string PathStem(const std::string& Path);

// Puts the dependency expression, when there is one, and the user-interface
// section in front of a PEIM's sections, in the order both packers lay them:
// dependency expression, name, image, data. A RAW file is left as it is.
void AddOptionSections(PackFile& F, const PackFileOptions& O);

const char* FileTypeName(uint8_t Type);
const char* SectionTypeName(uint8_t Type);

}  // namespace emu
