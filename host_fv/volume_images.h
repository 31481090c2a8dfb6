// The images of a volume being packed: converted to the terse form on
// request, and rebased to the address at which each will execute in place.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "host_fv/vpd_base.h"
#include "pe_image/pe_format.h"

namespace emu {

// Replaces every PE32 section of File by the TE form of its image.
void ConvertImagesToTe(PackFile& File);

// Packs Files as PackVolume does, with every image that can execute in
// place (either form) rebased to its address in flash: the volume starts at
// Base, or, when none is given, where pei_emu maps it (ending at 4 GiB, its
// start 64 KiB aligned). Images that cannot execute in place are left at
// their link address; they are loaded into memory before they run. With Vpd
// given, the PCD module's database receives the VPD area's address in the
// volume so placed (SetVpdBase, in vpd_base.h). Machine is the processor of
// the volume's images: an IA-32 volume must end by 4 GiB, an X64 one may lie
// above it (and its VPD area with it).
Bytes PackVolumeAt(std::vector<PackFile> Files, uint64_t Size, std::optional<uint64_t> Base,
                   const std::optional<VpdArea>& Vpd = std::nullopt, uint16_t Machine = IMAGE_FILE_MACHINE_I386);

}  // namespace emu
