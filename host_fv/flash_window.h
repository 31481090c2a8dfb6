// Where a volume lies when pei_emu boots it: the top of a flash window that
// ends at 4 GiB. fvpack places images for it unless told another base.
#pragma once

#include <cstdint>

#include "host_pi/le_bytes.h"

namespace emu {

// Flash ends at 4 GiB; the volume is mapped at its top, 64 KiB aligned.
constexpr uint64_t kFlashEnd = 0x100000000ull;
// The most flash the emulator maps below 4 GiB: the largest volume it boots.
constexpr uint32_t kFlashWindow = 16u << 20;
constexpr uint32_t kFlashAlignment = 0x10000;

// The address at which pei_emu maps a volume of Length bytes.
constexpr uint64_t MappedBase(uint64_t Length) { return kFlashEnd - AlignUp(Length, kFlashAlignment); }

}  // namespace emu
