// The emulated IA-32 processor: Unicorn in 32-bit protected mode with flat
// segments, guest memory regions with their permissions, host services
// reached through one-byte thunks, COM1, and the bookkeeping that turns any
// guest fault into a report naming the module, the offset in its image and
// the faulting access. Every instruction is counted and attributed to the
// image it lies in; calls into watched entry points (PPI slots) are
// measured: instructions and peak stack depth.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pi/status.h"

struct uc_struct;

namespace coverage {
class ExecutionRecorder;
}

namespace emu {

// A host read or write of guest memory that is not mapped.
struct GuestAccessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr uint32_t kPermRead = 1, kPermWrite = 2, kPermExec = 4;

struct CallStats {
  uint64_t Instructions = 0;
  uint32_t PeakStack = 0;  // bytes below the stack pointer at entry
};

struct CallOutcome {
  bool Completed = false;    // returned to the caller; false after a fault
  uint32_t Eax = 0, Edx = 0;
  CallStats Stats;
  std::string Fault;         // the report, when not completed
  // Stats.Instructions by the image they ran in ("foundation" outside any);
  // empty in fast execution.
  std::map<std::string, uint64_t> InstructionsByImage;
};

// A call into a watched entry point, seen while the guest ran.
struct ObservedCall {
  std::string Name;          // "EFI_PEI_PCD_PPI.Get32"
  std::string Caller;        // module of the return address
  std::vector<uint32_t> Args;
  uint32_t Eax = 0, Edx = 0;
  bool Returns64 = false;
  CallStats Stats;
  int Depth = 0;             // nesting among observed calls
  uint64_t Sequence = 0;     // 1 for the first observed call to start, then 2, ...
};

struct WatchPoint {
  std::string Name;
  uint8_t ArgWords = 0;
  bool Returns64 = false;
};

class Cpu {
 public:
  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Memory. Host accesses ignore guest permissions; they throw
  // GuestAccessError for unmapped addresses.
  void Map(uint32_t Base, uint32_t Size, uint32_t Perms, const std::string& Name);
  // Changes the guest permissions of whole pages inside a mapped region,
  // between calls (never while the guest runs).
  void Protect(uint32_t Base, uint32_t Size, uint32_t Perms);
  bool IsMapped(uint32_t Address, uint32_t Size) const;
  void Write(uint32_t Address, const void* Data, size_t Size);
  void Read(uint32_t Address, void* Data, size_t Size) const;
  uint32_t Read32(uint32_t Address) const;
  void Write32(uint32_t Address, uint32_t Value);
  std::string ReadAscii(uint32_t Address, size_t Max) const;
  std::u16string ReadUtf16(uint32_t Address, size_t MaxChars) const;

  // IDTR, as SIDT stores it.
  void SetIdtr(uint32_t Base, uint16_t Limit);

  // Code of a module, for attribution of instructions and faults: the Size
  // bytes placed at Base. Reports give offsets from the image's RVA 0, which
  // lies HeaderRva bytes in front of Base (a TE image's stripped headers).
  void AddImage(const std::string& Module, uint32_t Base, uint32_t Size, uint32_t HeaderRva = 0);

  // Host services. A service runs when the guest calls its thunk address;
  // it reads its cdecl arguments with Arg and sets the result with Return,
  // or continues the guest at another address with TailJump (the same stack,
  // so the target receives the caller's arguments and returns to it).
  using Service = std::function<void(Cpu&)>;
  uint32_t AddService(const std::string& Name, Service S);
  uint32_t Arg(unsigned Index) const;
  void Return(uint32_t Eax, uint32_t Edx = 0);
  // A status, which the IA-32 guest receives in its 32-bit form (the host's
  // EFI_STATUS is 64 bits wide).
  void ReturnStatus(EFI_STATUS Status) { Return(EfiStatus32(Status)); }
  void TailJump(uint32_t Target);
  // Stops the guest; the call ends with this report.
  void Stop(const std::string& Report);
  // Module that called the running service (by its return address).
  std::string CallerModule() const;

  // Calls Function with cdecl arguments on a fresh stack below StackTop.
  CallOutcome Call(uint32_t Function, const std::vector<uint32_t>& Args, uint32_t StackTop,
                   uint64_t InstructionLimit);

  // Entry points whose calls are measured and reported to OnCall.
  void SetWatchPoints(std::unordered_map<uint32_t, WatchPoint> Points);
  // The innermost observed call still running (name, caller, arguments and
  // sequence number; no result yet), for services that want to say where
  // they were called from.
  std::optional<ObservedCall> InnermostCall() const;
  std::function<void(const ObservedCall&)> OnCall;
  // Bytes written to COM1's data port.
  std::function<void(char)> OnSerial;

