// The VPD base written by the packer: the database of the PCD module's file
// names the address of the VPD area (its VPD base token), and the packer is
// what knows where the VPD area's bytes land. fvpack and rompack both write
// it through SetVpdBase, after the layout is known and before any checksum
// is computed.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "pe_image/pe_format.h"

namespace emu {

// The bytes of a volume being packed that are its VPD area: the data of the
// RAW-type file named File, or, when RawSection is given, the data of that
// file's RawSection-th RAW section (counted from 0).
struct VpdArea {
  Guid File{};
  std::optional<uint32_t> RawSection;
};

// A refusal. The message starts with the offset it is about: in the
// database image when InDatabase, else in the volume (or none, for a volume
// without a database). The tools put the input's file name in front.
struct VpdBaseError : std::runtime_error {
  VpdBaseError(bool InDatabase, const std::string& What) : std::runtime_error(What), InDatabase(InDatabase) {}
  bool InDatabase;
};

// Offset, in a database image of Size bytes, of the VPD base token's 8-byte
// value, found as the module finds it: the first token-space GUID equal to
// the VPD base space, the first ex-map entry with that space and space token
// VPD_BASE_TOKEN, its local token's descriptor, the descriptor's location.
// Every read is bounded by the image's DbLength bytes (which must lie in the
// Size given). Throws VpdBaseError when there is no such token, when it is
// not a 64-bit token of the data kind, or when its value does not lie in the
// image's first DbLength bytes (a value in the zero tail is not in the image).
uint32_t VpdBaseValueOffset(const uint8_t* Db, uint32_t Size);

// Address of the first byte of the VPD area's data when the volume packed
// with layout Layout lies at Start. Throws VpdBaseError when the area is not
// in the layout.
uint64_t VpdAreaAddress(const FirmwareVolume& Layout, uint64_t Start, const VpdArea& Vpd);

// Writes Address as the 8-byte little-endian value of the VPD
// base token in the database image Db. A SKU delta record that sets the VPD
// base keeps its own value: its entries still apply over the written value
// when the SKU is selected. That holds only when every byte such a record
// leaves alone stays what it was, so a record that sets some of the 8 bytes
// while a byte it leaves alone changes is refused (the SKU would read a mix
// of its value and the address).
void WriteVpdBase(Bytes& Db, uint64_t Address);

// The database of Files (the first RAW section of the PCD module's file)
// receives the address of the VPD area in the volume laid out as Layout at
// Start. Machine is the processor of the volume's images: the IA-32 module
// takes the base's low 32 bits, the X64 module all of it. Throws
// VpdBaseError: no database in the files, an address at or above 4 GiB for
// IA-32, or what WriteVpdBase refuses. Returns the address written.
uint64_t SetVpdBase(std::vector<PackFile>& Files, const FirmwareVolume& Layout, uint64_t Start, const VpdArea& Vpd,
                    uint16_t Machine = IMAGE_FILE_MACHINE_I386);

// What the packers' --vpd chose: which file holds the VPD area, which RAW
// section of it when it is not a RAW file, and the input of those bytes.
struct VpdChoice {
  std::optional<size_t> File;
  std::optional<uint32_t> RawSection;
  std::string Source;

  // The area, by its file's name in Files.
  VpdArea Area(const std::vector<PackFile>& Files) const { return {Files[*File].Name, RawSection}; }
};

// --vpd, after the last of Files (a RAW file) or, when FollowsRaw, after that
// file's last --raw. Throws std::invalid_argument when it follows neither,
// and std::runtime_error when Choice holds an area already (a volume or ROM,
// as Container says, has one).
void ChooseVpd(VpdChoice& Choice, const std::vector<PackFile>& Files, const std::vector<PackFileOptions>& Options,
               bool FollowsRaw, const char* Container);

// The input of the PCD module's database (its file's first --raw), for
// refusals about it; "the PCD database" when there is none.
std::string DatabaseSource(const std::vector<PackFile>& Files, const std::vector<PackFileOptions>& Options);

}  // namespace emu
