#include "host_fv/ppi_names.h"

#include "pcd_service_pei/pcd_db_format.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/read_only_variable2.h"
#include "pi/ppi/status_code.h"

namespace emu {
namespace {

constexpr PpiSlot kPcdService[] = {
    {"SetSku", 1, false},         {"Get8", 1, false},           {"Get16", 1, false},
    {"Get32", 1, false},          {"Get64", 1, true},           {"GetPtr", 1, false},
    {"GetBool", 1, false},        {"GetSize", 1, false},        {"Get8InSpace", 2, false},
    {"Get16InSpace", 2, false},   {"Get32InSpace", 2, false},   {"Get64InSpace", 2, true},
    {"GetPtrInSpace", 2, false},  {"GetBoolInSpace", 2, false}, {"GetSizeInSpace", 2, false},
    {"Set8", 2, false},           {"Set16", 2, false},          {"Set32", 2, false},
    {"Set64", 2, false, 1},       {"SetPtr", 3, false},         {"SetBool", 2, false},
    {"Set8InSpace", 3, false},    {"Set16InSpace", 3, false},   {"Set32InSpace", 3, false},
    {"Set64InSpace", 3, false, 1}, {"SetPtrInSpace", 4, false},  {"SetBoolInSpace", 3, false},
    {"CallbackOnSet", 3, false},  {"CancelCallback", 3, false}, {"GetNextToken", 2, false},
    {"GetNextTokenSpace", 1, false},
};
static_assert(std::size(kPcdService) == 31);

constexpr PpiSlot kPeiPcd[] = {
    {"SetSku", 1, false},        {"Get8", 2, false},           {"Get16", 2, false},   {"Get32", 2, false},
    {"Get64", 2, true},          {"GetPtr", 2, false},         {"GetBool", 2, false}, {"GetSize", 2, false},
    {"Set8", 3, false},          {"Set16", 3, false},          {"Set32", 3, false},   {"Set64", 3, false, 1},
    {"SetPtr", 4, false},        {"SetBool", 3, false},        {"CallbackOnSet", 3, false},
    {"CancelCallback", 3, false}, {"GetNextToken", 2, false},  {"GetNextTokenSpace", 1, false},
};
static_assert(std::size(kPeiPcd) == 18);

constexpr PpiSlot kPcdInfoService[] = {{"GetInfo", 2, false}, {"GetInfoInSpace", 3, false}, {"GetSku", 0, false}};
constexpr PpiSlot kGetPcdInfo[] = {{"GetInfo", 3, false}, {"GetSku", 0, false}};
constexpr PpiSlot kRscHandler[] = {{"Register", 1, false}, {"Unregister", 1, false}};
constexpr PpiSlot kProgressCode[] = {{"ReportStatusCode", 6, false}};
constexpr PpiSlot kVariable[] = {{"GetVariable", 6, false}, {"NextVariableName", 4, false}};

constexpr EFI_GUID kPermanentMemoryGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
constexpr EFI_GUID kRscHandlerTableHobGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

struct Known {
  const char* Name;
  EFI_GUID Guid;
  std::span<const PpiSlot> Slots;
};

const Known kKnown[] = {
    {"PCD_SERVICE_PPI", PCD_SERVICE_PPI_GUID, kPcdService},
    {"EFI_PEI_PCD_PPI", EFI_PEI_PCD_PPI_GUID, kPeiPcd},
    {"PCD_INFO_SERVICE_PPI", PCD_INFO_SERVICE_PPI_GUID, kPcdInfoService},
    {"EFI_GET_PCD_INFO_PPI", EFI_GET_PCD_INFO_PPI_GUID, kGetPcdInfo},
    {"EFI_PEI_RSC_HANDLER_PPI", EFI_PEI_RSC_HANDLER_PPI_GUID, kRscHandler},
    {"EFI_PEI_PROGRESS_CODE_PPI", EFI_PEI_PROGRESS_CODE_PPI_GUID, kProgressCode},
    {"EFI_PEI_READ_ONLY_VARIABLE2_PPI", EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, kVariable},
    {"EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI", kPermanentMemoryGuid, {}},
};

}  // namespace

const Guid kPermanentMemoryInstalledPpi = GuidFromPi(kPermanentMemoryGuid);
const Guid kReadOnlyVariable2Ppi = GuidFromPi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID);
const Guid kProgressCodePpi = GuidFromPi(EFI_PEI_PROGRESS_CODE_PPI_GUID);

std::optional<Guid> KnownPpiGuid(const std::string& Name) {
  for (const auto& K : kKnown)
    if (Name == K.Name) return GuidFromPi(K.Guid);
  return std::nullopt;
}

std::string PpiName(const Guid& G) {
  for (const auto& K : kKnown)
    if (GuidFromPi(K.Guid) == G) return K.Name;
  return GuidText(G);
}

std::span<const PpiSlot> PpiSlots(const Guid& G) {
  for (const auto& K : kKnown)
    if (GuidFromPi(K.Guid) == G) return K.Slots;
  return {};
}

std::string HobGuidName(const Guid& G) {
  if (G == GuidFromPi(PCD_DB_HOB_GUID)) return "PCD database";
  if (G == GuidFromPi(PCD_MODULE_FILE_GUID)) return "PCD set-notification table";
  if (G == GuidFromPi(kRscHandlerTableHobGuid)) return "status-code handler table";
  return "";
}

}  // namespace emu
