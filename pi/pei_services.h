// EFI_PEI_SERVICES: a 24-byte table header, then the services as function
// addresses (4 bytes each on IA-32, 8 on X64). The slot positions are fixed by PI; the static_asserts
// pin the ones this system calls.
#pragma once

#include "pi/ffs_section.h"
#include "pi/hob.h"
#include "pi/ppi_descriptor.h"
#include "pi/status.h"

// These declarations are how a PEIM calls the PEI foundation. The entry point receives a
// PEI_SERVICES_POINTER; a caller follows it twice to reach the table, picks a slot and, for all
// but two services, passes the same pointer back as the first argument. Results come back through
// pointer parameters, and the return value is the status. The struct is declared ahead of its body
// because the slot types mention the pointer type and the body needs the slot types.
struct EFI_PEI_SERVICES;
struct EFI_STATUS_CODE_DATA;

typedef VOID* EFI_PEI_FV_HANDLE;
typedef VOID* EFI_PEI_FILE_HANDLE;
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// 8 + 4 * 4 = 24 bytes with no padding, which puts the first service at word 6 on IA-32.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// The extra level of indirection lets the whole table be swapped by storing one address, as
// TableOverride does. The table is const through this pointer, so a slot is changed in a copy.
typedef const EFI_PEI_SERVICES** PEI_SERVICES_POINTER;

// The PI foundation records descriptor addresses, so an installed list must stay in place after
// the call returns.
typedef EFI_STATUS(EFIAPI* EFI_PEI_INSTALL_PPI)(PEI_SERVICES_POINTER PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
typedef EFI_STATUS(EFIAPI* EFI_PEI_REINSTALL_PPI)(PEI_SERVICES_POINTER PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
// Instance counts from zero among the PPIs that share Guid; raising it until the call fails visits
// each of them.
typedef EFI_STATUS(EFIAPI* EFI_PEI_LOCATE_PPI)(PEI_SERVICES_POINTER PeiServices, const EFI_GUID* Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                               VOID** Ppi);
// The caller walks from the returned address by adding each HobLength until it meets
// EFI_HOB_TYPE_END_OF_HOB_LIST.
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_HOB_LIST)(PEI_SERVICES_POINTER PeiServices, VOID** HobList);
// Length counts the header too: a GUID HOB with 10 data bytes asks for 24 + 10 = 34. It is 16 bits
// wide, so a larger size must be rejected before the call; 0x10008 would arrive as 8.
typedef EFI_STATUS(EFIAPI* EFI_PEI_CREATE_HOB)(PEI_SERVICES_POINTER PeiServices, UINT16 Type, UINT16 Length,
                                               VOID** Hob);
typedef EFI_STATUS(EFIAPI* EFI_PEI_FFS_FIND_NEXT_VOLUME2)(PEI_SERVICES_POINTER PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE* VolumeHandle);
typedef EFI_STATUS(EFIAPI* EFI_PEI_FFS_FIND_SECTION_DATA2)(PEI_SERVICES_POINTER PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID** SectionData);
// The table has no slot that gives pool memory back, so repeated calls use up more of it.
typedef EFI_STATUS(EFIAPI* EFI_PEI_ALLOCATE_POOL)(PEI_SERVICES_POINTER PeiServices, UINTN Size, VOID** Buffer);
// Type, Value and Instance are all 32-bit integers, so swapped arguments still compile.
typedef EFI_STATUS(EFIAPI* EFI_PEI_REPORT_STATUS_CODE)(PEI_SERVICES_POINTER PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       const EFI_GUID* CallerId,
                                                       const EFI_STATUS_CODE_DATA* Data);
// PI passes no PeiServices to these two.
typedef EFI_STATUS(EFIAPI* EFI_PEI_FFS_FIND_BY_NAME)(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE* FileHandle);
// A PEIM passes the FileHandle its own entry point was given, to be entered again once permanent
// memory is available.
typedef EFI_STATUS(EFIAPI* EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);

// A slot this system never calls.
typedef VOID* EFI_PEI_UNUSED_SERVICE;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // The word numbers count 4-byte units from the start of the table, so word 8 is offset 0x20.
  // They hold only where addresses are 32 bits; a 64-bit host build has wider slots and must go by
  // member name.
  EFI_PEI_INSTALL_PPI InstallPpi;                  // word 6
  EFI_PEI_REINSTALL_PPI ReInstallPpi;              // word 7
  EFI_PEI_LOCATE_PPI LocatePpi;                    // word 8
  // An unused slot still takes up one address, and removing it would shift every service after it.
  // Its VOID* type makes a call through it a compile error; to use the slot, give it its PI
  // function type and an offset check below.
  EFI_PEI_UNUSED_SERVICE NotifyPpi;                // word 9
  EFI_PEI_UNUSED_SERVICE GetBootMode;              // word 10
  EFI_PEI_UNUSED_SERVICE SetBootMode;              // word 11
  EFI_PEI_GET_HOB_LIST GetHobList;                 // word 12
  EFI_PEI_CREATE_HOB CreateHob;                    // word 13
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume; // word 14
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;          // word 15
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;  // word 16
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;         // word 17
  EFI_PEI_UNUSED_SERVICE AllocatePages;            // word 18
  EFI_PEI_ALLOCATE_POOL AllocatePool;              // word 19
  EFI_PEI_UNUSED_SERVICE CopyMem;                  // word 20
  EFI_PEI_UNUSED_SERVICE SetMem;                   // word 21
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;     // word 22
  EFI_PEI_UNUSED_SERVICE ResetSystem;              // word 23
  EFI_PEI_UNUSED_SERVICE CpuIo;                    // word 24
  EFI_PEI_UNUSED_SERVICE PciCfg;                   // word 25
  // Called without PeiServices, unlike the slots before it that have a function type.
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;      // word 26
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;           // word 27
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;         // word 28
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;   // word 29
  EFI_PEI_UNUSED_SERVICE FindSectionData3;         // word 30
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;          // word 31
  EFI_PEI_UNUSED_SERVICE ResetSystem2;             // word 32
  EFI_PEI_UNUSED_SERVICE FreePages;                // word 33
};

// PEIM entry point, PI form.
typedef EFI_STATUS(EFIAPI* EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle, PEI_SERVICES_POINTER PeiServices);

#if PI_IA32_LAYOUT
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(offsetof(EFI_PEI_SERVICES, ReInstallPpi) == 0x1C);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20);
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 0x30);
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 0x34);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume) == 0x38);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindSectionData) == 0x40);
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 0x4C);
static_assert(offsetof(EFI_PEI_SERVICES, ReportStatusCode) == 0x58);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindFileByName) == 0x68);
static_assert(offsetof(EFI_PEI_SERVICES, RegisterForShadow) == 0x74);
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88);
#else
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(offsetof(EFI_PEI_SERVICES, ReInstallPpi) == 0x20);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x28);
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 0x48);
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 0x50);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume) == 0x58);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindSectionData) == 0x68);
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 0x80);
static_assert(offsetof(EFI_PEI_SERVICES, ReportStatusCode) == 0x98);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindFileByName) == 0xB8);
static_assert(offsetof(EFI_PEI_SERVICES, RegisterForShadow) == 0xD0);
static_assert(sizeof(EFI_PEI_SERVICES) == 0xF8);
#endif
