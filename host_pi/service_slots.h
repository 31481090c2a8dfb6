// The word of a service in the IA-32 EFI_PEI_SERVICES table, from the
// table's own declaration, on any host: the table header is 6 words on
// IA-32, and every service after it one word (one pointer on the host).
//   ServiceWord(offsetof(EFI_PEI_SERVICES, CreateHob)) == 13
#pragma once

#include <cstddef>
#include <cstdint>

#include "pi/pei_services.h"

namespace emu {

constexpr uint32_t kServicesHeaderWords = 6;
constexpr uint32_t kServiceWords = kServicesHeaderWords + (sizeof(EFI_PEI_SERVICES) - sizeof(EFI_TABLE_HEADER)) /
                                                              sizeof(void*);

constexpr uint32_t ServiceWord(size_t Offset) {
  return kServicesHeaderWords + uint32_t((Offset - sizeof(EFI_TABLE_HEADER)) / sizeof(void*));
}

#define PEI_SERVICE_WORD(Service) ::emu::ServiceWord(offsetof(EFI_PEI_SERVICES, Service))

static_assert(PEI_SERVICE_WORD(InstallPpi) == 6 && PEI_SERVICE_WORD(CreateHob) == 13);
static_assert(PEI_SERVICE_WORD(RegisterForShadow) == 29 && kServiceWords == 34);

}  // namespace emu
