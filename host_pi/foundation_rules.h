// What a PEI foundation does where the host foundations must agree: the fake
// one the unit tests run on (fake_pei) and the emulated one that boots the
// real images (emulator). One place, so that a module cannot pass on one
// and fail on the other for a detail neither test is about.
#pragma once

#include <cstdint>

namespace emu {

// The attributes GetVariable hands back for every platform variable:
// non-volatile, boot-service and runtime access.
constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1, EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2,
                   EFI_VARIABLE_RUNTIME_ACCESS = 0x4;
constexpr uint32_t kPlatformVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// HOBs are 8-byte aligned: a length is rounded up to a multiple of 8, and a
// HOB whose rounded length does not fit HobLength's 16 bits is refused
// (EFI_OUT_OF_RESOURCES), so the largest HOB holds 65528 bytes.
constexpr uint32_t kHobAlignment = 8;
constexpr uint32_t kMaxHobLength = 0xFFFF;
constexpr uint32_t RoundedHobLength(uint32_t Length) { return (Length + kHobAlignment - 1) & ~(kHobAlignment - 1); }
static_assert(RoundedHobLength(65528) == 65528 && RoundedHobLength(65529) > kMaxHobLength);

}  // namespace emu
