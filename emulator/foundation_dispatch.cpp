// Dispatch: PEIMs started from flash in volume order as their dependency
// expressions allow, memory discovery, and the shadowing of the modules that
// asked for it (loaded into memory, made read and execute, started again).
#include "emulator/pei_foundation.h"

#include <cstring>

#include "host_fv/depex.h"
#include "emulator/foundation_module.h"
#include "emulator/guest_layout.h"
#include "emulator/guest_width.h"
#include "host_pi/foundation_rules.h"
#include "host_pi/hex_text.h"
#include "pi/hob.h"
#include "pi/ppi_descriptor.h"
#include "pi/status.h"

namespace emu {

bool PeiFoundation::Start(Module& M, bool FromMemory) {
  uint32_t Base = M.XipBase, StackTop = kTempStackTop;  // Base: the image's first byte
  if (FromMemory) {
    // The allocation holds the image from RVA 0, as the ROM foundation
    // places it: a TE image's header lies HeaderRva into it, and the room of
    // its stripped headers stays zero.
    const uint32_t Size = uint32_t(AlignUp(M.Pe.Info.SizeOfImage, 0x1000));
    const uint32_t RvaZero = RamAllocate(Size, 0x1000);
    Base = RvaZero + M.Pe.HeaderRva;
    const Bytes Image = LoadPe(M.PeFile, M.Pe, Base);
    Cpu_->Write(Base, Image.data(), Image.size());
    // Only loaded images execute, and nothing that executes is writable, as
    // in flash: a jump into free memory faults at once, and no guest store
    // can reach translated code (the CPU library crashes on some
    // self-modifying code).
    Cpu_->Protect(RvaZero, Size, kPermRead | kPermExec);
    Cpu_->AddImage(M.Name, Base, M.Pe.SizeOfImage, M.Pe.HeaderRva);
    M.MemoryBase = Base;
    M.InMemory = true;
    StackTop = kRamStackTop;
    if (const auto H = CreateHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)) {
      uint8_t B[40] = {};
      std::memcpy(B, M.File->Name.data(), 16);
      WriteLe64(B + 16, RvaZero);
      WriteLe64(B + 24, Size);
      WriteLe32(B + 32, 3);  // boot-services code
      Cpu_->Write(*H + 8, B, sizeof B);
    }
  }
  const uint32_t Entry = Base + M.Pe.EntryPoint;
  // The address the log gives is where RVA 0 lies (the image's base, what a
  // debugger's symbols are offset by), in both forms, as the ROM foundation
  // gives it; a TE image's header lies HeaderRva above it.
  Log(std::string(FromMemory ? "Loading " : "Starting ") + M.Name + " " + GuidText(M.File->Name) +
      (FromMemory ? " into memory at " : " in place at ") + HexWide(Base - M.Pe.HeaderRva) + ", entry " +
      HexWide(Entry) + ", " + std::to_string(M.Pe.Info.SizeOfImage) + " bytes, " + FormName(M.Pe));
  Running_ = M.Name;
  const CallOutcome R = Cpu_->Call(Entry, {M.FileHandle, kServicesPointer}, StackTop, Options_.InstructionLimit);
  Running_.clear();
  M.Started = true;
  if (!R.Completed) {
    Report_.Faulted = true;
    Report_.Fault = "boot stopped in " + M.Name + " (started from " + (FromMemory ? "memory" : "flash") + ")\n" +
                    R.Fault;
    Log(Report_.Fault);
    return false;
  }
  const EFI_STATUS Status = R.Status;
  if (!FromMemory) M.FlashStatus = Status;
  Report_.Runs.push_back({M.Name, FromMemory ? "memory" : "flash", Base, Entry, Status, R.Stats});
  Log(M.Name + " returned " + StatusName(Status) + " (" + std::to_string(R.Stats.Instructions) +
      " instructions, peak stack " + std::to_string(R.Stats.PeakStack) + " bytes)");
  return true;
}

// Repeats whole passes until one starts nothing, since a module may install what an earlier one
// waits for. If A needs a PPI from B, pass one defers A and runs B, pass two runs A, and pass
// three ends the loop. Returns false when a module's call did not complete.
bool PeiFoundation::Dispatch(bool PostMemory) {
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (auto& MP : Modules_) {
      Module& M = *MP;
      if (M.Started) continue;
      if (!PostMemory && !M.Pe.ExecutesInPlace) {
        // Deferred just keeps the message from repeating on later passes; the module is considered
        // again each time.
        if (!M.Deferred) Log("Deferred " + M.Name + ": cannot execute in place (" + M.Pe.InPlaceProblem + ")");
        M.Deferred = true;
        continue;
      }
      if (M.Depex) {
        std::string Problem;
        const auto Result = EvaluateDepex(M.Depex, M.DepexSize,
                                          [this](const Guid& G) { return Locate(G).has_value(); }, &Problem);
        if (Result == DepexResult::Malformed) {
          Log("Not dispatching " + M.Name + ": " + Problem);
          M.Started = true;  // never again
          Report_.NotDispatched.push_back(M.Name + ": " + Problem);
          continue;
        }
        if (Result == DepexResult::NotSatisfied) {
          if (!M.Deferred) Log("Deferred " + M.Name + ": waits for " + DescribeDepex(M.Depex, M.DepexSize));
          M.Deferred = true;
          continue;
        }
      }
      // PostMemory doubles as the place to run from: after discovery, even a module able to
      // execute in flash is loaded into memory.
      if (!Start(M, PostMemory)) return false;
      Progress = true;
    }
  }
  return true;
}

void PeiFoundation::DiscoverMemory() {
  Cpu_->Map(kRamBase, kRamSize, kPermRead | kPermWrite, "permanent memory");
  RamNext_ = kRamBase;
  MemoryFound_ = true;
  if (const auto H = CreateHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48)) {
    uint8_t B[40] = {};
    WriteLe32(B + 16, 0);      // system memory
    WriteLe32(B + 20, 0x7);    // present, initialised, tested
    WriteLe64(B + 24, kRamBase);
    WriteLe64(B + 32, kRamSize);
    Cpu_->Write(*H + 8, B, sizeof B);
  }
  Log("Memory discovered: " + HexWide(kRamBase) + "-" + HexWide(kRamBase + kRamSize - 1) + " (" +
      std::to_string(kRamSize >> 20) + " MiB); stack moves to " + HexWide(kRamStackTop));
  // A PPI without an interface, as PI announces permanent memory.
  const uint32_t Descriptor = kFoundationData + 0x40;
  const uint32_t Name = uint32_t(Descriptor + AlignUp(PpiDescriptorSize(Cpu_->Width()), 16));
  WriteDescriptor(Descriptor, EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Name, 0);
  Cpu_->Write(Name, kPermanentMemoryInstalledPpi.data(), 16);
  Ppis_.push_back({kPermanentMemoryInstalledPpi, Descriptor, 0, "foundation"});
  Log("PPI installed: EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI by foundation");
}

// A module whose start from flash failed is not started again: what it
// left behind is not what a start from memory expects to find.
void PeiFoundation::Shadow() {
  for (Module* M : ShadowQueue_) {
    if (EFI_ERROR(M->FlashStatus)) {
      Log("Not shadowing " + M->Name + ": its start from flash returned " + StatusName(M->FlashStatus));
      continue;
    }
    Log("Shadowing " + M->Name + " from flash " + HexWide(M->XipBase) + " to memory");
    if (!Start(*M, true)) return;
  }
}

}  // namespace emu
