// The emulated platform's physical address map, the same for both widths
// (everything lies below 4 GiB, as on a board whose PEI phase runs in
// either mode). Everything the foundation places in guest memory has a
// fixed home here, so addresses in logs and benchmark figures are
// reproducible from run to run.
#pragma once

#include <cstdint>

#include "host_fv/flash_window.h"

namespace emu {

// Host-implemented services: one `ret` byte per service; a code hook runs
// the service when the guest reaches it.
constexpr uint32_t kThunkBase = 0x00001000;
constexpr uint32_t kThunkSize = 0x1000;
// Calls made by the host return here; emulation stops at this address.
constexpr uint32_t kReturnTrap = kThunkBase + kThunkSize - 0x10;

// The X64 processor's GDT (its flat code and data segments), read only.
constexpr uint32_t kDescriptorTables = 0x00002000;
constexpr uint32_t kDescriptorTablesSize = 0x1000;

// Scratch area for arguments of host-made calls (benchmarks, tests).
constexpr uint32_t kScratchBase = 0x00080000;
constexpr uint32_t kScratchSize = 0x10000;

// Code planted by the host (benchmark handlers and callbacks), read and
// execute, attributed like an image.
constexpr uint32_t kPlantedCodeBase = 0x00200000;
constexpr uint32_t kPlantedCodeSize = 0x00100000;

// Temporary RAM, as cache-as-RAM would give it before memory is found.
constexpr uint32_t kTempRamBase = 0x00100000;
constexpr uint32_t kTempRamSize = 0x40000;
constexpr uint32_t kServicesPointer = kTempRamBase;         // a word: address of the table
constexpr uint32_t kServicesTable = kTempRamBase + 0x10;    // EFI_PEI_SERVICES
constexpr uint32_t kIdtBase = kTempRamBase + 0x200;         // the word below it = kServicesPointer
constexpr uint32_t kIdtLimit = 0x7FF;
constexpr uint32_t kFoundationData = kTempRamBase + 0xA00;  // foundation's own PPIs
constexpr uint32_t kHobBase = kTempRamBase + 0x1000;
constexpr uint32_t kHobLimit = kTempRamBase + 0x30000;
constexpr uint32_t kTempStackTop = kTempRamBase + kTempRamSize;

// Permanent memory, mapped when memory is discovered.
constexpr uint32_t kRamBase = 0x01000000;
constexpr uint32_t kRamSize = 0x01000000;
constexpr uint32_t kRamStackTop = kRamBase + kRamSize;
constexpr uint32_t kRamStackSize = 0x10000;

// Flash: the window of host_fv/flash_window.h.

// Default bound on the instructions of one call from the host.
constexpr uint64_t kDefaultInstructionLimit = 20'000'000;

}  // namespace emu
