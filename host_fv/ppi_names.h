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
  uint8_t ArgWords;   // 32-bit stack words the caller pushes
  bool Returns64;     // result in EDX:EAX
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
