// Memory discovery on QEMU's pc machine: the CMOS registers that the
// firmware interface of the board sets give the memory size; the foundation
// describes it in a resource HOB, moves the HOB list and then the stack to
// permanent memory, and continues on the new stack.
#include "qemu_foundation/foundation.h"

#include "pei_support/unaligned.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT16 kCmosIndex = 0x70, kCmosData = 0x71;
constexpr UINT8 kCmosExtendedLow = 0x30, kCmosExtendedHigh = 0x31;   // KiB above 1 MiB (up to 64 MiB)
constexpr UINT8 kCmosAbove16MLow = 0x34, kCmosAbove16MHigh = 0x35;   // 64 KiB blocks above 16 MiB
constexpr UINTN k1MiB = 0x00100000, k16MiB = 0x01000000;

UINT8 Cmos(UINT8 Register) {
  PortOut8(kCmosIndex, Register);  // bit 7 clear: NMI stays enabled
  return PortIn8(kCmosData);
}

// The top of memory below 4 GiB, from CMOS.
UINTN MemoryTop() {
  const UINT32 Blocks = Cmos(kCmosAbove16MLow) | UINT32(Cmos(kCmosAbove16MHigh)) << 8;
  if (Blocks) return k16MiB + (Blocks << 16);
  const UINT32 KiB = Cmos(kCmosExtendedLow) | UINT32(Cmos(kCmosExtendedHigh)) << 8;
  return k1MiB + (KiB << 10);
}

}  // namespace

BOOLEAN DiscoverMemory(FOUNDATION* F, void (*Continue)(FOUNDATION*)) {
  const UINTN Top = MemoryTop();
  if (Top < kRamNeeded) {
    Log("Memory: CMOS reports memory up to %X, below the %X the foundation needs; staying in temporary RAM", Top,
        kRamNeeded);
    return FALSE;
  }
  if (UINT8* H = static_cast<UINT8*>(CreateHob(F, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48))) {
    WriteLe32(H + 24, 0);    // system memory
    WriteLe32(H + 28, 0x7);  // present, initialised, tested
    WriteLe64(H + 32, k1MiB);
    WriteLe64(H + 40, Top - k1MiB);
  }
  F->MemoryTop = Top;
  F->MemoryFound = TRUE;
  F->RamNext = kRamImagesBase;
  Log("Memory discovered: %X-%X (%u MiB, from CMOS); stack moves to %X, HOB list to %X", k1MiB, Top - 1,
      UINT32((Top - k1MiB) >> 20), kRamStackTop, kRamHobBase);
  MoveHobList(F, kRamHobBase, kRamHobBase + kRamHobSize);
  F->StackBottom = kRamStackTop - kRamStackSize;
  SwitchStack(Continue, F, kRamStackTop);
}
