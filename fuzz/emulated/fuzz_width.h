// The width an emulated fuzz target is built for (PEI_FUZZ_X64: the X64
// images), and a guest call's result as its Check gets it.
#pragma once

#include <cstdint>

#include "emulator/guest_width.h"
#include "pi/status.h"

namespace emu_fuzz {

#if PEI_FUZZ_X64
constexpr emu::GuestWidth kFuzzWidth = emu::GuestWidth::X64;
#else
constexpr emu::GuestWidth kFuzzWidth = emu::GuestWidth::Ia32;
#endif
constexpr bool kFuzzX64 = kFuzzWidth == emu::GuestWidth::X64;

// A result: EAX on IA-32, RAX from its halves on X64.
constexpr uint64_t ResultWord(uint32_t Low, uint32_t High) { return kFuzzX64 ? uint64_t(High) << 32 | Low : Low; }
// A status result, IA-32's widened from 32 bits.
constexpr EFI_STATUS ResultStatus(uint32_t Low, uint32_t High) {
  return kFuzzX64 ? EFI_STATUS(ResultWord(Low, High)) : EfiStatusFrom32(Low);
}
// A status as a guest function of the width returns it.
constexpr uint64_t GuestStatus(EFI_STATUS S) { return kFuzzX64 ? uint64_t(S) : EfiStatus32(S); }

}  // namespace emu_fuzz
