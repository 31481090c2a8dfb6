// The dispatcher: finds the PEIMs of the boot volume, starts each once its
// dependency expression holds (retrying deferred ones until a pass starts
// none), in place from flash before memory is found and from memory after,
// and starts again from memory the modules that asked to be shadowed.
#include "qemu_foundation/foundation.h"

#include "pei_support/memory.h"
#include "pei_support/unaligned.h"

#include "pei_support/freestanding_guard.h"

namespace {

// Turns the PEIM files of a volume into MODULE records and runs their entry points, with
// FOUNDATION as the shared state. FindModules must run first, since Dispatch and Shadow only walk
// what is recorded there. Both hand modules to Start, which marks the record started or refused;
// here no record goes back to MODULE_WAITING. Once memory is found, Shadow runs before the second
// Dispatch.
constexpr UINT8 kStackPaint = 0xA5;
constexpr UINT32 kPageSize = 0x1000;

const UINT8* At(UINTN Address) { return reinterpret_cast<const UINT8*>(UINTN(Address)); }

void GuidText(const UINT8* G, CHAR8* Out) {
  static constexpr CHAR8 kHex[] = "0123456789ABCDEF";
  // The first three GUID fields are stored little-endian, so their bytes are read backwards: F5 6E
  // B8 2A prints as 2AB86EF5. Out needs 37 bytes, 36 characters and the closing zero.
  static constexpr UINT8 kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  UINT32 N = 0;
  for (UINT32 I = 0; I < 16; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) Out[N++] = '-';
    Out[N++] = kHex[G[kOrder[I]] >> 4];
    Out[N++] = kHex[G[kOrder[I]] & 0xF];
  }
  Out[N] = 0;
}

// The name a module goes by in the log: its user-interface section, else its GUID.
void NameModule(MODULE& M, const UINT8* File, UINT32 FileSize) {
  emu::FvWalkSection Ui;
  if (emu::FvFindSection(File, FileSize, EFI_SECTION_USER_INTERFACE, 0, &Ui) && Ui.DataSize >= 2) {
    UINT32 N = 0;
    for (UINT32 I = 0; I + 1 < Ui.DataSize && N + 1 < kMaxNameLength; I += 2) {
      const UINT16 C = ReadLe16(File + Ui.DataOffset + I);
      if (C == 0) break;
      M.Name[N++] = C >= 0x20 && C < 0x7F ? CHAR8(C) : '?';
    }
    M.Name[N] = 0;
    if (N) return;
  }
  GuidText(File, M.Name);
}

UINTN ImageBaseFor(const MODULE& M, BOOLEAN FromMemory) {
  return FromMemory ? M.MemoryBase : InPlaceBase(M.Image, M.Info);
}

void Start(FOUNDATION* F, UINT32 Index, BOOLEAN FromMemory) {
  MODULE& M = F->Modules[Index];
  const EFI_GUID* Name = reinterpret_cast<const EFI_GUID*>(UINTN(M.FileHandle));
  if (FromMemory) {
    const UINT32 Size = (M.Info.SizeOfImage + kPageSize - 1) & ~(kPageSize - 1);
    const UINTN Base = (F->RamNext + kPageSize - 1) & ~UINTN(kPageSize - 1);
    if (Base < F->RamNext || Size > kRamStackTop - kRamStackSize - Base) {
      Log("Not loading %s: no room in memory for %u bytes", M.Name, Size);
      M.State = MODULE_REFUSED;
      ++F->Failures;
      return;
    }
    if (!LoadImage(M.Image, M.Info, reinterpret_cast<UINT8*>(UINTN(Base)), Size, Base)) {
      Log("Not loading %s: its image does not fit %u bytes at %X", M.Name, Size, Base);
      M.State = MODULE_REFUSED;
      ++F->Failures;
      return;
    }
    F->RamNext = Base + Size;
    M.MemoryBase = Base;
    M.InMemory = TRUE;
    if (UINT8* H = static_cast<UINT8*>(CreateHob(F, EFI_HOB_TYPE_MEMORY_ALLOCATION, 48))) {
      GuidCopy(H + 8, Name);
      WriteLe64(H + 24, Base);
      WriteLe64(H + 32, Size);
      WriteLe32(H + 40, 3);  // boot-services code
    }
  }
  const UINTN Base = ImageBaseFor(M, FromMemory);
  const UINTN Entry = Base + M.Info.EntryPoint;
  Log(FromMemory ? "Loading %s %g into memory at %X, entry %X, %u bytes" : "Starting %s %g in place at %X, entry %X, %u bytes",
      M.Name, Name, Base, Entry, M.Info.SizeOfImage);
  // The stack below this frame is painted, so its deepest use shows after.
  const UINTN Top = StackPointer() - 64;
  for (UINTN P = F->StackBottom; P < Top; ++P) *reinterpret_cast<volatile UINT8*>(UINTN(P)) = kStackPaint;
  const UINT8 Outer = F->Running;
  F->Running = UINT8(Index);
  M.State = MODULE_STARTED;
  M.Status = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(UINTN(Entry))(
      reinterpret_cast<EFI_PEI_FILE_HANDLE>(UINTN(M.FileHandle)), ServicesOf(F));
  F->Running = Outer;
  UINTN Deepest = F->StackBottom;
  while (Deepest < Top && *At(Deepest) == kStackPaint) ++Deepest;
  Log("%s returned %S (peak stack %u bytes)", M.Name, M.Status, UINT32(Top + 64 - Deepest));
  if (M.Status != EFI_SUCCESS && !M.Failed) {
    M.Failed = TRUE;
    ++F->Failures;
  }
  RunDispatchNotifications(F);
}

