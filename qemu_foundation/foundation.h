// The ROM foundation's state and its parts. The foundation runs from flash
// and keeps no writable globals: everything lives in FOUNDATION, which lies
// in temporary RAM and begins with the services pointer, so the pointer a
// PEIM gets (the address below the IDT base names the same place) is also
// the foundation's own way back to its state. Addresses are UINTN: the same
// sources build the IA-32 foundation and the X64 one.
#pragma once

#include "fv_format/fv_walk.h"
#include "pi/pei_services.h"
#include "pi/ppi/read_only_variable2.h"
#include "qemu_foundation/boot_block_layout.h"
#include "qemu_foundation/image_load.h"
#include "qemu_foundation/notify_descriptor.h"

// Temporary RAM, as offsets from TEMP_RAM_BASE.
constexpr UINT32 kIdtOffset = 0x10;              // 256 gates; the UINTN below holds the services pointer's address
constexpr UINT32 kIdtGateSize = PI_X64_LAYOUT ? 16 : 8;
constexpr UINT32 kIdtLimit = 256 * kIdtGateSize - 1;
constexpr UINT32 kStateOffset = PI_X64_LAYOUT ? 0x2000 : 0x1000;  // FOUNDATION, above the IDT
constexpr UINT32 kHobOffset = 0x8000;            // HOB list until memory is found
constexpr UINT32 kHobLimitOffset = 0x30000;
constexpr UINT32 kTempStackBottomOffset = 0x30000;  // stack: the top 64 KiB

// Permanent memory, once CMOS reports enough of it: images shadowed from
// 16 MiB up, the stack below 32 MiB, the HOB list above it.
constexpr UINTN kRamImagesBase = 0x01000000;
constexpr UINTN kRamStackTop = 0x02000000;
constexpr UINTN kRamStackSize = 0x00010000;
constexpr UINTN kRamHobBase = 0x02000000;
constexpr UINTN kRamHobSize = 0x00040000;
constexpr UINTN kRamNeeded = kRamHobBase + kRamHobSize;

constexpr UINT32 kMaxPpis = 64;
constexpr UINT32 kMaxNotifies = 32;
constexpr UINT32 kMaxModules = 24;
constexpr UINT32 kMaxNameLength = 40;


constexpr UINT8 kNobody = 0xFF;  // "by foundation" in the log

struct PPI_RECORD {
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor;
  UINT8 InstalledBy;  // module index or kNobody
};

struct NOTIFY_RECORD {
  const EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor;
  UINT32 DispatchedUpTo;  // dispatch kind: PPIs below this index were already announced
};

enum MODULE_STATE : UINT8 { MODULE_WAITING, MODULE_STARTED, MODULE_REFUSED };

struct MODULE {
  UINTN FileHandle;        // address of the file header
  UINT32 FileSize;
  const UINT8* Image;      // the PE32 or TE section's data
  UINT32 ImageSize;
  PE_IMAGE_INFO Info;
  BOOLEAN ExecutesInPlace;
  const UINT8* Depex;
  UINT32 DepexSize;
  UINTN MemoryBase;        // where its copy in memory runs, 0 until shadowed
  EFI_STATUS Status;       // of its last start
  UINT8 State;
  BOOLEAN Deferred, ShadowRequested, InMemory, Failed;
  CHAR8 Name[kMaxNameLength];
};

struct FOUNDATION {
  const EFI_PEI_SERVICES* ServicesPointer;  // first: PEI_SERVICES_POINTER points here
  EFI_PEI_SERVICES Services;
  UINTN TempRamBase, TempRamSize;
  UINTN VolumeBase;
  UINT32 VolumeLength, FileCount;
  UINTN HobList, EndOfHobs, HobLimit;       // EndOfHobs: the END_OF_HOB_LIST HOB
  UINTN StackBottom;                       // of the stack in use, for the peak-stack figure
  UINTN MemoryTop;                         // from CMOS; 0 before discovery
  UINTN RamNext;                           // next free byte for shadowed images
  BOOLEAN MemoryFound;
  UINT8 Running;                           // module whose entry runs, or kNobody
  UINT32 PpiCount, NotifyCount, ModuleCount;
  UINT32 ShadowQueue[kMaxModules], ShadowCount;
  UINT32 Failures;                         // modules that failed or were never dispatched
  UINT32 Refused;                          // files refused as damaged
  UINT32 VariableCount;
  const UINT8* VariableStore;
  UINT32 VariableStoreSize;
  PPI_RECORD Ppis[kMaxPpis];
  NOTIFY_RECORD Notifies[kMaxNotifies];
  MODULE Modules[kMaxModules];
};

// The state, found again through the IDT like every PEIM finds its services.
FOUNDATION* Self();
inline PEI_SERVICES_POINTER ServicesOf(FOUNDATION* F) { return &F->ServicesPointer; }

