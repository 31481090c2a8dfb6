// EFI_STATUS values by name, for logs and messages.
#pragma once

#include <string>

#include "pi/status.h"

namespace emu {

// "EFI_NOT_FOUND"; a value without a name as "0x8000001F".
std::string StatusName(EFI_STATUS Status);

}  // namespace emu
