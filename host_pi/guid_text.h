// GUIDs as 16 raw bytes in their PI layout, with registry-form text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pi/guid.h"

namespace emu {

using Guid = std::array<uint8_t, 16>;

Guid GuidFromPi(const EFI_GUID& G);
// "8C8CE578-8A3D-4F1C-9935-896185C32DD3"; nullopt when malformed.
std::optional<Guid> ParseGuid(const std::string& Text);
std::string GuidText(const Guid& G);
Guid GuidAt(const uint8_t* P);

}  // namespace emu
