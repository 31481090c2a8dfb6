#include "emulator/cpu.h"
#include "host_pi/hex_text.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coverage/execution_recorder.h"
#include "emulator/crash_guard.h"
#include "emulator/guest_layout.h"
#include "emulator/invalid_encoding.h"
#include "host_pi/le_bytes.h"
#include "emulator/sse_decode.h"

namespace emu {
namespace {

constexpr uint16_t kCom1Data = 0x3F8;
constexpr uint16_t kCom1LineStatus = 0x3FD;
constexpr uint8_t kLineStatusIdle = 0x60;  // transmitter empty, holding register empty
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kLongestInstruction = 15;


const char* ExceptionName(uint32_t N) {
  switch (N) {
    case 0: return "#DE divide error";
    case 1: return "#DB debug";
    case 3: return "#BP breakpoint (int3)";
    case 4: return "#OF overflow";
    case 5: return "#BR bound range";
    case 6: return "#UD invalid opcode";
    case 7: return "#NM no math coprocessor";
    case 8: return "#DF double fault";
    case 10: return "#TS invalid TSS";
    case 11: return "#NP segment not present";
    case 12: return "#SS stack fault";
    case 13: return "#GP general protection";
    case 14: return "#PF page fault";
    case 16: return "#MF floating-point error";
    case 17: return "#AC alignment check";
    case 19: return "#XM SIMD floating-point";
    default: return "software interrupt";
  }
}

}  // namespace

Cpu::Cpu() {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &Uc_) != UC_ERR_OK) throw std::runtime_error("cannot open the IA-32 CPU");
  uc_hook H;
  uc_hook_add(Uc_, &CodeHook_, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::OnCode), this, 1, 0);
  uc_hook_add(Uc_, &H, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::OnBadMemory), this, 1, 0);
  uc_hook_add(Uc_, &H, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::OnInterrupt), this, 1, 0);
  uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void*>(&Cpu::OnOut), this, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void*>(&Cpu::OnIn), this, 1, 0, UC_X86_INS_IN);
  // As before memory: no SSE (CR4.OSFXSR and OSXMMEXCPT clear), protected
  // mode without paging.
  uint64_t Cr4 = 0;
  uc_reg_write(Uc_, UC_X86_REG_CR4, &Cr4);
  // Calls end at exits: the return trap, and every instruction start that
  // the library could not translate (ScanCode).
  if (uc_ctl_exits_enable(Uc_) != UC_ERR_OK) throw std::runtime_error("cannot set up the CPU's exits");
  // The thunk page: a `ret` for every service, the return trap behind them.
  Map(kThunkBase, kThunkSize, kPermRead | kPermExec, "foundation services");
  std::vector<uint8_t> Rets(kThunkSize, 0xC3);
  Write(kThunkBase, Rets.data(), Rets.size());
  Recorder_ = coverage::ExecutionRecorder::ForThisProcess();
}

void Cpu::SetFastExecution(uint64_t BlockLimit) {
  if (Fast_) return;
  Fast_ = true;
  FastBlockLimit_ = BlockLimit;
  // The code hook now covers only the service thunks (and the return trap),
  // so translated guest code runs without a host call per instruction.
  uc_hook_del(Uc_, CodeHook_);
  uc_hook_add(Uc_, &CodeHook_, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::OnCode), this, kThunkBase,
              kThunkBase + kThunkSize - 1);
  uc_hook H;
  uc_hook_add(Uc_, &H, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::OnBlock), this, 1, 0);
}

void Cpu::OnBlock(uc_struct*, uint64_t Address, uint32_t, void* Self) {
  auto* C = static_cast<Cpu*>(Self);
  C->LastEip_ = uint32_t(Address);
  if (++C->Blocks_ - C->CallStartBlocks_ > C->FastBlockLimit_)
    C->Stop(C->FaultReport("runaway: more than " + std::to_string(C->FastBlockLimit_) +
                           " code blocks in one call"));
}