  // For long runs (load tests): guest code runs without the per-instruction
  // hook. Services, COM1 and fault reports keep working; instructions are no
  // longer counted or attributed, watched calls are not observed, SSE is not
  // checked, and the instruction limit of Call is replaced by BlockLimit
  // executions of translated code blocks per call. Cannot be undone.
  void SetFastExecution(uint64_t BlockLimit);
  bool FastExecution() const { return Fast_; }
  // Code blocks executed in fast execution (each a straight run of
  // instructions ending in a jump); deterministic for the same guest code.
  uint64_t BlocksExecuted() const { return Blocks_; }

  // After a failure inside the CPU library (a fatal signal caught during a
  // call) the library instance is unusable: every later call ends at once
  // with the same report.
  bool Broken() const { return !Broken_.empty(); }

  const std::map<std::string, uint64_t>& InstructionsByModule() const { return ByModule_; }
  uint64_t TotalInstructions() const { return Total_; }
  // "module +0xOFFSET" or a region name for an address.
  std::string Where(uint32_t Address) const;

 private:
  struct Region {
    uint32_t Base, Size, Perms;
    std::string Name;
  };
  struct Image {
    std::string Module;
    uint32_t Base, Size;
    uint32_t RvaZero;  // where RVA 0 would lie: offsets in reports count from it
    int Recorded = -1;  // its number in the coverage recording
  };
  struct Frame {
    std::string Name;
    std::string Caller;
    uint32_t EntryEsp, ReturnAddress;
    uint64_t StartCount;
    uint32_t MinEsp;
    std::vector<uint32_t> Args;
    bool Returns64;
    uint64_t Sequence;
  };

  static void OnCode(uc_struct* Uc, uint64_t Address, uint32_t Size, void* Self);
  static void OnBlock(uc_struct* Uc, uint64_t Address, uint32_t Size, void* Self);
  static bool OnBadMemory(uc_struct* Uc, int Type, uint64_t Address, int Size, int64_t Value, void* Self);
  static void OnInterrupt(uc_struct* Uc, uint32_t Number, void* Self);
  static void OnOut(uc_struct* Uc, uint32_t Port, int Size, uint32_t Value, void* Self);
  static uint32_t OnIn(uc_struct* Uc, uint32_t Port, int Size, void* Self);
  void Code(uint32_t Address, uint32_t Size);
  bool CheckSse(uint32_t Address, uint32_t Size);
  const Image* ImageAt(uint32_t Address) const;
  const Region* RegionAt(uint32_t Address) const;
  std::string FaultReport(const std::string& What) const;
  uint32_t Esp() const;
  // Executable pages whose bytes changed are scanned for encodings the CPU
  // library cannot translate before the guest runs again; the CPU stops at
  // each such instruction start instead (an exit of the library).
  void MarkCode(uint32_t Base, uint64_t Size);
  void ScanCode();

  uc_struct* Uc_ = nullptr;
  std::vector<Region> Regions_;
  std::vector<Image> Images_;
  std::vector<std::pair<std::string, Service>> Services_;
  std::unordered_map<uint32_t, WatchPoint> Watch_;
  std::vector<Frame> Frames_;
  std::unordered_set<uint32_t> SseChecked_;
  std::map<std::string, uint64_t> ByModule_;
  mutable const Image* LastImage_ = nullptr;
  uint64_t Total_ = 0;
  uint64_t CallsStarted_ = 0;
  size_t CodeHook_ = 0;
  bool Fast_ = false;
  uint64_t FastBlockLimit_ = 0, Blocks_ = 0, CallStartBlocks_ = 0;
  uint64_t CallStart_ = 0, Limit_ = 0;
  uint32_t LastEip_ = 0, MinEsp_ = 0;
  bool InCall_ = false, Jumped_ = false;
  std::optional<std::string> Pending_;
  std::string ServiceCaller_;
  std::set<uint32_t> ExecPages_, DirtyPages_;
  std::map<uint32_t, std::pair<const char*, bool>> Invalid_;  // instruction start -> what, #UD
  std::string Broken_;                        // the report of the failure, once broken
  // What ran inside images, when coverage recording is on (null when off).
  std::unique_ptr<coverage::ExecutionRecorder> Recorder_;
};

}  // namespace emu
