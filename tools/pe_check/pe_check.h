// Checks that a PE32, PE32+ or TE image keeps the rules of a PEI module that
// runs in place from flash: every rule the loader applies (the shared reader
// in pe_image/ and its load rules: a sound structure, i386 code in PE32 or
// x64 code in PE32+, an EFI subsystem, nothing imported, base relocations of
// the image's address width, an entry point inside the image),
// plus the checker's own: an EFI driver subsystem, no writable section with
// content, and the rules of a shipped image (time stamp 0, a symbol file
// named by file name only).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "host_pi/tool_cli.h"
#include "pe_image/image_reader.h"

namespace pe_check {

// Every problem of Image, one line each without the file name, in header
// order; empty when the image is clean. Machine is the one a loader of the
// image runs (IMAGE_FILE_MACHINE_I386 or _X64), or PE_MACHINE_EITHER for
// whichever of the two the image names. A header that is truncated or
// malformed ends the checks with that one problem (what follows it cannot be
// located). Reads nothing outside Image.
std::vector<std::string> CheckImage(std::span<const std::uint8_t> Image, std::uint16_t Machine = PE_MACHINE_EITHER);

// Checks each file and writes "path: problem" lines to Report. Returns
// kExitSuccess when every file is clean, kExitInput when any file could not
// be read, otherwise kExitFindings.
int Run(std::span<const std::string> Paths, std::ostream& Report, std::uint16_t Machine = PE_MACHINE_EITHER);

}  // namespace pe_check
