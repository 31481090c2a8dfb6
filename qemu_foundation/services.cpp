// The PEI services table: every slot filled, the services the modules and
// the sample PEIMs call implemented, the others answering EFI_UNSUPPORTED.
// Each service finds the foundation's state again through the IDT.
#include "qemu_foundation/foundation.h"

#include "pei_support/guid_words.h"
#include "pei_support/memory.h"
#include "pi/ppi/status_code.h"

#include "pei_support/freestanding_guard.h"

namespace {

// Answers PEI service calls from a table kept inside the FOUNDATION, which SetUpServices fills.
// Handles are plain addresses: a volume handle is VolumeBase and a file handle is the address of
// the file's header, looked up by walking the volume again from cursor 0. The boot mode, created
// HOBs and pool memory all live in the one HOB list. The HOB, pool and file services check their
// arguments before they write a result, so a failing call leaves the caller's output unchanged.
constexpr UINT64 kServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
// The major revision is in the upper 16 bits and the minor in the lower, giving 0x00010046.
constexpr UINT32 kServicesRevision = (1u << 16) | 70;

const UINT8* VolumeBytes(FOUNDATION* F) { return reinterpret_cast<const UINT8*>(UINTN(F->VolumeBase)); }

// The file whose header lies at Handle, found by walking the volume, so a
// handle that names no file is never read through.
BOOLEAN FileAt(FOUNDATION* F, UINTN Handle, emu::FvWalkFile* File) {
  for (UINT32 Cursor = 0; emu::FvNextFile(VolumeBytes(F), F->VolumeLength, &Cursor, File);)
    if (F->VolumeBase + File->Offset == Handle) return TRUE;
  return FALSE;
}

// It declares no parameters yet stands in slots of differing signatures. This works because under
// the EFI calling convention the caller removes the arguments.
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

// The HOB list starts with the handoff HOB: an 8-byte generic header, a 4-byte version, then the
// boot mode at offset 12.
EFI_STATUS EFIAPI GetBootMode(PEI_SERVICES_POINTER, UINT32* Mode) {
  if (!Mode) return EFI_INVALID_PARAMETER;
  *Mode = *reinterpret_cast<const UINT32*>(UINTN(Self()->HobList + 12));
  return EFI_SUCCESS;
}

// Writes the word that GetBootMode reads, so code that walks the HOB list sees the new mode too.
EFI_STATUS EFIAPI SetBootMode(PEI_SERVICES_POINTER, UINT32 Mode) {
  *reinterpret_cast<UINT32*>(UINTN(Self()->HobList + 12)) = Mode;
  return EFI_SUCCESS;
}

// Hands out the address of the live list, not a copy, so HOBs added later appear in it.
EFI_STATUS EFIAPI GetHobList(PEI_SERVICES_POINTER, VOID** List) {
  if (!List) return EFI_INVALID_PARAMETER;
  *List = reinterpret_cast<VOID*>(UINTN(Self()->HobList));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateHobService(PEI_SERVICES_POINTER, UINT16 Type, UINT16 Length, VOID** Hob) {
  // Length counts the generic header, so a shorter HOB could not even hold its own type and
  // length.
  if (!Hob || Length < sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_INVALID_PARAMETER;
  VOID* H = CreateHob(Self(), Type, Length);
  if (!H) return EFI_OUT_OF_RESOURCES;
  *Hob = H;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FfsFindNextVolume(PEI_SERVICES_POINTER, UINTN Instance, EFI_PEI_FV_HANDLE* Volume) {
  if (!Volume) return EFI_INVALID_PARAMETER;
  // There is one volume, so a caller that counts Instance upwards stops at 1.
  if (Instance != 0) return EFI_NOT_FOUND;
  *Volume = reinterpret_cast<EFI_PEI_FV_HANDLE>(UINTN(Self()->VolumeBase));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FfsFindNextFile(PEI_SERVICES_POINTER, UINT8 Type, EFI_PEI_FV_HANDLE Volume,
                                  EFI_PEI_FILE_HANDLE* FileHandle) {
  FOUNDATION* F = Self();
  if (!FileHandle || UINTN(Volume) != F->VolumeBase) return EFI_INVALID_PARAMETER;
  const UINTN After = UINTN(*FileHandle);
  BOOLEAN Passed = After == 0;
  emu::FvWalkFile File;
  for (UINT32 Cursor = 0; emu::FvNextFile(VolumeBytes(F), F->VolumeLength, &Cursor, &File);) {
    const UINTN Handle = F->VolumeBase + File.Offset;
    if (!Passed) {
      Passed = Handle == After;
      continue;
    }
    if (Type == 0 || File.Type == Type) {
      *FileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(UINTN(Handle));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FfsFindSectionData(PEI_SERVICES_POINTER, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE Handle,
                                     VOID** Data) {
  FOUNDATION* F = Self();
  if (!Data) return EFI_INVALID_PARAMETER;
  emu::FvWalkFile File;
  emu::FvWalkSection S;
  const UINTN At = UINTN(Handle);
  if (!FileAt(F, At, &File) || File.Type == emu::kFileTypeRaw) return EFI_NOT_FOUND;
  if (!emu::FvFindSection(VolumeBytes(F) + File.Offset, File.Size, Type, 0, &S)) return EFI_NOT_FOUND;
  *Data = reinterpret_cast<VOID*>(UINTN(At + S.DataOffset));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(PEI_SERVICES_POINTER, UINTN Size, VOID** Buffer) {
  if (!Buffer) return EFI_INVALID_PARAMETER;
  // A HOB's length has 16 bits and must hold the 8-byte header plus the size rounded up to 8. The
  // largest size allowed is 65520, which gives 65528; 65521 would give 65536 and be cut to 0.
  // Testing first also keeps Size + 7 from wrapping.
  if (Size > 0xFFFF - 8 - 7) return EFI_OUT_OF_RESOURCES;
  // The pool block is the body of a HOB: a request for 10 bytes takes 8 + 16 = 24 bytes of the
  // list.
  UINT8* H = static_cast<UINT8*>(CreateHob(Self(), EFI_HOB_TYPE_MEMORY_POOL, UINT16(8 + ((Size + 7) & ~UINTN(7)))));
  if (!H) return EFI_OUT_OF_RESOURCES;
  *Buffer = H + 8;
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID* Destination, const VOID* Source, UINTN Length) { CopyBytes(Destination, Source, Length); }

VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
  for (UINTN I = 0; I < Size; ++I) static_cast<UINT8*>(Buffer)[I] = Value;
}

// Reports go to the installed progress-code PPI, with the caller's arguments.
EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER S, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  VOID* Ppi = nullptr;
  // The PPI is looked up on each call, so one installed or replaced later is used from then on.
  // Until one exists the caller gets EFI_NOT_READY.
  if (LocatePpi(S, &EFI_PEI_PROGRESS_CODE_PPI_GUID, 0, nullptr, &Ppi) != EFI_SUCCESS) return EFI_NOT_READY;
  return static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(Ppi)->ReportStatusCode(S, Type, Value, Instance, CallerId, Data);
}

EFI_STATUS EFIAPI ResetSystem(PEI_SERVICES_POINTER) {
  FOUNDATION* F = Self();
  // kNobody is not an index into Modules, so it is tested before the name is read. No status is
  // returned after Finish, so this service relies on Finish not coming back.
  Log("ResetSystem called by %s", F->Running == kNobody ? "foundation" : F->Modules[F->Running].Name);
  Finish(VERDICT_FAILURE);
}

EFI_STATUS EFIAPI FfsFindFileByName(const EFI_GUID* Name, EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE* FileHandle) {
  FOUNDATION* F = Self();
  if (!Name || !FileHandle || UINTN(Volume) != F->VolumeBase) return EFI_INVALID_PARAMETER;
  emu::FvWalkFile File;
  for (UINT32 Cursor = 0; emu::FvNextFile(VolumeBytes(F), F->VolumeLength, &Cursor, &File);) {
    if (!IsSameGuid(VolumeBytes(F) + File.Offset, Name)) continue;
    *FileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(UINTN(F->VolumeBase + File.Offset));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  FOUNDATION* F = Self();
  MODULE* M = ModuleByHandle(F, UINTN(FileHandle));
  if (!M) return EFI_NOT_FOUND;
  if (M->InMemory) return EFI_ALREADY_STARTED;
  if (!M->ShadowRequested) {
    M->ShadowRequested = TRUE;
    F->ShadowQueue[F->ShadowCount++] = UINT32(M - F->Modules);
    Log("%s registered for shadowing", M->Name);
  }
  return EFI_SUCCESS;
}

// Some table members are typed function pointers and take a function's address directly; the ones
// declared as VOID* need this cast.
template <typename T>
VOID* Slot(T Function) {
  return reinterpret_cast<VOID*>(Function);
}

}  // namespace

void SetUpServices(FOUNDATION* F) {
  EFI_PEI_SERVICES& T = F->Services;
  VOID** Words = reinterpret_cast<VOID**>(&T);
  // Treats the table behind its header as an array of pointers, so fields there must be
  // pointer-sized. This fill has to come before the assignments below, which it would otherwise
  // undo.
  for (UINT32 W = sizeof(EFI_TABLE_HEADER) / sizeof(VOID*); W < sizeof T / sizeof(VOID*); ++W)
    Words[W] = Slot(&Unsupported);
  T.Hdr.Signature = kServicesSignature;
  T.Hdr.Revision = kServicesRevision;
  T.Hdr.HeaderSize = sizeof T;
  T.Hdr.CRC32 = 0;
  T.Hdr.Reserved = 0;
  T.InstallPpi = &InstallPpi;
  T.ReInstallPpi = &ReInstallPpi;
  T.LocatePpi = &LocatePpi;
  T.NotifyPpi = Slot(&NotifyPpi);
  T.GetBootMode = Slot(&GetBootMode);
  T.SetBootMode = Slot(&SetBootMode);
  T.GetHobList = &GetHobList;
  T.CreateHob = &CreateHobService;
  T.FfsFindNextVolume = &FfsFindNextVolume;
  T.FfsFindNextFile = Slot(&FfsFindNextFile);
  T.FfsFindSectionData = &FfsFindSectionData;
  T.AllocatePool = &AllocatePool;
  T.CopyMem = Slot(&CopyMem);
  T.SetMem = Slot(&SetMem);
  T.ReportStatusCode = &ReportStatusCode;
  T.ResetSystem = Slot(&ResetSystem);
  T.FfsFindFileByName = &FfsFindFileByName;
  T.RegisterForShadow = &RegisterForShadow;
  // PEI services are called through a pointer to the table's pointer, which this field provides.
  // It holds an absolute address, so a FOUNDATION copied elsewhere would still point at the old
  // table.
  F->ServicesPointer = &F->Services;
}
