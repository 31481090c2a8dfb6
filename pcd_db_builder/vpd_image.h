// The VPD area's bytes from the values a description gives its VPD-kind
// tokens: each value at the token's VpdOffset, a pointer token's room
// (MaxSize) zero-filled behind its value, and every byte no token takes left
// as erased flash (0xFF). The database holds only the offsets; these bytes
// go into the flash, where the VPD base names them.
#pragma once

#include "pcd_db_builder/build_error.h"
#include "pcd_db_builder/description.h"

namespace pcd_db_builder {

// A token takes its datum size, or MaxSize (else its value's size) for a
// pointer token. Db.VpdSize bytes (by default up to the end of the last VPD value). Throws
// BuildError naming the token when a value does not fit its room or the
// size, or overlaps another token's (the text names the other token, the
// error's Token the token itself).
Bytes BuildVpdImage(const PcdDbDescription& Db);

}  // namespace pcd_db_builder
