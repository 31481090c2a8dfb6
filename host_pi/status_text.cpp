/*
 * Names a status, falling back to hexadecimal when EfiStatusName returns null.
 */
#include "host_pi/status_text.h"

#include "host_pi/hex_text.h"
#include "pi/log_names.h"

namespace emu {

std::string StatusName(EFI_STATUS S) {
  if (const char* Name = EfiStatusName(S)) return Name;
  return HexWide(S);
}

}  // namespace emu