// serial_log.cpp: the COM1 log. Format: %s text, %X an address or other
// UINTN as 0x%08X (more digits when it needs them), %x a UINT32 as 0x%X, %u
// a UINT32 in decimal, %g a GUID's registry text, %S a status name, %% itself.
void SerialInit();
void SerialPut(char C);
void Log(const CHAR8* Format, ...);
void LogPart(const CHAR8* Format, ...);  // the same, without ending the line
const CHAR8* StatusName(EFI_STATUS Status);

// names.cpp: names the log gives well-known PPIs and HOBs; null if none.
const CHAR8* PpiName(const EFI_GUID* Guid);
const CHAR8* HobGuidName(const EFI_GUID* Guid);

// port_io.cpp
UINT8 PortIn8(UINT16 Port);
void PortOut8(UINT16 Port, UINT8 Value);
void PortOut16(UINT16 Port, UINT16 Value);
[[noreturn]] void Halt();
// cpu_ia32.cpp, cpu_x64.cpp
void SetUpIdt(FOUNDATION* F);
UINTN StackPointer();
// Calls Continue(F) on a stack whose top is Top; never returns.
[[noreturn]] void SwitchStack(void (*Continue)(FOUNDATION*), FOUNDATION* F, UINTN Top);

// port_io.cpp: the boot's result through isa-debug-exit.
// The values are the exit statuses of both foundations (README, "Boot verdicts").
enum VERDICT : UINT8 { VERDICT_SUCCESS = 0, VERDICT_FAILURE = 1, VERDICT_REFUSED = 3, VERDICT_FAULT = 4 };
[[noreturn]] void Finish(VERDICT Verdict);

// hob_list.cpp
void HobListInit(FOUNDATION* F, UINTN Base, UINTN Limit);
VOID* CreateHob(FOUNDATION* F, UINT16 Type, UINT16 Length);
void MoveHobList(FOUNDATION* F, UINTN Base, UINTN Limit);
void DumpHobs(FOUNDATION* F);
// The PCD database HOB's bytes on COM1, 32 a line ("pcd-hob: 04 00 ..."),
// for pcdtool dump --hob: asked for through fw_cfg (kDumpPcdRequest).
void DumpDatabaseHob(FOUNDATION* F);

// fw_cfg.cpp: true when QEMU's fw_cfg device lists a file of this name.
BOOLEAN FwCfgHasFile(const CHAR8* Name);
inline constexpr const CHAR8* kDumpPcdRequest = "opt/pei/dump-pcd";

// ppi_database.cpp
EFI_STATUS EFIAPI InstallPpi(PEI_SERVICES_POINTER S, const EFI_PEI_PPI_DESCRIPTOR* List);
EFI_STATUS EFIAPI ReInstallPpi(PEI_SERVICES_POINTER S, const EFI_PEI_PPI_DESCRIPTOR* Old,
                               const EFI_PEI_PPI_DESCRIPTOR* New);
EFI_STATUS EFIAPI LocatePpi(PEI_SERVICES_POINTER S, const EFI_GUID* Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi);
EFI_STATUS EFIAPI NotifyPpi(PEI_SERVICES_POINTER S, const EFI_PEI_NOTIFY_DESCRIPTOR* List);
void RunDispatchNotifications(FOUNDATION* F);
// A PPI of the foundation's own: recorded and announced to callbacks; the
// caller writes the log line.
void InstallFoundationPpi(FOUNDATION* F, const EFI_PEI_PPI_DESCRIPTOR* Descriptor);
BOOLEAN PpiInstalled(FOUNDATION* F, const EFI_GUID* Guid);

// depex.cpp: the dependency expression's verdict.
enum DEPEX_RESULT : UINT8 { DEPEX_SATISFIED, DEPEX_NOT_SATISFIED, DEPEX_MALFORMED };
DEPEX_RESULT EvaluateDepex(FOUNDATION* F, const UINT8* Program, UINT32 Size, UINT32* BadOffset);
void LogDepex(const UINT8* Program, UINT32 Size);

// dispatcher.cpp
void FindModules(FOUNDATION* F);
// Starts every module whose turn has come, until a pass starts none.
void Dispatch(FOUNDATION* F, BOOLEAN PostMemory);
void Shadow(FOUNDATION* F);
MODULE* ModuleByHandle(FOUNDATION* F, UINTN FileHandle);
// The name of the module whose image holds Address, or "foundation".
const CHAR8* CodeOwner(FOUNDATION* F, UINTN Address);

// services.cpp
void SetUpServices(FOUNDATION* F);

// variables.cpp
void InstallVariablePpi(FOUNDATION* F);

// memory_init.cpp: CMOS sizing, the resource HOB, the stack and HOB list
// moved to permanent memory; then Continue runs on the new stack.
BOOLEAN DiscoverMemory(FOUNDATION* F, void (*Continue)(FOUNDATION*));
