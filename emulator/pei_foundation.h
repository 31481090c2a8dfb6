// The emulated PEI foundation: the EFI_PEI_SERVICES table (host services
// behind thunks), the PPI database, the HOB list with its hand-off HOB, pool
// memory, the dispatcher with dependency expressions, memory discovery and
// shadowing, and the read-only variable PPI. It boots one firmware volume
// and writes the serial log a firmware engineer expects: modules loaded with
// their addresses, PPIs installed and re-installed, every byte the guests
// send to COM1, and the HOB list at the end.
//
// It runs IA-32 or X64 images (BootOptions::Width, or the machine of the
// volume's PEIMs) on a processor of that width, with every structure
// it shares with the guests in that width's layout.
//
// The class is also the library surface for benchmarks: after Boot, CallPpi
// calls any slot of an installed PPI through the PI calling convention and
// reports the instructions executed and the peak stack depth.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/cpu.h"
#include "host_fv/firmware_volume.h"
#include "emulator/guest_layout.h"
#include "host_fv/pe32_image.h"
#include "host_fv/ppi_names.h"
#include "host_fv/variable_store.h"
#include "host_pi/status_text.h"

namespace emu {

struct BootOptions {
  // The processor: IA-32 or X64; none given, X64 when every PEIM image of
  // the volume is an x64 one, else IA-32. Images for the other machine are
  // refused.
  std::optional<GuestWidth> Width;
  bool TracePpi = false;            // log every observed PPI call
  uint64_t InstructionLimit = kDefaultInstructionLimit;  // per call from the foundation
  bool DiscoverMemory = true;       // then shadow the modules that asked for it
  // Fault injection: the n-th call (counted from 1 over the whole boot) of
  // the CreateHob or AllocatePool service fails with EFI_OUT_OF_RESOURCES
  // and creates nothing; 0 injects nothing.
  uint32_t FailCreateHob = 0;
  uint32_t FailAllocatePool = 0;
  // HOB lengths are rounded up to a multiple of 8 (PI foundations keep HOBs
  // 8-byte aligned), and a HOB whose rounded length exceeds 65535 is refused;
  // true keeps every length exactly as asked, to test odd lengths.
  bool ExactHobLengths = false;
  // The volume's file, for the log's first lines (empty: a volume made in memory).
  std::string VolumeName;
};

// One call of the CreateHob or AllocatePool service made by a guest.
struct ServiceCall {
  std::string Service;              // "CreateHob" or "AllocatePool"
  uint32_t Number = 0;              // n-th call of this service, from 1
  std::string Caller;               // module of the return address
  std::string Inside;               // innermost observed PPI call running ("" in an entry point)
  uint64_t InsideSequence = 0;      // its ObservedCall::Sequence (0 when Inside is "")
  EFI_STATUS Status = 0;            // what the caller got
  bool Injected = false;            // failed by fault injection
};

struct ModuleRun {
  std::string Module;
  std::string From;                 // "flash" or "memory"
  uint32_t ImageBase = 0, Entry = 0;
  EFI_STATUS Status = 0;            // its start's status, widened from the guest's 32 bits
  CallStats Stats;
};

struct PpiCallTotals {
  uint64_t Calls = 0, Instructions = 0, MaxInstructions = 0;
  uint32_t PeakStack = 0;
};

struct BootReport {
  bool Faulted = false;
  std::string Fault;
  std::vector<ModuleRun> Runs;
  std::vector<std::string> NotDispatched;  // "name: reason"
  uint32_t HobBytes = 0;
  std::map<std::string, PpiCallTotals> PpiCalls;  // by "PPI.Slot"
  std::vector<ObservedCall> Calls;                // every observed call, in completion order
  std::vector<ServiceCall> HobAndPoolCalls;       // every CreateHob and AllocatePool call, in order
  uint32_t CreateHobCalls = 0, AllocatePoolCalls = 0;
  // Fault injections asked for but never reached: "CreateHob call 4 (the boot made 3)".
  std::vector<std::string> UnreachedInjections;
  // Files of the volume refused as damaged: "file NAME GUID: why (volume offset 0x..)".
  std::vector<std::string> Refused;
  // The boot's verdict, as both foundations give it (README, "Boot verdicts"):
  // 0 every module dispatched and returned EFI_SUCCESS, 1 a module failed or
  // was never dispatched (or an injection was never reached), 3 a file was
  // refused as damaged, 4 a guest fault.
  int Verdict = 0;
};

struct PpiEntry {
  Guid Name{};
  uint64_t Descriptor = 0;
  uint64_t Interface = 0;
  std::string InstalledBy;
};

struct HobView {
  uint32_t Address = 0;
  uint16_t Type = 0;
  uint16_t Length = 0;
  Guid Name{};                      // GUID-extension HOBs
};

class PeiFoundation {
 public:
  // Parses the volume and its images, maps flash (images rebased to their
  // place in it), temporary RAM, the services table, the IDT and the HOB
  // list. Throws FvError, PeError or std::runtime_error on bad input.
  PeiFoundation(Bytes Volume, std::vector<Variable> Variables, BootOptions Options,
                std::function<void(const std::string&)> Serial);
  ~PeiFoundation();

