// The emulated processor, IA-32 or X64 (GuestWidth): Unicorn in 32-bit
// protected mode with flat segments, or in long mode with flat 64-bit
// segments and identity addresses; guest memory regions with their
// permissions, host services reached through one-byte thunks in the PI
// calling convention of the width (cdecl, or Microsoft x64), COM1, and the
// bookkeeping that turns any guest fault into a report naming the module,
// the offset in its image and the faulting access. Every instruction is
// counted and attributed to the image it lies in; calls into watched entry
// points (PPI slots) are measured (instructions and peak stack depth) and
// checked for the convention: the callee-saved registers and the stack
// pointer as the call found them.
#pragma once

#include <array>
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

#include "emulator/guest_width.h"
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

// What a function returned, read as its type wants: Result whole for a
// 64-bit value (RAX, or EDX:EAX on IA-32), Word for an address or UINTN
// (RAX, or EAX), Status for an EFI_STATUS (Word, its error bit moved to the
// host's top bit on IA-32). A narrower value lies in the low bits of each.
struct CallResult {
  uint64_t Result = 0;
  uint64_t Word = 0;
  EFI_STATUS Status = 0;
  uint32_t Value32() const { return uint32_t(Result); }
};

struct CallOutcome : CallResult {
  bool Completed = false;    // returned to the caller; false after a fault
  CallStats Stats;
  std::string Fault;         // the report, when not completed
  // Stats.Instructions by the image they ran in ("foundation" outside any);
  // empty in fast execution.
  std::map<std::string, uint64_t> InstructionsByImage;
};

// A call into a watched entry point, seen while the guest ran.
struct ObservedCall : CallResult {
  std::string Name;          // "EFI_PEI_PCD_PPI.Get32"
  std::string Caller;        // module of the return address
  // The arguments: IA-32's 4-byte stack words (a 64-bit one takes two, low
  // half first), X64's 8-byte registers and slots (the upper bits of a
  // narrower one as the caller left them).
  std::vector<uint64_t> Args;
  bool Returns64 = false;
  CallStats Stats;
  int Depth = 0;             // nesting among observed calls
  uint64_t Sequence = 0;     // 1 for the first observed call to start, then 2, ...
};

struct WatchPoint {
  std::string Name;
  uint8_t Args = 0;          // argument words (IA-32) or slots (X64) recorded
  bool Returns64 = false;
};

class Cpu {
 public:
  explicit Cpu(GuestWidth Width = GuestWidth::Ia32);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  GuestWidth Width() const { return Width_; }
  // Bytes of a guest address or UINTN: 4 or 8.
  uint32_t Word() const { return WordBytes(Width_); }

  // Memory. Host accesses ignore guest permissions; they throw
  // GuestAccessError for unmapped addresses.
  void Map(uint64_t Base, uint64_t Size, uint32_t Perms, const std::string& Name);
  // Changes the guest permissions of whole pages inside a mapped region,
  // between calls (never while the guest runs).
  void Protect(uint64_t Base, uint64_t Size, uint32_t Perms);
  bool IsMapped(uint64_t Address, uint64_t Size) const;
  void Write(uint64_t Address, const void* Data, size_t Size);
  void Read(uint64_t Address, void* Data, size_t Size) const;
  uint32_t Read32(uint64_t Address) const;
  void Write32(uint64_t Address, uint32_t Value);
  uint64_t Read64(uint64_t Address) const;
  void Write64(uint64_t Address, uint64_t Value);
  // An address or UINTN of the guest's width.
  uint64_t ReadWord(uint64_t Address) const;
  void WriteWord(uint64_t Address, uint64_t Value);
  std::string ReadAscii(uint64_t Address, size_t Max) const;
  std::u16string ReadUtf16(uint64_t Address, size_t MaxChars) const;

  // IDTR, as SIDT stores it (6 bytes on IA-32, 10 on X64).
  void SetIdtr(uint64_t Base, uint16_t Limit);

  // Code of a module, for attribution of instructions and faults: the Size
  // bytes placed at Base. Reports give offsets from the image's RVA 0, which
  // lies HeaderRva bytes in front of Base (a TE image's stripped headers).
  void AddImage(const std::string& Module, uint64_t Base, uint64_t Size, uint32_t HeaderRva = 0);

  // Host services. A service runs when the guest calls its thunk address;
  // it reads its arguments with Arg (the PI convention of the width) and sets
  // the result with Return, or continues the guest at another address with
  // TailJump (the same stack and argument registers, so the target receives
  // the caller's arguments and returns to it).
  using Service = std::function<void(Cpu&)>;
  uint32_t AddService(const std::string& Name, Service S);
  // Argument Index: IA-32's stack word Index; X64's RCX, RDX, R8, R9, then
  // the stack slots above the 32-byte shadow area. All 64 bits of an X64
  // register or slot: a narrower argument's upper bits are the caller's.
  uint64_t Arg(unsigned Index) const;
  // Sets the result: RAX, or EAX (and the high half in EDX) on IA-32.
  void Return(uint64_t Value);
  // A status as the guest's EFI_STATUS: 64 bits on X64, its 32-bit form on
  // IA-32.
  void ReturnStatus(EFI_STATUS Status);
  void TailJump(uint64_t Target);
  // Stops the guest; the call ends with this report.
  void Stop(const std::string& Report);
  // Module that called the running service (by its return address).
  std::string CallerModule() const;

