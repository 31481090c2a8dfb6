// Checks that a PE32 image keeps the rules of a PEI module that runs in place
// from flash: built for i386, imports nothing, has no writable section with
// content, keeps its base relocations and is marked as an EFI driver.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace pe_check {

// Subsystems accepted as EFI driver kinds. The EFI application kind (10) is
// not one: a PEI module is started by the foundation, never run as an
// application, and our images are linked as boot-service drivers.
constexpr std::uint16_t SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr std::uint16_t SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

// Every problem of Image, one line each without the file name, in header
// order; empty when the image is clean. A header that is truncated or
// malformed ends the checks with that one problem (what follows it cannot be
// located). Reads nothing outside Image.
std::vector<std::string> CheckImage(std::span<const std::uint8_t> Image);

// Checks each file and writes "path: problem" lines to Report. Returns 0 when
// every file is clean, 2 when any file could not be read, otherwise 1.
int Run(std::span<const std::string> Paths, std::ostream& Report);

}  // namespace pe_check