  // Names a PPI the emulator does not know, so that calls into its slots
  // are observed and measured. Slot names must outlive the foundation.
  void DescribePpi(const Guid& Name, const std::string& PpiName, std::vector<PpiSlot> Slots);

  BootReport Boot();

  // After Boot (or between calls in tests): guest access and PPI calls.
  Cpu& Machine() { return *Cpu_; }
  std::optional<PpiEntry> Locate(const Guid& Name, unsigned Instance = 0) const;
  const std::vector<PpiEntry>& Ppis() const { return Ppis_; }
  // Calls slot Slot of the PPI's table in the PI convention (Cpu::Call).
  CallOutcome CallPpi(const Guid& Name, unsigned Slot, const std::vector<uint64_t>& Args);
  GuestWidth Width() const { return Cpu_->Width(); }
  // Copies bytes into a scratch area for call arguments; returns the address.
  uint32_t Scratch(const void* Data, size_t Size);
  void ResetScratch() { ScratchUsed_ = 0; }
  std::vector<HobView> Hobs() const;
  // Appends a HOB as the CreateHob service would (zeroed, length rounded up
  // unless ExactHobLengths), before Boot as well as after: HOBs added before
  // Boot lie in front of every module's own. Returns its address, nullopt
  // when it does not fit. Not counted as a service call.
  std::optional<uint32_t> AddHob(uint16_t Type, uint16_t Length) { return CreateHob(Type, Length); }
  // Places Code in executable guest memory of its own, attributed to Name
  // like an image (instruction counts, fault reports); returns its address.
  uint32_t PlantCode(const Bytes& Code, const std::string& Name);
  uint32_t FlashBase() const { return FlashBase_; }
  const BootReport& Report() const { return Report_; }

 private:
  struct Module;
  void SetUpMemory();
  void SetUpServices();
  void SetUpHobList();
  void InstallFoundationPpis();
  void Log(const std::string& Line);
  void Serial(char C);
  bool Dispatch(bool PostMemory);
  bool Start(Module& M, bool FromMemory);
  void DiscoverMemory();
  void Shadow();
  void DumpHobs();
  void Summarise();
  void Conclude();
  void RefreshWatchPoints();
  std::string NameOf(const Guid& G) const;
  Module* ModuleByHandle(uint64_t FileHandle);
  // An EFI_PEI_PPI_DESCRIPTOR of the guest's width at At.
  void WriteDescriptor(uint32_t At, uint32_t Flags, uint32_t Guid, uint32_t Ppi);
  uint32_t RamAllocate(uint32_t Size, uint32_t Align);
  // Appends a zeroed HOB of Length bytes (rounded up to 8 unless
  // ExactHobLengths); nullopt when it does not fit or cannot be described.
  std::optional<uint32_t> CreateHob(uint16_t Type, uint32_t Length);
  // Counts the call of Service and records it; true when this call is the
  // one the options ask to fail (the log then says so).
  bool CountAndMaybeFail(Cpu& C, const std::string& Service, uint32_t& Counter, uint32_t FailAt);
  void Finish(Cpu& C, EFI_STATUS Status);

  // Services behind the EFI_PEI_SERVICES slots.
  void InstallPpi(Cpu& C);
  void ReInstallPpi(Cpu& C);
  void LocatePpi(Cpu& C);
  void GetBootMode(Cpu& C);
  void SetBootMode(Cpu& C);
  void GetHobList(Cpu& C);
  void CreateHobService(Cpu& C);
  void FfsFindNextVolume(Cpu& C);
  void FfsFindNextFile(Cpu& C);
  void FfsFindSectionData(Cpu& C);
  void AllocatePool(Cpu& C);
  void CopyMem(Cpu& C);
  void SetMem(Cpu& C);
  void ReportStatusCode(Cpu& C);
  void ResetSystem(Cpu& C);
  void FfsFindFileByName(Cpu& C);
  void RegisterForShadow(Cpu& C);
  void GetVariable(Cpu& C);
  void NextVariableName(Cpu& C);

  std::unique_ptr<Cpu> Cpu_;
  Bytes Original_;                  // the volume as given
  FirmwareVolume Fv_;
  std::vector<Variable> Variables_;
  BootOptions Options_;
  std::function<void(const std::string&)> Out_;
  std::vector<std::unique_ptr<Module>> Modules_;
  std::vector<PpiEntry> Ppis_;
  std::map<Guid, std::pair<std::string, std::vector<PpiSlot>>> Described_;
  std::vector<Module*> ShadowQueue_;
  uint32_t FlashBase_ = 0;
  uint32_t EndOfHobs_ = 0;
  uint32_t RamNext_ = 0;
  bool MemoryFound_ = false;
  bool AtLineStart_ = true;
  uint32_t ScratchUsed_ = 0;
  uint32_t PlantedUsed_ = 0;
  std::string Running_;             // module whose entry runs
  BootReport Report_;
};


}  // namespace emu
