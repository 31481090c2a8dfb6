// QEMU's firmware configuration device (fw_cfg) over its I/O ports: the
// selector at 0x510 takes a 16-bit key, the data port 0x511 hands out the
// selected item's bytes one at a time. The file directory (key 0x19) lists
// the files QEMU's -fw_cfg option added: a big-endian count, then 64-byte
// entries {size BE32, key BE16, reserved, name[56]}. Requests of the boot's
// user (run_qemu.sh --dump-pcd) arrive as such files.
#include "qemu_foundation/foundation.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT16 kSelectorPort = 0x510, kDataPort = 0x511;
constexpr UINT16 kSignatureKey = 0x0000, kFileDirectoryKey = 0x0019;
constexpr UINT32 kNameLength = 56;
constexpr UINT32 kMostFiles = 4096;  // far more than QEMU makes; bounds the walk

UINT32 ReadBe32() {
  UINT32 V = 0;
  for (int I = 0; I < 4; ++I) V = V << 8 | PortIn8(kDataPort);
  return V;
}

}  // namespace

BOOLEAN FwCfgHasFile(const CHAR8* Name) {
  PortOut16(kSelectorPort, kSignatureKey);
  if (PortIn8(kDataPort) != 'Q' || PortIn8(kDataPort) != 'E' || PortIn8(kDataPort) != 'M' || PortIn8(kDataPort) != 'U')
    return FALSE;  // no fw_cfg device
  PortOut16(kSelectorPort, kFileDirectoryKey);
  const UINT32 Count = ReadBe32();
  for (UINT32 I = 0; I < Count && I < kMostFiles; ++I) {
    for (int Skip = 0; Skip < 8; ++Skip) PortIn8(kDataPort);  // size, key, reserved
    BOOLEAN Same = TRUE;
    BOOLEAN Ended = FALSE;  // Name's NUL reached
    for (UINT32 C = 0; C < kNameLength; ++C) {
      const CHAR8 Got = CHAR8(PortIn8(kDataPort));
      const CHAR8 Want = Ended ? 0 : Name[C];
      Same = Same && Got == Want;
      Ended = Ended || Want == 0;
    }
    if (Same) return TRUE;
  }
  return FALSE;
}
