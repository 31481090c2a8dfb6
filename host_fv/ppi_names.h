// Names and slot tables of the PPIs and HOBs the emulator knows, for logs,
// dependency expressions and the observation of PPI calls.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "host_pi/guid_text.h"

namespace emu {

struct PpiSlot {
  const char* Name;
  uint8_t Args;       // arguments
  bool Returns64;     // a 64-bit result (EDX:EAX on IA-32)
  uint8_t Args64 = 0; // of them 64-bit values, which take two stack words on IA-32
  // The argument words (WordBytes 4: IA-32's stack words) or slots (8: X64's
  // registers and stack slots) a call passes.
  constexpr uint8_t Words(uint32_t WordBytes) const { return uint8_t(WordBytes == 4 ? Args + Args64 : Args); }
};

std::optional<Guid> KnownPpiGuid(const std::string& Name);
// The PPI's name, or its GUID in registry form.
std::string PpiName(const Guid& G);
// The slots of a known PPI; empty for others.
std::span<const PpiSlot> PpiSlots(const Guid& G);
// What a GUID-extension HOB of this name holds, or "".
std::string HobGuidName(const Guid& G);

extern const Guid kPermanentMemoryInstalledPpi;
extern const Guid kReadOnlyVariable2Ppi;
extern const Guid kProgressCodePpi;

}  // namespace emu
