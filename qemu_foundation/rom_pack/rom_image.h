// A firmware ROM for QEMU's pc machine: one firmware volume that fills the
// ROM and ends at 4 GiB. It holds the platform's files in the order given,
// the foundation (a PEI_CORE file), the variable store (a RAW file) and, as
// the volume's last file, ending exactly at 4 GiB, the boot block with the
// reset vector. Images that execute in place are rebased to their address
// in the ROM, and the boot block is told where the foundation's entry and
// the volume lie.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "host_fv/variable_store.h"
#include "host_fv/vpd_base.h"

namespace rom {

using emu::Bytes;

// Bad input; the message names the input and, where there is one, the offset.
struct RomError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RomInput {
  std::vector<emu::PackFile> Files;   // PEIMs (PE32 or TE section) and RAW files, in volume order
  Bytes Foundation;                   // PE32 (IA-32) or PE32+ (X64) image of the foundation, executing in place
  Bytes BootBlock;                    // exactly BootBlockSize(the foundation's machine) bytes
  std::vector<emu::Variable> Variables;
  uint64_t Size = 0;                  // ROM size: a multiple of 64 KiB, at most 16 MiB
  // The VPD area among Files, when given: its address in the ROM is written
  // into the PCD module's database as the VPD base (emu::SetVpdBase, which
  // throws emu::VpdBaseError), before any checksum.
  std::optional<emu::VpdArea> Vpd;
  // Module images the loader's rules refuse are packed as they are.
  bool AllowDamaged = false;
};

struct RomFile {
  std::string What;                   // UI name, or a description
  emu::Guid Name{};
  uint8_t Type = 0;
  uint32_t Address = 0, Size = 0;     // of the file, header included
  uint32_t ImageBase = 0;             // an image executing in place: where its RVA 0 lies (0 otherwise)
  bool Te = false;                    // the image is in a TE section
};

struct Rom {
  Bytes Image;
  uint32_t Base = 0;                  // address of the ROM's first byte
  uint64_t FoundationEntry = 0;
  uint32_t FreeBytes = 0;             // erased bytes of the pad file in front of the boot block
  std::vector<RomFile> Files;
};

// Throws RomError, or emu::VpdBaseError for the VPD base.
Rom BuildRom(const RomInput& Input);

// The machine of a foundation image the loader's rules accept, which every
// module of its ROM must be for; PE_MACHINE_EITHER for one they refuse
// (BuildRom says why).
uint16_t FoundationMachine(const Bytes& Foundation);

// The size of the boot block for a foundation of Machine (i386 or x64): the
// X64 block holds the page tables too.
uint32_t BootBlockSize(uint16_t Machine);

// The variable store file's bytes for Variables (boot-service access).
Bytes VariableStoreBytes(const std::vector<emu::Variable>& Variables);

// The fixed names of the files the ROM adds.
extern const emu::Guid kFoundationFileName;
extern const emu::Guid kVolumeTopFileName;

}  // namespace rom
