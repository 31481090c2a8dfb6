// The two processors the emulator runs PEIMs on, and what the width of an
// address fixes in the PI structures the foundation reads and writes in
// guest memory. An IA-32 guest runs in 32-bit protected mode with the cdecl
// convention, an X64 guest in long mode with the Microsoft x64 convention;
// every address and UINTN field is 4 or 8 bytes, naturally aligned.
#pragma once

#include <cstdint>
#include <optional>

#include "pe_image/pe_format.h"
#include "pi/pei_services.h"
#include "pi/ppi/read_only_variable2.h"

namespace emu {

enum class GuestWidth : uint8_t { Ia32, X64 };

// Bytes of an address, of UINTN and of a PPI table slot.
constexpr uint32_t WordBytes(GuestWidth W) { return W == GuestWidth::X64 ? 8 : 4; }

// The machine of the images a guest of this width runs.
constexpr uint16_t MachineOf(GuestWidth W) {
  return W == GuestWidth::X64 ? IMAGE_FILE_MACHINE_X64 : IMAGE_FILE_MACHINE_I386;
}
constexpr std::optional<GuestWidth> WidthOfMachine(uint16_t Machine) {
  if (Machine == IMAGE_FILE_MACHINE_I386) return GuestWidth::Ia32;
  if (Machine == IMAGE_FILE_MACHINE_X64) return GuestWidth::X64;
  return std::nullopt;
}

constexpr const char* WidthName(GuestWidth W) { return W == GuestWidth::X64 ? "X64" : "IA-32"; }

// EFI_PEI_PPI_DESCRIPTOR: {Flags (UINTN, of which the foundation reads the
// low 32 bits), Guid address, Ppi address}.
constexpr uint32_t PpiDescriptorSize(GuestWidth W) { return 3 * WordBytes(W); }
constexpr uint32_t PpiDescriptorGuid(GuestWidth W) { return WordBytes(W); }
constexpr uint32_t PpiDescriptorPpi(GuestWidth W) { return 2 * WordBytes(W); }

// EFI_PEI_SERVICES: the 24-byte table header, then one slot per service.
// Services are numbered as the IA-32 table's 4-byte words (InstallPpi is
// word 6, host_pi/service_slots.h); this is the offset of a service's slot.
constexpr uint32_t kServicesHeaderBytes = sizeof(EFI_TABLE_HEADER);
constexpr uint32_t ServiceSlotOffset(GuestWidth W, uint32_t ServiceWord) {
  return kServicesHeaderBytes + WordBytes(W) * (ServiceWord - kServicesHeaderBytes / 4);
}

// A PPI's function table: one slot per function.
constexpr uint32_t PpiSlotOffset(GuestWidth W, uint32_t Slot) { return WordBytes(W) * Slot; }

// Where the services pointer lies: the word below the IDT base.
constexpr uint32_t ServicesPointerBelowIdt(GuestWidth W) { return WordBytes(W); }

static_assert(ServiceSlotOffset(GuestWidth::Ia32, 13) == 4 * 13 && ServiceSlotOffset(GuestWidth::X64, 6) == 24);
static_assert(ServiceSlotOffset(GuestWidth::X64, 13) == 24 + 8 * 7);
// The host builds these structures at X64's widths (host64): they agree.
#if PI_X64_LAYOUT
static_assert(PpiDescriptorSize(GuestWidth::X64) == sizeof(EFI_PEI_PPI_DESCRIPTOR));
static_assert(PpiDescriptorGuid(GuestWidth::X64) == offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid));
static_assert(PpiDescriptorPpi(GuestWidth::X64) == offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi));
static_assert(ServiceSlotOffset(GuestWidth::X64, 13) == offsetof(EFI_PEI_SERVICES, CreateHob));
static_assert(ServiceSlotOffset(GuestWidth::X64, 29) == offsetof(EFI_PEI_SERVICES, RegisterForShadow));
static_assert(PpiSlotOffset(GuestWidth::X64, 1) == offsetof(EFI_PEI_READ_ONLY_VARIABLE2_PPI, NextVariableName));
#endif

}  // namespace emu