// The name a refused file goes by: its user-interface section, else its type.
const CHAR8* FileLabel(const UINT8* H, UINT32 Size, CHAR8* Name) {
  MODULE Named;
  NameModule(Named, H, Size);
  UINT32 N = 0;
  while (Named.Name[N] && N + 1 < kMaxNameLength) {
    Name[N] = Named.Name[N];
    ++N;
  }
  Name[N] = 0;
  return Name;
}

void Refuse(FOUNDATION* F, const UINT8* H, UINT32 Size, const CHAR8* Why, UINT32 Offset) {
  CHAR8 Name[kMaxNameLength];
  Log("Refused file %s %g: %s (volume offset %x)", FileLabel(H, Size, Name), reinterpret_cast<const EFI_GUID*>(H), Why,
      Offset);
  ++F->Refused;
}

}  // namespace

MODULE* ModuleByHandle(FOUNDATION* F, UINTN FileHandle) {
  for (UINT32 I = 0; I < F->ModuleCount; ++I)
    if (F->Modules[I].FileHandle == FileHandle) return &F->Modules[I];
  return nullptr;
}

const CHAR8* CodeOwner(FOUNDATION* F, UINTN Address) {
  for (UINT32 I = 0; I < F->ModuleCount; ++I) {
    const MODULE& M = F->Modules[I];
    const UINTN Xip = InPlaceBase(M.Image, M.Info);
    if (Address - Xip < M.Info.SizeOfImage) return M.Name;
    if (M.MemoryBase && Address - M.MemoryBase < M.Info.SizeOfImage) return M.Name;
  }
  return "foundation";
}

