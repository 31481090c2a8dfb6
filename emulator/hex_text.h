// Moved to host_pi/hex_text.h, the host library on pi/; kept so that includes
// elsewhere in the tree keep working.
#pragma once

#include "host_pi/hex_text.h"