Cpu::~Cpu() {
  // A library instance left by a fatal signal is in an unknown state;
  // closing it could crash again, so it is left to the process's end.
  if (Uc_ && !Broken()) {
    if (Recorder_)
      Recorder_->Finish([this](uint64_t A, void* D, size_t N) { return uc_mem_read(Uc_, A, D, N) == UC_ERR_OK; });
    uc_close(Uc_);
  }
}

void Cpu::Map(uint32_t Base, uint32_t Size, uint32_t Perms, const std::string& Name) {
  uint32_t P = 0;
  if (Perms & kPermRead) P |= UC_PROT_READ;
  if (Perms & kPermWrite) P |= UC_PROT_WRITE;
  if (Perms & kPermExec) P |= UC_PROT_EXEC;
  if (uc_mem_map(Uc_, Base, Size, P) != UC_ERR_OK)
    throw std::runtime_error("cannot map " + Name + " at " + HexWide(Base) + " (" + HexWide(Size) + " bytes)");
  Regions_.push_back({Base, Size, Perms, Name});
  if (Perms & kPermExec) {
    for (uint64_t A = Base; A < uint64_t(Base) + Size; A += kPage) ExecPages_.insert(uint32_t(A));
    MarkCode(Base, Size);
  }
}

void Cpu::Protect(uint32_t Base, uint32_t Size, uint32_t Perms) {
  const uint32_t From = Base & ~(kPage - 1);
  const uint64_t To = AlignUp(uint64_t(Base) + Size, kPage);
  uint32_t P = 0;
  if (Perms & kPermRead) P |= UC_PROT_READ;
  if (Perms & kPermWrite) P |= UC_PROT_WRITE;
  if (Perms & kPermExec) P |= UC_PROT_EXEC;
  if (!IsMapped(From, uint32_t(To - From)) || uc_mem_protect(Uc_, From, To - From, P) != UC_ERR_OK)
    throw std::runtime_error("cannot change the permissions of " + HexWide(From) + "-" + HexWide(To - 1));
  for (uint64_t A = From; A < To; A += kPage) {
    if (Perms & kPermExec) {
      ExecPages_.insert(uint32_t(A));
    } else {
      ExecPages_.erase(uint32_t(A));
      DirtyPages_.erase(uint32_t(A));
    }
  }
  if (Perms & kPermExec) MarkCode(From, To - From);
}

void Cpu::MarkCode(uint32_t Base, uint64_t Size) {
  if (!Size) return;
  // The page before too: an instruction starting there may run into these bytes.
  const uint64_t First = Base >= kPage ? (Base & ~(kPage - 1)) - kPage : 0;
  for (uint64_t A = First; A < uint64_t(Base) + Size && A <= 0xFFFFFFFFull; A += kPage)
    if (ExecPages_.count(uint32_t(A))) DirtyPages_.insert(uint32_t(A));
}

void Cpu::ScanCode() {
  if (DirtyPages_.empty()) return;
  uint8_t B[kPage + kLongestInstruction];
  for (const uint32_t Page : DirtyPages_) {
    for (auto It = Invalid_.lower_bound(Page); It != Invalid_.end() && It->first - Page < kPage;) It = Invalid_.erase(It);
    if (uc_mem_read(Uc_, Page, B, kPage) != UC_ERR_OK) continue;
    // The bytes an instruction at the page's end may reach into.
    size_t N = kPage;
    while (N < sizeof B && uint64_t(Page) + N <= 0xFFFFFFFFull && uc_mem_read(Uc_, Page + N, B + N, 1) == UC_ERR_OK) ++N;
    for (size_t I = 0; I < kPage; ++I)
      if (const auto P = InvalidEncoding(B + I, N - I); P.What) Invalid_[Page + uint32_t(I)] = {P.What, P.Undefined};
    uc_ctl_remove_cache(Uc_, uint64_t(Page), uint64_t(Page) + kPage);
  }
  DirtyPages_.clear();
  std::vector<uint64_t> Exits{kReturnTrap};
  for (const auto& [At, Why] : Invalid_) Exits.push_back(At);
  if (uc_ctl_set_exits(Uc_, Exits.data(), Exits.size()) != UC_ERR_OK) throw std::runtime_error("cannot set the CPU's exits");
}