// Every file of the volume: a damaged one is refused with a line naming it
// (and the walk's services never show it), a malformed file header refuses
// it and every file after it; the PEIMs among the sound files are kept.
void FindModules(FOUNDATION* F) {
  const UINT8* Volume = At(F->VolumeBase);
  emu::FvWalkFile File;
  emu::FV_FAULT End;
  UINT32 Cursor = 0;
  for (; emu::FvNextAnyFile(Volume, F->VolumeLength, &Cursor, &File, &End);) {
    ++F->FileCount;
    if (File.Deleted || File.Type == emu::kFileTypePad) continue;
    const UINT8* H = Volume + File.Offset;
    if (File.Fault.Kind != emu::FV_FAULT_NONE) {
      Refuse(F, H, File.Size, emu::FvFaultText(File.Fault.Kind), File.Fault.Offset);
      continue;
    }
    if (File.Type != emu::kFileTypePeim) continue;
    if (F->ModuleCount == kMaxModules) {
      Log("Not dispatching the PEIM at %X: more than %u PEIMs", F->VolumeBase + File.Offset, kMaxModules);
      ++F->Failures;
      continue;
    }
    MODULE& M = F->Modules[F->ModuleCount++];
    ZeroBytes(&M, sizeof M);
    M.FileHandle = F->VolumeBase + File.Offset;
    M.FileSize = File.Size;
    NameModule(M, H, File.Size);
    emu::FvWalkSection S;
    const BOOLEAN Pe = emu::FvFindSection(H, File.Size, EFI_SECTION_PE32, 0, &S);
    if (Pe || emu::FvFindSection(H, File.Size, EFI_SECTION_TE, 0, &S)) {
      M.Image = H + S.DataOffset;
      M.ImageSize = S.DataSize;
    }
    if (!M.Image) {
      Refuse(F, H, File.Size, "no PE32 or TE section", File.Offset);
      M.State = MODULE_REFUSED;
      continue;
    }
    const PE_IMAGE_FAULT Fault = CheckModuleImage(M.Image, M.ImageSize, kFoundationMachine, &M.Info);
    // An image for another machine is the one refusal a platform builder
    // meets by mistake: said in the loader's words, not as a rule number.
    if (Fault.Kind == PE_FAULT_MACHINE || Fault.Kind == PE_FAULT_MACHINE_X64) {
      Log("Refused file %s %g: its image at %X: image offset %x: machine is %x, not %s (%x)", M.Name,
          reinterpret_cast<const EFI_GUID*>(H), UINTN(M.Image), Fault.Offset, Fault.Value,
          kFoundationMachine == IMAGE_FILE_MACHINE_X64 ? "x64" : "i386", UINT32(kFoundationMachine));
      M.State = MODULE_REFUSED;
      ++F->Refused;
      continue;
    }
    if (Fault.Kind != PE_FAULT_NONE) {
      Log("Refused file %s %g: its image at %X breaks image rule %u at image offset %x (value %x)", M.Name,
          reinterpret_cast<const EFI_GUID*>(H), UINTN(M.Image), Fault.Kind, Fault.Offset, Fault.Value);
      M.State = MODULE_REFUSED;
      ++F->Refused;
      continue;
    }
    M.ExecutesInPlace = ExecutesInPlace(M.Image, M.Info);
    Log("Found %s %g: %s image at %X, %u bytes, %s", M.Name, reinterpret_cast<const EFI_GUID*>(H),
        M.Info.Form == PE_IMAGE_FORM_TE ? "TE" : kFoundationMachine == IMAGE_FILE_MACHINE_X64 ? "PE32+" : "PE32",
        UINTN(M.Image), M.ImageSize,
        M.ExecutesInPlace ? "executes in place" : "needs memory");
    if (emu::FvFindSection(H, File.Size, EFI_SECTION_PEI_DEPEX, 0, &S)) {
      M.Depex = H + S.DataOffset;
      M.DepexSize = S.DataSize;
    }
  }
  if (End.Kind != emu::FV_FAULT_NONE) {
    Log("Refused the file header at volume offset %x and every file after it: %s", Cursor, emu::FvFaultText(End.Kind));
    ++F->Refused;
  }
}

// If module 0 waits for a PPI of module 1, pass one defers 0 and starts 1, pass two starts 0, and
// pass three starts none and ends the loop.
void Dispatch(FOUNDATION* F, BOOLEAN PostMemory) {
  for (BOOLEAN Progress = TRUE; Progress;) {
    Progress = FALSE;
    for (UINT32 I = 0; I < F->ModuleCount; ++I) {
      MODULE& M = F->Modules[I];
      if (M.State != MODULE_WAITING) continue;
      if (!PostMemory && !M.ExecutesInPlace) {
        // Deferred only silences repeats; the module is tested anew in each pass.
        if (!M.Deferred) Log("Deferred %s: cannot execute in place", M.Name);
        M.Deferred = TRUE;
        continue;
      }
      if (M.Depex) {
        UINT32 Bad = 0;
        const DEPEX_RESULT R = EvaluateDepex(F, M.Depex, M.DepexSize, &Bad);
        if (R == DEPEX_MALFORMED) {
          Log("Not dispatching %s: dependency expression byte %u is malformed", M.Name, Bad);
          M.State = MODULE_REFUSED;
          ++F->Failures;
          continue;
        }
        if (R == DEPEX_NOT_SATISFIED) {
          if (!M.Deferred) {
            LogPart("Deferred %s: waits for ", M.Name);
            LogDepex(M.Depex, M.DepexSize);
            Log("");
          }
          M.Deferred = TRUE;
          continue;
        }
      }
      Start(F, I, PostMemory);
      // Set even if Start refused the image; its state has left MODULE_WAITING, so the loop still
      // ends.
      Progress = TRUE;
    }
  }
}

// A module whose start from flash failed is not started again: what it
// left behind is not what a start from memory expects to find.
void Shadow(FOUNDATION* F) {
  for (UINT32 Q = 0; Q < F->ShadowCount; ++Q) {
    MODULE& M = F->Modules[F->ShadowQueue[Q]];
    if (EFI_ERROR(M.Status)) {
      Log("Not shadowing %s: its start from flash returned %S", M.Name, M.Status);
      continue;
    }
    Log("Shadowing %s from flash %X to memory", M.Name, InPlaceBase(M.Image, M.Info));
    Start(F, F->ShadowQueue[Q], TRUE);
  }
}
