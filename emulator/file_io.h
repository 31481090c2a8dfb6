// Moved to host_pi/file_io.h, the host library on pi/; kept so that includes
// elsewhere in the tree keep working.
#pragma once

#include "host_pi/file_io.h"
