#include "pcd_service_pei/service_tables.h"

#include "pcd_service_pei/pcd_service.h"
#include "pei_support/freestanding_guard.h"

// The boolean slots hold the 8-bit operations: a boolean is stored and read
// back as the byte it is.
extern constexpr PCD_SERVICE_PPI PcdServicePpi = {
    SetSku,        Get8,          Get16,          Get32,          Get64,         GetPtr,
    Get8,          GetSize,       Get8InSpace,    Get16InSpace,   Get32InSpace,  Get64InSpace,
    GetPtrInSpace, Get8InSpace,   GetSizeInSpace, Set8,           Set16,         Set32,
    Set64,         SetPtr,        Set8,           Set8InSpace,    Set16InSpace,  Set32InSpace,
    Set64InSpace,  SetPtrInSpace, Set8InSpace,    CallbackOnSet,  CancelCallback, GetNextToken,
    GetNextTokenSpace,
};

// The PI table names every token by (space GUID, space token).
extern constexpr EFI_PEI_PCD_PPI PeiPcdPpi = {
    SetSku,        Get8InSpace,   Get16InSpace,  Get32InSpace,  Get64InSpace,   GetPtrInSpace,
    Get8InSpace,   GetSizeInSpace, Set8InSpace,  Set16InSpace,  Set32InSpace,   Set64InSpace,
    SetPtrInSpace, Set8InSpace,   CallbackOnSet, CancelCallback, GetNextToken,  GetNextTokenSpace,
};

extern constexpr PCD_INFO_TABLES PcdInfoTables = {GetInfo, {GetInfoInSpace, GetSku}};
static_assert(sizeof(PCD_INFO_TABLES) == sizeof(PCD_INFO_SERVICE_PPI) &&
              offsetof(PCD_INFO_TABLES, Pi) == offsetof(PCD_INFO_SERVICE_PPI, GetInfoInSpace) &&
              offsetof(PCD_INFO_TABLES, Pi.GetSku) == offsetof(PCD_INFO_SERVICE_PPI, GetSku));

// Order matters: entry 1 must end the first list, because PcdInfoPpiList starts at entry 2.
extern constexpr EFI_PEI_PPI_DESCRIPTOR PcdPpiLists[4] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &PCD_SERVICE_PPI_GUID, &PcdServicePpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_PCD_PPI_GUID, &PeiPcdPpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &PCD_INFO_SERVICE_PPI_GUID, &PcdInfoTables},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_GET_PCD_INFO_PPI_GUID,
     &PcdInfoTables.Pi},
};

// The terminate flag adds 0x80000000 to the PPI flag 0x10.
static_assert(PcdPpiList[0].Flags == 0x00000010 && PcdPpiList[1].Flags == 0x80000010);
static_assert(PcdInfoPpiList[0].Flags == 0x00000010 && PcdInfoPpiList[1].Flags == 0x80000010);
static_assert(PcdServicePpi.GetBool == PcdServicePpi.Get8 && PcdServicePpi.SetBool == PcdServicePpi.Set8);
static_assert(PeiPcdPpi.GetBool == PcdServicePpi.Get8InSpace && PeiPcdPpi.SetBool == PcdServicePpi.Set8InSpace);
