// The foundation's entry, called by the boot block in 32-bit protected mode
// on the temporary stack: state, IDT and services in temporary RAM, the HOB
// list, the boot volume's PEIMs dispatched in place, memory discovered,
// shadowing, the modules that need memory, the HOB list on COM1 and the
// verdict through the exit device.
#include "qemu_foundation/foundation.h"

#include "pei_support/memory.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr EFI_GUID kPermanentMemoryInstalledGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
// A PPI without an interface, as PI announces permanent memory.
constexpr EFI_PEI_PPI_DESCRIPTOR kPermanentMemoryList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kPermanentMemoryInstalledGuid, nullptr};

[[noreturn]] void Conclude(FOUNDATION* F) {
  for (UINT32 I = 0; I < F->ModuleCount; ++I) {
    if (F->Modules[I].State != MODULE_WAITING) continue;
    Log("Not dispatched: %s: dependencies never satisfied", F->Modules[I].Name);
    ++F->Failures;
  }
  DumpHobs(F);
  if (FwCfgHasFile(kDumpPcdRequest)) DumpDatabaseHob(F);
  Log("Summary:");
  for (UINT32 I = 0; I < F->ModuleCount; ++I) {
    const MODULE& M = F->Modules[I];
    if (M.State == MODULE_STARTED)
      Log("  %s from %s, %S", M.Name, M.InMemory ? "memory" : "flash", M.Status);
    else
      Log("  %s not dispatched", M.Name);
  }
  if (F->Refused) {
    Log("Verdict: %u file(s) refused as damaged, %u module(s) failed or were not dispatched", F->Refused, F->Failures);
    Finish(VERDICT_REFUSED);
  }
  if (F->Failures) {
    Log("Verdict: %u module(s) failed or were not dispatched", F->Failures);
    Finish(VERDICT_FAILURE);
  }
  Log("Verdict: every module dispatched and returned EFI_SUCCESS");
  Finish(VERDICT_SUCCESS);
}

void AfterMemory(FOUNDATION* F) {
  InstallFoundationPpi(F, &kPermanentMemoryList);
  Log("PPI installed: EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI by foundation");
  Shadow(F);
  Dispatch(F, TRUE);
  Conclude(F);
}

}  // namespace

extern "C" [[noreturn]] void EFIAPI FoundationEntry(UINTN TempRamBase, UINTN TempRamSize, UINTN VolumeBase) {
  FOUNDATION* F = reinterpret_cast<FOUNDATION*>(UINTN(TempRamBase + kStateOffset));
  ZeroBytes(F, sizeof *F);
  static_assert(kStateOffset + sizeof(FOUNDATION) <= kHobOffset, "the state must fit below the HOB list");
  F->TempRamBase = TempRamBase;
  F->TempRamSize = TempRamSize;
  F->VolumeBase = VolumeBase;
  F->Running = kNobody;
  SerialInit();
  SetUpServices(F);
  SetUpIdt(F);
  HobListInit(F, TempRamBase + kHobOffset, TempRamBase + kHobLimitOffset);
  F->StackBottom = TempRamBase + kTempStackBottomOffset;
  Log("PEI foundation: temporary RAM %X-%X, HOB list %X, IDT %X, services table %X", TempRamBase,
      TempRamBase + TempRamSize - 1, F->HobList, TempRamBase + kIdtOffset, UINTN(&F->Services));
  // The volume runs to 4 GiB at most, where the ROM ends.
  emu::FV_FAULT Fault;
  F->VolumeLength = emu::FvCheckHeader(reinterpret_cast<const UINT8*>(UINTN(VolumeBase)), UINT32(0u - UINT32(VolumeBase)), nullptr, &Fault);
  if (!F->VolumeLength) {
    Log("Refused the firmware volume at %X: volume offset %x: %s", VolumeBase, Fault.Offset, emu::FvFaultText(Fault.Kind));
    Finish(VERDICT_REFUSED);
  }
  emu::FvWalkFile File;
  UINT32 Files = 0;
  for (UINT32 Cursor = 0; emu::FvNextFile(reinterpret_cast<const UINT8*>(UINTN(VolumeBase)), F->VolumeLength, &Cursor, &File);)
    ++Files;
  Log("Firmware volume at %X, %u bytes, %u files", VolumeBase, F->VolumeLength, Files);
  FindModules(F);
  InstallVariablePpi(F);
  Dispatch(F, FALSE);
  if (DiscoverMemory(F, AfterMemory)) Halt();  // not reached: AfterMemory concludes
  Conclude(F);
}
