// Names the log gives the PPIs and HOBs of this system.
#include "qemu_foundation/foundation.h"

#include "pcd_service_pei/pcd_db_format.h"
#include "pei_support/guid_words.h"
#include "pei_support/memory.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/status_code.h"

#include "pei_support/freestanding_guard.h"

namespace {

struct NAMED_GUID {
  const CHAR8* Name;
  EFI_GUID Guid;
};

// A PPI missing from this table is no error: PpiName returns null, and the log lines of the PPI
// database print the GUID itself instead.
constexpr NAMED_GUID kPpis[] = {
    {"PCD_SERVICE_PPI", PCD_SERVICE_PPI_GUID},
    {"EFI_PEI_PCD_PPI", EFI_PEI_PCD_PPI_GUID},
    {"PCD_INFO_SERVICE_PPI", PCD_INFO_SERVICE_PPI_GUID},
    {"EFI_GET_PCD_INFO_PPI", EFI_GET_PCD_INFO_PPI_GUID},
    {"EFI_PEI_RSC_HANDLER_PPI", EFI_PEI_RSC_HANDLER_PPI_GUID},
    {"EFI_PEI_PROGRESS_CODE_PPI", EFI_PEI_PROGRESS_CODE_PPI_GUID},
    {"EFI_PEI_READ_ONLY_VARIABLE2_PPI", EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID},
    {"EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI",
     {0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}}},
};

// DumpHobs looks these up for GUID extension HOBs; a name found here is added after the GUID in
// the log.
constexpr NAMED_GUID kHobs[] = {
    {"PCD database", PCD_DB_HOB_GUID},
    {"PCD set-notification table", PCD_MODULE_FILE_GUID},
    {"status-code handler table", {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}}},
};

template <UINT32 N>
const CHAR8* Find(const NAMED_GUID (&Table)[N], const EFI_GUID* Guid) {
  for (const auto& E : Table)
    if (IsSameGuid(&E.Guid, Guid)) return E.Name;
  return nullptr;
}

}  // namespace

const CHAR8* PpiName(const EFI_GUID* Guid) { return Find(kPpis, Guid); }
const CHAR8* HobGuidName(const EFI_GUID* Guid) { return Find(kHobs, Guid); }