const Cpu::Region* Cpu::RegionAt(uint32_t A) const {
  for (const auto& R : Regions_)
    if (A >= R.Base && A - R.Base < R.Size) return &R;
  return nullptr;
}

bool Cpu::IsMapped(uint32_t A, uint32_t Size) const {
  for (uint64_t At = A; At < uint64_t(A) + Size;) {
    const Region* R = RegionAt(uint32_t(At));
    if (!R) return false;
    At = uint64_t(R->Base) + R->Size;
  }
  return true;
}

void Cpu::Write(uint32_t A, const void* D, size_t N) {
  if (N && (!IsMapped(A, uint32_t(N)) || uc_mem_write(Uc_, A, D, N) != UC_ERR_OK))
    throw GuestAccessError("write of " + std::to_string(N) + " bytes to unmapped " + HexWide(A));
  if (N && !ExecPages_.empty()) {
    const auto P = ExecPages_.lower_bound(A & ~(kPage - 1));
    if (P != ExecPages_.end() && *P < uint64_t(A) + N) MarkCode(A, N);
  }
}

void Cpu::Read(uint32_t A, void* D, size_t N) const {
  if (N && (!IsMapped(A, uint32_t(N)) || uc_mem_read(Uc_, A, D, N) != UC_ERR_OK))
    throw GuestAccessError("read of " + std::to_string(N) + " bytes from unmapped " + HexWide(A));
}

