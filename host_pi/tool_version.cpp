/*
 * Supplies the version text, "unknown" unless the build defines PEI_TOOLS_VERSION.
 */
#include "host_pi/tool_cli.h"

#ifndef PEI_TOOLS_VERSION
#define PEI_TOOLS_VERSION "unknown"
#endif

namespace emu {

const char* ToolsVersion() { return PEI_TOOLS_VERSION; }

}  // namespace emu
