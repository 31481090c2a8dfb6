// The word of a service in the IA-32 EFI_PEI_SERVICES table, from the
// table's own declaration, on any host: the table header is 6 words on
// IA-32, and every service after it one word (one pointer on the host).
//   ServiceWord(offsetof(EFI_PEI_SERVICES, CreateHob)) == 13
#pragma once

#include <cstddef>
#include <cstdint>

#include "pi/pei_services.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/status_code.h"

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

// The word of a function in a PPI's table, from the table's declaration: the
// PPI tables hold function pointers only, one word each on IA-32.
#define PPI_FUNCTION_WORD(Ppi, Function) uint32_t(offsetof(Ppi, Function) / sizeof(void*))

static_assert(PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32) == 3 && PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32) == 17);
static_assert(PPI_FUNCTION_WORD(PCD_SERVICE_PPI, GetNextTokenSpace) == 30);
static_assert(PPI_FUNCTION_WORD(EFI_PEI_RSC_HANDLER_PPI, Unregister) == 1);

}  // namespace emu