uint32_t Cpu::Read32(uint32_t A) const {
  uint8_t B[4];
  Read(A, B, 4);
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

void Cpu::Write32(uint32_t A, uint32_t V) {
  const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  Write(A, B, 4);
}

std::string Cpu::ReadAscii(uint32_t A, size_t Max) const {
  std::string S;
  for (size_t I = 0; I < Max; ++I) {
    char C;
    Read(A + uint32_t(I), &C, 1);
    if (!C) break;
    S += C;
  }
  return S;
}

std::u16string Cpu::ReadUtf16(uint32_t A, size_t Max) const {
  std::u16string S;
  for (size_t I = 0; I < Max; ++I) {
    uint8_t B[2];
    Read(A + uint32_t(2 * I), B, 2);
    const char16_t C = char16_t(B[0] | B[1] << 8);
    if (!C) break;
    S += C;
  }
  return S;
}

void Cpu::SetIdtr(uint32_t Base, uint16_t Limit) {
  uc_x86_mmr Idtr{0, Base, Limit, 0};
  if (uc_reg_write(Uc_, UC_X86_REG_IDTR, &Idtr) != UC_ERR_OK) throw std::runtime_error("cannot set IDTR");
}

void Cpu::AddImage(const std::string& Module, uint32_t Base, uint32_t Size, uint32_t HeaderRva) {
  Images_.push_back({Module, Base, Size, Base - HeaderRva});
  if (Recorder_) Images_.back().Recorded = Recorder_->AddImage(Module, Base, Size, Base - HeaderRva);
  LastImage_ = nullptr;
}

const Cpu::Image* Cpu::ImageAt(uint32_t A) const {
  if (LastImage_ && A >= LastImage_->Base && A - LastImage_->Base < LastImage_->Size) return LastImage_;
  for (const auto& I : Images_)
    if (A >= I.Base && A - I.Base < I.Size) return LastImage_ = &I;
  return nullptr;
}

std::string Cpu::Where(uint32_t A) const {
  if (const Image* I = ImageAt(A)) return I->Module + " +" + HexWide(A - I->RvaZero, 4);
  if (A >= kThunkBase && A - kThunkBase < kThunkSize) {
    const uint32_t Index = A - kThunkBase;
    if (Index < Services_.size()) return "foundation service " + Services_[Index].first;
    return "foundation";
  }
  if (const Region* R = RegionAt(A)) return R->Name;
  return "unmapped memory";
}

uint32_t Cpu::AddService(const std::string& Name, Service S) {
  if (Services_.size() >= kReturnTrap - kThunkBase) throw std::runtime_error("too many foundation services");
  Services_.emplace_back(Name, std::move(S));
  return kThunkBase + uint32_t(Services_.size() - 1);
}

uint32_t Cpu::Esp() const {
  uint32_t V = 0;
  uc_reg_read(Uc_, UC_X86_REG_ESP, &V);
  return V;
}

uint32_t Cpu::Arg(unsigned I) const { return Read32(Esp() + 4 + 4 * I); }

void Cpu::Return(uint32_t Eax, uint32_t Edx) {
  uc_reg_write(Uc_, UC_X86_REG_EAX, &Eax);
  uc_reg_write(Uc_, UC_X86_REG_EDX, &Edx);
}

void Cpu::TailJump(uint32_t Target) {
  uc_reg_write(Uc_, UC_X86_REG_EIP, &Target);
  Jumped_ = true;
}

void Cpu::Stop(const std::string& Report) {
  if (!Pending_) Pending_ = Report;
  uc_emu_stop(Uc_);
}

std::string Cpu::CallerModule() const { return ServiceCaller_; }

std::string Cpu::FaultReport(const std::string& What) const {
  std::string R = "guest fault: " + What + "\n  at EIP " + HexWide(LastEip_);
  if (const Image* I = ImageAt(LastEip_))
    R += " in " + I->Module + ", image offset " + HexWide(LastEip_ - I->RvaZero, 4) + " (image at " + HexWide(I->RvaZero) + ")";
  else
    R += " (" + Where(LastEip_) + ")";
  for (auto F = Frames_.rbegin(); F != Frames_.rend(); ++F) R += "\n  inside " + F->Name + ", called from " + F->Caller;
  return R;
}

void Cpu::OnCode(uc_struct*, uint64_t Address, uint32_t Size, void* Self) {
  static_cast<Cpu*>(Self)->Code(uint32_t(Address), Size);
}

bool Cpu::CheckSse(uint32_t A, uint32_t Size) {
  if (!SseChecked_.insert(A).second) return false;
  uint8_t B[16] = {};
  const size_t N = std::min<size_t>(Size, sizeof B);
  if (uc_mem_read(Uc_, A, B, N) != UC_ERR_OK) return false;
  return UsesSse(B, N);
}

void Cpu::Code(uint32_t A, uint32_t Size) {
  LastEip_ = A;
  ++Total_;
  const Image* I = ImageAt(A);
  static const std::string kFoundation = "foundation";  // no string made per instruction
  ++ByModule_[I ? I->Module : kFoundation];
  if (Recorder_) Recorder_->Step(I ? I->Recorded : -1, A);
  if (Limit_ && Total_ - CallStart_ > Limit_) {
    Stop(FaultReport("runaway: more than " + std::to_string(Limit_) + " instructions in one call"));
    return;
  }
  const uint32_t Sp = Esp();
  MinEsp_ = std::min(MinEsp_, Sp);
  // Observed calls end when their return address is reached with the
  // stack as the call left it (a tail call ends two at once).
  while (!Frames_.empty() && A == Frames_.back().ReturnAddress && Sp == Frames_.back().EntryEsp + 4) {
    Frame F = std::move(Frames_.back());
    Frames_.pop_back();
    if (!Frames_.empty()) Frames_.back().MinEsp = std::min(Frames_.back().MinEsp, F.MinEsp);
    if (OnCall) {
      ObservedCall C{F.Name, F.Caller, F.Args, 0, 0, F.Returns64, {}, int(Frames_.size()), F.Sequence};
      uc_reg_read(Uc_, UC_X86_REG_EAX, &C.Eax);
      uc_reg_read(Uc_, UC_X86_REG_EDX, &C.Edx);
      C.Stats.Instructions = Total_ - F.StartCount - 1;
      C.Stats.PeakStack = F.EntryEsp - F.MinEsp;
      OnCall(C);
    }
  }
  if (!Frames_.empty()) Frames_.back().MinEsp = std::min(Frames_.back().MinEsp, Sp);
  if (auto W = Watch_.find(A); W != Watch_.end()) {
    Frame F{W->second.Name, "", Sp, 0, Total_ - 1, Sp, {}, W->second.Returns64, ++CallsStarted_};
    try {
      F.ReturnAddress = Read32(Sp);
      for (unsigned K = 0; K < W->second.ArgWords; ++K) F.Args.push_back(Read32(Sp + 4 + 4 * K));
    } catch (const GuestAccessError&) {
    }
    F.Caller = Where(F.ReturnAddress);
    Frames_.push_back(std::move(F));
  }
  if (A >= kThunkBase && A < kThunkBase + Services_.size()) {
    Jumped_ = false;
    try {
      ServiceCaller_ = Where(Read32(Sp));
      Services_[A - kThunkBase].second(*this);
    } catch (const GuestAccessError& E) {
      Stop(FaultReport("foundation service " + Services_[A - kThunkBase].first + " was handed a bad address: " +
                       E.what()));
    }
    return;
  }
  if (CheckSse(A, Size))
    Stop(FaultReport("SSE instruction while SSE is disabled (CR4.OSFXSR clear): #UD"));
}

bool Cpu::OnBadMemory(uc_struct*, int Type, uint64_t Address, int Size, int64_t, void* Self) {
  auto* C = static_cast<Cpu*>(Self);
  const char* Kind = "access";
  switch (Type) {
    case UC_MEM_READ_UNMAPPED: Kind = "read from unmapped"; break;
    case UC_MEM_WRITE_UNMAPPED: Kind = "write to unmapped"; break;
    case UC_MEM_FETCH_UNMAPPED: Kind = "instruction fetch from unmapped"; break;
    case UC_MEM_WRITE_PROT: Kind = "write to read-only"; break;
    case UC_MEM_READ_PROT: Kind = "read from unreadable"; break;
    case UC_MEM_FETCH_PROT: Kind = "instruction fetch from non-executable"; break;
  }
  std::string What = std::string(Kind) + " address " + HexWide(Address) + " (" + std::to_string(Size) + " bytes";
  const uint32_t A = uint32_t(Address);
  if (C->RegionAt(A)) What += ", " + C->Where(A);
  What += ")";
  if (!C->Pending_) C->Pending_ = C->FaultReport(What);
  return false;
}

void Cpu::OnInterrupt(uc_struct*, uint32_t Number, void* Self) {
  auto* C = static_cast<Cpu*>(Self);
  C->Stop(C->FaultReport("CPU exception or interrupt " + std::to_string(Number) + " (" + ExceptionName(Number) +
                         "); no interrupt handlers exist in PEI"));
}

void Cpu::OnOut(uc_struct*, uint32_t Port, int, uint32_t Value, void* Self) {
  auto* C = static_cast<Cpu*>(Self);
  if (Port == kCom1Data && C->OnSerial) C->OnSerial(char(Value & 0xFF));
}

uint32_t Cpu::OnIn(uc_struct*, uint32_t Port, int, void*) {
  if (Port == kCom1LineStatus) return kLineStatusIdle;
  return 0xFF;  // nothing else answers
}

void Cpu::SetWatchPoints(std::unordered_map<uint32_t, WatchPoint> Points) { Watch_ = std::move(Points); }

std::optional<ObservedCall> Cpu::InnermostCall() const {
  if (Frames_.empty()) return std::nullopt;
  const Frame& F = Frames_.back();
  ObservedCall C{F.Name, F.Caller, F.Args, 0, 0, F.Returns64, {}, int(Frames_.size()) - 1, F.Sequence};
  return C;
}

CallOutcome Cpu::Call(uint32_t Function, const std::vector<uint32_t>& Args, uint32_t StackTop, uint64_t Limit) {
  if (InCall_) throw std::logic_error("nested host call into the guest");
  CallOutcome Out;
  uint32_t Sp = (StackTop - 4 * uint32_t(Args.size())) & ~0xFu;
  for (size_t I = 0; I < Args.size(); ++I) Write32(Sp + 4 * uint32_t(I), Args[I]);
  Sp -= 4;
  Write32(Sp, kReturnTrap);
  uc_reg_write(Uc_, UC_X86_REG_ESP, &Sp);
  uint32_t Zero = 0, Flags = 0x2;
  uc_reg_write(Uc_, UC_X86_REG_EBP, &Zero);
  uc_reg_write(Uc_, UC_X86_REG_EFLAGS, &Flags);
  InCall_ = true;
  Pending_.reset();
  Frames_.clear();
  CallStart_ = Total_;
  CallStartBlocks_ = Blocks_;
  Limit_ = Fast_ ? 0 : Limit;
  MinEsp_ = Sp;
  LastEip_ = Function;
  if (Broken()) {
    InCall_ = false;
    Out.Fault = Broken_;
    return Out;
  }
  ScanCode();
  if (Recorder_) Recorder_->Break();
  const std::map<std::string, uint64_t> Before = Fast_ ? std::map<std::string, uint64_t>{} : ByModule_;
  uc_err E = UC_ERR_OK;
  if (const int Signal = RunGuarded([&] { E = uc_emu_start(Uc_, Function, kReturnTrap, 0, 0); })) {
    uint32_t Eip = 0;
    uc_reg_read(Uc_, UC_X86_REG_EIP, &Eip);
    std::string What = "the CPU library failed with " + SignalName(Signal);
    if (Eip != LastEip_) What += " while translating the code at " + HexWide(Eip) + " (" + Where(Eip) + ")";
    What += "; the boot cannot continue";
    Broken_ = FaultReport(What);
    InCall_ = false;
    Frames_.clear();
    Out.Fault = Broken_;
    return Out;
  }
  InCall_ = false;
  Out.Stats.Instructions = Total_ - CallStart_;
  Out.Stats.PeakStack = Sp - MinEsp_;
  if (!Fast_)
    for (const auto& [Image, Count] : ByModule_) {
      const auto B = Before.find(Image);
      if (const uint64_t N = Count - (B == Before.end() ? 0 : B->second)) Out.InstructionsByImage[Image] = N;
    }
  uint32_t Eip = 0;
  uc_reg_read(Uc_, UC_X86_REG_EIP, &Eip);
  if (Pending_) {
    Out.Fault = *Pending_;
  } else if (const auto I = Invalid_.find(Eip); I != Invalid_.end() && E == UC_ERR_OK) {
    LastEip_ = Eip;
    Out.Fault = FaultReport(std::string(I->second.second ? "#UD invalid opcode: " : "instruction the emulator cannot run: ") +
                            I->second.first);
  } else if (E != UC_ERR_OK) {
    Out.Fault = FaultReport(std::string("CPU stopped: ") + uc_strerror(E));
  } else if (Eip != kReturnTrap) {
    Out.Fault = FaultReport("emulation stopped before the call returned");
  } else {
    Out.Completed = true;
    uc_reg_read(Uc_, UC_X86_REG_EAX, &Out.Eax);
    uc_reg_read(Uc_, UC_X86_REG_EDX, &Out.Edx);
  }
  Frames_.clear();
  return Out;
}

}  // namespace emu