  // Calls Function on a fresh stack below StackTop in the PI convention of
  // the width: IA-32 pushes each argument as one 4-byte word (a 64-bit value
  // is given as two, low half first; each is cut to its 32 bits), X64 passes
  // the first four in RCX, RDX, R8 and R9 and the rest above a 32-byte
  // shadow area, the stack 16-byte aligned at the call. The callee-saved
  // registers are set to known values first; a function that returns
  // without them, or with another stack pointer, ends in a fault report.
  CallOutcome Call(uint64_t Function, const std::vector<uint64_t>& Args, uint64_t StackTop,
                   uint64_t InstructionLimit);

  // Entry points whose calls are measured and reported to OnCall.
  void SetWatchPoints(std::unordered_map<uint64_t, WatchPoint> Points);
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
  std::string Where(uint64_t Address) const;

  // The callee-saved registers of the width's convention, in the order
  // CalleeSavedNames gives: EBX, ESI, EDI, EBP on IA-32; RBX, RBP, RDI, RSI
  // and R12 to R15 on X64.
  static constexpr size_t kMaxCalleeSaved = 8;
  using SavedRegisters = std::array<uint64_t, kMaxCalleeSaved>;

 private:
  struct Region {
    uint64_t Base, Size;
    uint32_t Perms;
    std::string Name;
  };
  struct Image {
    std::string Module;
    uint64_t Base, Size;
    uint64_t RvaZero;  // where RVA 0 would lie: offsets in reports count from it
    int Recorded = -1;  // its number in the coverage recording
  };
  struct Frame {
    std::string Name;
    std::string Caller;
    uint64_t EntrySp, ReturnAddress;
    uint64_t StartCount;
    uint64_t MinSp;
    std::vector<uint64_t> Args;
    bool Returns64;
    uint64_t Sequence;
    SavedRegisters Saved;
  };

  static void OnCode(uc_struct* Uc, uint64_t Address, uint32_t Size, void* Self);
  static void OnBlock(uc_struct* Uc, uint64_t Address, uint32_t Size, void* Self);
  static bool OnBadMemory(uc_struct* Uc, int Type, uint64_t Address, int Size, int64_t Value, void* Self);
  static void OnInterrupt(uc_struct* Uc, uint32_t Number, void* Self);
  static void OnOut(uc_struct* Uc, uint32_t Port, int Size, uint32_t Value, void* Self);
  static uint32_t OnIn(uc_struct* Uc, uint32_t Port, int Size, void* Self);
  void Code(uint64_t Address, uint32_t Size);
  bool CheckSse(uint64_t Address, uint32_t Size);
  const Image* ImageAt(uint64_t Address) const;
  const Region* RegionAt(uint64_t Address) const;
  std::string FaultReport(const std::string& What) const;
  uint64_t StackPointer() const;
  uint64_t Register(int Id) const;
  void SetRegister(int Id, uint64_t Value);
  SavedRegisters CalleeSaved() const;
  CallResult ResultNow() const;
  // What differs from Before in the callee-saved registers and from the
  // stack pointer a return gives ("" when nothing): Name is the function.
  std::string ConventionBroken(const std::string& Name, const SavedRegisters& Before, uint64_t EntrySp) const;
  // Executable pages whose bytes changed are scanned for encodings the CPU
  // library cannot translate before the guest runs again; the CPU stops at
  // each such instruction start instead (an exit of the library).
  void MarkCode(uint64_t Base, uint64_t Size);
  void ScanCode();

  GuestWidth Width_;
  uc_struct* Uc_ = nullptr;
  std::vector<Region> Regions_;
  std::vector<Image> Images_;
  std::vector<std::pair<std::string, Service>> Services_;
  std::unordered_map<uint64_t, WatchPoint> Watch_;
  std::vector<Frame> Frames_;
  std::unordered_set<uint64_t> SseChecked_;
  std::map<std::string, uint64_t> ByModule_;
  mutable const Image* LastImage_ = nullptr;
  uint64_t Total_ = 0;
  uint64_t CallsStarted_ = 0;
  size_t CodeHook_ = 0;
  bool Fast_ = false;
  uint64_t FastBlockLimit_ = 0, Blocks_ = 0, CallStartBlocks_ = 0;
  uint64_t CallStart_ = 0, Limit_ = 0;
  uint64_t LastIp_ = 0, MinSp_ = 0;
  bool InCall_ = false, Jumped_ = false;
  std::optional<std::string> Pending_;
  std::string ServiceCaller_;
  std::set<uint64_t> ExecPages_, DirtyPages_;
  std::map<uint64_t, std::pair<const char*, bool>> Invalid_;  // instruction start -> what, #UD
  std::string Broken_;                        // the report of the failure, once broken
  // What ran inside images, when coverage recording is on (null when off).
  std::unique_ptr<coverage::ExecutionRecorder> Recorder_;
};

}  // namespace emu
