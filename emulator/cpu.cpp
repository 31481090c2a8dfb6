/*
 * Runs guest code of either width on the Unicorn library and reports how a call ended. Call lays
 * out stack and registers, has ScanCode turn untranslatable instruction starts into exits, and
 * starts the library. The hooks then call back: Code counts instructions, follows the stack and
 * the observed calls, and runs a host service when its thunk address is reached. A fault found in
 * a hook goes into Pending_, where the first report stays, and Call makes it the outcome. Mapping
 * and host writes mark executable pages dirty, so that the next Call scans them again.
 */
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

// The registers of each width's convention.
struct Convention {
  int Ip, Sp, Result, ResultHigh;   // ResultHigh: -1 on X64, where RAX holds 64 bits
  int ArgRegisters[4];              // X64: RCX, RDX, R8, R9; none on IA-32
  unsigned RegisterArgs;
  // Registers and names pair by index, and SavedRegisters uses the same order. CalleeSavedCount
  // tells how many entries are in use: 4 on IA-32, 8 on X64.
  int CalleeSaved[Cpu::kMaxCalleeSaved];
  const char* CalleeSavedNames[Cpu::kMaxCalleeSaved];
  unsigned CalleeSavedCount;
};

constexpr Convention kIa32 = {UC_X86_REG_EIP, UC_X86_REG_ESP, UC_X86_REG_EAX, UC_X86_REG_EDX, {}, 0,
                              {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP},
                              {"EBX", "ESI", "EDI", "EBP"}, 4};
constexpr Convention kX64 = {UC_X86_REG_RIP, UC_X86_REG_RSP, UC_X86_REG_RAX, -1,
                             {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9}, 4,
                             {UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_RDI, UC_X86_REG_RSI, UC_X86_REG_R12,
                              UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15},
                             {"RBX", "RBP", "RDI", "RSI", "R12", "R13", "R14", "R15"}, 8};

const Convention& ConventionOf(GuestWidth W) { return W == GuestWidth::X64 ? kX64 : kIa32; }

// What a call from the host leaves in the callee-saved registers, so that a
// function that does not preserve one shows: distinct values, the frame
// pointer 0 (the end of a frame chain). X64's have bits above 32 set, so
// that one cut to 32 bits shows too.
constexpr uint64_t SavedValue(GuestWidth W, unsigned I, int Register) {
  // The index keeps the values apart: RDI, at index 2 of the X64 table, starts as
  // 0x5AFE5AFEC0DE0002, and ESI, at index 1 on IA-32, as 0xC0DE0001.
  if (Register == UC_X86_REG_EBP || Register == UC_X86_REG_RBP) return 0;
  return W == GuestWidth::X64 ? 0x5AFE5AFE00000000ull | (0xC0DE0000u + I) : 0xC0DE0000u + I;
}

// Long mode's flat segments: a 64-bit code segment and a data segment, in
// a GDT of their own (the selectors are what the guest reads from CS and SS).
constexpr uint64_t kGdt[] = {0, 0x00AF9B000000FFFFull, 0x00CF93000000FFFFull};
// A selector here is the byte offset of its descriptor in kGdt, at 8 bytes an entry: 0x08 is entry
// 1, 0x10 entry 2. Reordering the table means changing these too. Entry 0 is the null descriptor,
// which cannot be loaded into CS.
constexpr uint16_t kCodeSelector = 0x08, kDataSelector = 0x10;

}  // namespace

Cpu::Cpu(GuestWidth Width) : Width_(Width) {
  if (uc_open(UC_ARCH_X86, Width == GuestWidth::X64 ? UC_MODE_64 : UC_MODE_32, &Uc_) != UC_ERR_OK)
    throw std::runtime_error(std::string("cannot open the ") + WidthName(Width) + " CPU");
  uc_hook H;
  // To the library, a range that begins at 1 and ends at 0 means every address. This hook's handle
  // is kept because SetFastExecution removes the hook later; the others are never removed, so H is
  // reused.
  uc_hook_add(Uc_, &CodeHook_, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::OnCode), this, 1, 0);
  uc_hook_add(Uc_, &H, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::OnBadMemory), this, 1, 0);
  uc_hook_add(Uc_, &H, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::OnInterrupt), this, 1, 0);
  uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void*>(&Cpu::OnOut), this, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void*>(&Cpu::OnIn), this, 1, 0, UC_X86_INS_IN);
  // As before memory: no SSE (CR4.OSFXSR and OSXMMEXCPT clear). IA-32:
  // protected mode without paging. X64: long mode (EFER.LME and LMA, as the
  // CPU library starts it), CR4.PAE as long mode requires, and flat
  // segments from a GDT; the library translates addresses one to one
  // without page tables, as identity-mapped ones would.
  uint64_t Cr4 = Width == GuestWidth::X64 ? 0x20 : 0;
  uc_reg_write(Uc_, UC_X86_REG_CR4, &Cr4);
  if (Width == GuestWidth::X64) {
    Map(kDescriptorTables, kDescriptorTablesSize, kPermRead, "descriptor tables");
    // The table must be in memory and GDTR loaded before the selectors are written, because
    // loading a selector looks up its descriptor. The limit is the last valid offset: 23 for three
    // entries.
    Write(kDescriptorTables, kGdt, sizeof kGdt);
    uc_x86_mmr Gdtr{0, kDescriptorTables, uint32_t(sizeof kGdt - 1), 0};
    uint64_t Code = kCodeSelector, Data = kDataSelector;
    bool Ok = uc_reg_write(Uc_, UC_X86_REG_GDTR, &Gdtr) == UC_ERR_OK && uc_reg_write(Uc_, UC_X86_REG_CS, &Code) == UC_ERR_OK;
    for (const int Segment : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS})
      Ok = Ok && uc_reg_write(Uc_, Segment, &Data) == UC_ERR_OK;
    if (!Ok) throw std::runtime_error("cannot set up the X64 CPU's segments");
  }
  // Calls end at exits: the return trap, and every instruction start that
  // the library could not translate (ScanCode).
  if (uc_ctl_exits_enable(Uc_) != UC_ERR_OK) throw std::runtime_error("cannot set up the CPU's exits");
  // The thunk page: a `ret` for every service, the return trap behind them.
  Map(kThunkBase, kThunkSize, kPermRead | kPermExec, "foundation services");
  // 0xC3 is a near return. When the guest calls a thunk, the code hook runs the service first, and
  // this instruction then takes the guest back to its caller.
  std::vector<uint8_t> Rets(kThunkSize, 0xC3);
  Write(kThunkBase, Rets.data(), Rets.size());
  Recorder_ = coverage::ExecutionRecorder::ForThisProcess();
}

// From here on Code no longer sees guest instructions outside the thunk page, so watch points, SSE
// checks, recording and instruction counts do not cover them, and the block limit replaces the
// instruction limit. There is no way back, and a second call changes nothing, not even the limit.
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
  // In fast mode a fault report therefore names the start of the block, or the thunk, last
  // entered. With a limit of 1000, the 1001st block of a call stops it.
  C->LastIp_ = Address;
  if (++C->Blocks_ - C->CallStartBlocks_ > C->FastBlockLimit_)
    C->Stop(C->FaultReport("runaway: more than " + std::to_string(C->FastBlockLimit_) +
                           " code blocks in one call"));
}

Cpu::~Cpu() {
  // A library instance left by a fatal signal is in an unknown state;
  // closing it could crash again, so it is left to the process's end.
  if (Uc_ && !Broken()) {
    // The recorder reads guest memory through this callback, so it must finish before uc_close
    // frees that memory.
    if (Recorder_)
      Recorder_->Finish([this](uint64_t A, void* D, size_t N) { return uc_mem_read(Uc_, A, D, N) == UC_ERR_OK; });
    uc_close(Uc_);
  }
}

namespace {

uint32_t LibraryPerms(uint32_t Perms) {
  uint32_t P = 0;
  if (Perms & kPermRead) P |= UC_PROT_READ;
  if (Perms & kPermWrite) P |= UC_PROT_WRITE;
  if (Perms & kPermExec) P |= UC_PROT_EXEC;
  return P;
}

}  // namespace

void Cpu::Map(uint64_t Base, uint64_t Size, uint32_t Perms, const std::string& Name) {
  // The library refuses a base or size that is not a multiple of 4 KiB, so the loop below steps
  // from page start to page start, the form in which ExecPages_ is searched.
  if (uc_mem_map(Uc_, Base, Size, LibraryPerms(Perms)) != UC_ERR_OK)
    throw std::runtime_error("cannot map " + Name + " at " + HexWide(Base) + " (" + HexWide(Size) + " bytes)");
  Regions_.push_back({Base, Size, Perms, Name});
  if (Perms & kPermExec) {
    for (uint64_t A = Base; A < Base + Size; A += kPage) ExecPages_.insert(A);
    MarkCode(Base, Size);
  }
}

void Cpu::Protect(uint64_t Base, uint64_t Size, uint32_t Perms) {
  // Permissions change by whole pages, so the range is rounded outwards: 0x1000 bytes at 0x1800
  // become 0x1000 up to 0x3000, two pages.
  const uint64_t From = Base & ~uint64_t(kPage - 1);
  const uint64_t To = AlignUp(Base + Size, kPage);
  if (!IsMapped(From, To - From) || uc_mem_protect(Uc_, From, To - From, LibraryPerms(Perms)) != UC_ERR_OK)
    throw std::runtime_error("cannot change the permissions of " + HexWide(From) + "-" + HexWide(To - 1));
  // Pages that lose execute also leave DirtyPages_, so ScanCode passes them by. Pages that gain it
  // are marked afterwards, because Write leaves no mark on pages that are not executable.
  for (uint64_t A = From; A < To; A += kPage) {
    if (Perms & kPermExec) {
      ExecPages_.insert(A);
    } else {
      ExecPages_.erase(A);
      DirtyPages_.erase(A);
    }
  }
  if (Perms & kPermExec) MarkCode(From, To - From);
}

void Cpu::MarkCode(uint64_t Base, uint64_t Size) {
  if (!Size) return;
  // The page before too: an instruction starting there may run into these bytes.
  const uint64_t First = Base >= kPage ? (Base & ~uint64_t(kPage - 1)) - kPage : 0;
  // 16 bytes at 0x5000 mark the pages 0x4000 and 0x5000, as far as they are executable.
  for (uint64_t A = First; A < Base + Size; A += kPage)
    if (ExecPages_.count(A)) DirtyPages_.insert(A);
}

void Cpu::ScanCode() {
  if (DirtyPages_.empty()) return;
  uint8_t B[kPage + kLongestInstruction];
  for (const uint64_t Page : DirtyPages_) {
    // Old findings for the page go first, since its bytes may have changed. lower_bound yields
    // addresses from Page upwards, so the subtraction cannot wrap.
    for (auto It = Invalid_.lower_bound(Page); It != Invalid_.end() && It->first - Page < kPage;) It = Invalid_.erase(It);
    if (uc_mem_read(Uc_, Page, B, kPage) != UC_ERR_OK) continue;
    // The bytes an instruction at the page's end may reach into.
    size_t N = kPage;
    while (N < sizeof B && uc_mem_read(Uc_, Page + N, B + N, 1) == UC_ERR_OK) ++N;
    // Each byte offset is tried, since nothing here tells where instructions start. A finding in
    // the middle of a valid instruction does not matter unless the guest jumps there.
    for (size_t I = 0; I < kPage; ++I)
      if (const auto P = InvalidEncoding(B + I, N - I, Width_); P.What) Invalid_[Page + I] = {P.What, P.Undefined};
    // Translations made from the old bytes must go, or the library could run them again.
    uc_ctl_remove_cache(Uc_, Page, Page + kPage);
  }
  DirtyPages_.clear();
  // The list replaces the one set before, so the return trap has to go in again along with the
  // findings for pages that were not dirty.
  std::vector<uint64_t> Exits{kReturnTrap};
  for (const auto& [At, Why] : Invalid_) Exits.push_back(At);
  if (uc_ctl_set_exits(Uc_, Exits.data(), Exits.size()) != UC_ERR_OK) throw std::runtime_error("cannot set the CPU's exits");
}

const Cpu::Region* Cpu::RegionAt(uint64_t A) const {
  // Comparing the offset with the size avoids computing Base + Size, which would wrap to 0 for a
  // region that ends at the top of the address space.
  for (const auto& R : Regions_)
    if (A >= R.Base && A - R.Base < R.Size) return &R;
  return nullptr;
}

bool Cpu::IsMapped(uint64_t A, uint64_t Size) const {
  if (Size > ~A) return false;  // past the top of the address space
  // Goes from region to region, so a range across adjoining regions counts as mapped, and a gap
  // refuses it. An empty range counts as mapped.
  for (uint64_t At = A; At < A + Size;) {
    const Region* R = RegionAt(At);
    if (!R) return false;
    At = R->Base + R->Size;
  }
  return true;
}

void Cpu::Write(uint64_t A, const void* D, size_t N) {
  // Host writes depend on the mapping, not on the guest's permissions: the constructor fills the
  // read-only descriptor tables this way. The exception type matters, since Code turns a
  // GuestAccessError from a service into a guest fault.
  if (N && (!IsMapped(A, N) || uc_mem_write(Uc_, A, D, N) != UC_ERR_OK))
    throw GuestAccessError("write of " + std::to_string(N) + " bytes to unmapped " + HexWide(A));
  if (N && !ExecPages_.empty()) {
    // Finds the first executable page from the write's first page on. If it starts before the
    // write's end, code may have changed and is marked for the next scan.
    const auto P = ExecPages_.lower_bound(A & ~uint64_t(kPage - 1));
    if (P != ExecPages_.end() && *P < A + N) MarkCode(A, N);
  }
}

void Cpu::Read(uint64_t A, void* D, size_t N) const {
  if (N && (!IsMapped(A, N) || uc_mem_read(Uc_, A, D, N) != UC_ERR_OK))
    throw GuestAccessError("read of " + std::to_string(N) + " bytes from unmapped " + HexWide(A));
}

uint32_t Cpu::Read32(uint64_t A) const {
  uint8_t B[4];
  Read(A, B, 4);
  return ReadLe32(B);
}

void Cpu::Write32(uint64_t A, uint32_t V) {
  uint8_t B[4];
  WriteLe32(B, V);
  Write(A, B, 4);
}

uint64_t Cpu::Read64(uint64_t A) const {
  uint8_t B[8];
  Read(A, B, 8);
  return ReadLe64(B);
}

void Cpu::Write64(uint64_t A, uint64_t V) {
  uint8_t B[8];
  WriteLe64(B, V);
  Write(A, B, 8);
}

uint64_t Cpu::ReadWord(uint64_t A) const { return Width_ == GuestWidth::X64 ? Read64(A) : Read32(A); }

void Cpu::WriteWord(uint64_t A, uint64_t V) {
  if (Width_ == GuestWidth::X64)
    Write64(A, V);
  else
    Write32(A, uint32_t(V));
}

std::string Cpu::ReadAscii(uint64_t A, size_t Max) const {
  std::string S;
  // Reads one character at a time, so a string that ends just before unmapped memory causes no
  // error. Without a terminator the text is cut at Max.
  for (size_t I = 0; I < Max; ++I) {
    char C;
    Read(A + I, &C, 1);
    if (!C) break;
    S += C;
  }
  return S;
}

std::u16string Cpu::ReadUtf16(uint64_t A, size_t Max) const {
  std::u16string S;
  for (size_t I = 0; I < Max; ++I) {
    uint8_t B[2];
    Read(A + 2 * I, B, 2);
    const char16_t C = char16_t(B[0] | B[1] << 8);
    if (!C) break;
    S += C;
  }
  return S;
}

void Cpu::SetIdtr(uint64_t Base, uint16_t Limit) {
  uc_x86_mmr Idtr{0, Base, Limit, 0};
  if (uc_reg_write(Uc_, UC_X86_REG_IDTR, &Idtr) != UC_ERR_OK) throw std::runtime_error("cannot set IDTR");
}

void Cpu::AddImage(const std::string& Module, uint64_t Base, uint64_t Size, uint32_t HeaderRva) {
  // RVA 0 lies HeaderRva bytes in front of the first mapped byte: base 0x400000 with HeaderRva
  // 0x100 gives 0x3FFF00. Image offsets in reports count from there.
  Images_.push_back({Module, Base, Size, Base - HeaderRva});
  if (Recorder_) Images_.back().Recorded = Recorder_->AddImage(Module, Base, Size, Base - HeaderRva);
  // The cached pointer refers into Images_, which has just grown, so it must not be used again.
  LastImage_ = nullptr;
}

const Cpu::Image* Cpu::ImageAt(uint64_t A) const {
  // Code asks this for each instruction it sees, so the last image found is tried before the list
  // is searched.
  if (LastImage_ && A >= LastImage_->Base && A - LastImage_->Base < LastImage_->Size) return LastImage_;
  for (const auto& I : Images_)
    if (A >= I.Base && A - I.Base < I.Size) return LastImage_ = &I;
  return nullptr;
}

std::string Cpu::Where(uint64_t A) const {
  if (const Image* I = ImageAt(A)) return I->Module + " +" + HexWide(A - I->RvaZero, 4);
  if (A >= kThunkBase && A - kThunkBase < kThunkSize) {
    const uint64_t Index = A - kThunkBase;
    if (Index < Services_.size()) return "foundation service " + Services_[Index].first;
    return "foundation";
  }
  if (const Region* R = RegionAt(A)) return R->Name;
  return "unmapped memory";
}

uint32_t Cpu::AddService(const std::string& Name, Service S) {
  // A service's index is its offset in the thunk page: the third one gets kThunkBase + 2. The
  // check keeps the last service below the return trap.
  if (Services_.size() >= kReturnTrap - kThunkBase) throw std::runtime_error("too many foundation services");
  Services_.emplace_back(Name, std::move(S));
  return kThunkBase + uint32_t(Services_.size() - 1);
}

uint64_t Cpu::Register(int Id) const {
  uint64_t V = 0;  // a 32-bit register fills the low half
  uc_reg_read(Uc_, Id, &V);
  return V;
}

void Cpu::SetRegister(int Id, uint64_t Value) {
  if (Width_ == GuestWidth::Ia32) {
    uint32_t V = uint32_t(Value);
    uc_reg_write(Uc_, Id, &V);
  } else {
    uc_reg_write(Uc_, Id, &Value);
  }
}

uint64_t Cpu::StackPointer() const { return Register(ConventionOf(Width_).Sp); }

uint64_t Cpu::Arg(unsigned I) const {
  // Right only while the stack pointer is at the return address, as at a function's entry.
  // Argument 0 on IA-32 is read at ESP + 4, argument 4 on X64 at RSP + 8 + 32, which is RSP + 40.
  const Convention& K = ConventionOf(Width_);
  if (I < K.RegisterArgs) return Register(K.ArgRegisters[I]);
  // Above the return address: IA-32's words from the first argument on,
  // X64's slots from the fifth on, above the shadow area of the first four.
  return ReadWord(StackPointer() + Word() + Word() * I);
}

void Cpu::Return(uint64_t Value) {
  const Convention& K = ConventionOf(Width_);
  SetRegister(K.Result, Value);
  // On IA-32, 0x100000002 leaves 2 in EAX and 1 in EDX. A 32-bit value clears EDX, which a callee
  // may change by convention.
  if (K.ResultHigh >= 0) SetRegister(K.ResultHigh, Value >> 32);
}

void Cpu::ReturnStatus(EFI_STATUS Status) { Return(Width_ == GuestWidth::X64 ? uint64_t(Status) : EfiStatus32(Status)); }

void Cpu::TailJump(uint64_t Target) {
  // The return address stays on the stack, so the target returns straight to the service's caller.
  SetRegister(ConventionOf(Width_).Ip, Target);
  Jumped_ = true;
}

void Cpu::Stop(const std::string& Report) {
  // The first report is kept, since a later one in the same call may only describe a consequence.
  if (!Pending_) Pending_ = Report;
  uc_emu_stop(Uc_);
}

std::string Cpu::CallerModule() const { return ServiceCaller_; }

Cpu::SavedRegisters Cpu::CalleeSaved() const {
  const Convention& K = ConventionOf(Width_);
  SavedRegisters R{};
  for (unsigned I = 0; I < K.CalleeSavedCount; ++I) R[I] = Register(K.CalleeSaved[I]);
  return R;
}

std::string Cpu::ConventionBroken(const std::string& Name, const SavedRegisters& Before, uint64_t EntrySp) const {
  const Convention& K = ConventionOf(Width_);
  const SavedRegisters Now = CalleeSaved();
  const int Digits = int(2 * Word());  // registers with all their digits
  std::string Changed;
  for (unsigned I = 0; I < K.CalleeSavedCount; ++I)
    if (Now[I] != Before[I])
      Changed += std::string(Changed.empty() ? "" : ", ") + K.CalleeSavedNames[I] + " " + HexWide(Before[I], Digits) +
                 " at entry, " + HexWide(Now[I], Digits) + " on return";
  // A return pops the return address, so the stack pointer must end one word above its value at
  // entry: 0x50FFEC at entry means 0x50FFF0 afterwards on IA-32.
  const uint64_t Sp = StackPointer();
  if (Sp != EntrySp + Word())
    Changed += std::string(Changed.empty() ? "" : ", ") + (Width_ == GuestWidth::X64 ? "RSP " : "ESP ") +
               HexWide(Sp) + " on return, not " + HexWide(EntrySp + Word());
  if (Changed.empty()) return "";
  return "calling convention broken by " + Name + ": " + Changed;
}

std::string Cpu::FaultReport(const std::string& What) const {
  std::string R = "guest fault: " + What + "\n  at " + (Width_ == GuestWidth::X64 ? "RIP " : "EIP ") + HexWide(LastIp_);
  if (const Image* I = ImageAt(LastIp_))
    R += " in " + I->Module + ", image offset " + HexWide(LastIp_ - I->RvaZero, 4) + " (image at " + HexWide(I->RvaZero) + ")";
  else
    R += " (" + Where(LastIp_) + ")";
  for (auto F = Frames_.rbegin(); F != Frames_.rend(); ++F) R += "\n  inside " + F->Name + ", called from " + F->Caller;
  return R;
}

void Cpu::OnCode(uc_struct*, uint64_t Address, uint32_t Size, void* Self) {
  static_cast<Cpu*>(Self)->Code(Address, Size);
}

bool Cpu::CheckSse(uint64_t A, uint32_t Size) {
  // An address is decoded the first time it runs and skipped after that, which keeps loops cheap.
  // The size is capped below so that the copy fits B whatever the library reports.
  if (!SseChecked_.insert(A).second) return false;
  uint8_t B[16] = {};
  const size_t N = std::min<size_t>(Size, sizeof B);
  if (uc_mem_read(Uc_, A, B, N) != UC_ERR_OK) return false;
  return UsesSse(B, N, Width_);
}

// Runs before the instruction at A executes, so registers and stack are as the previous
// instruction left them. Finished calls are closed before a watch point opens a new one, and the
// frame is open before a service at the same address runs.
void Cpu::Code(uint64_t A, uint32_t Size) {
  LastIp_ = A;
  ++Total_;
  const Image* I = ImageAt(A);
  static const std::string kFoundation = "foundation";  // no string made per instruction
  ++ByModule_[I ? I->Module : kFoundation];
  if (Recorder_) Recorder_->Step(I ? I->Recorded : -1, A);
  // With a limit of 100, the 101st instruction is stopped before it executes. 0 means no limit.
  if (Limit_ && Total_ - CallStart_ > Limit_) {
    Stop(FaultReport("runaway: more than " + std::to_string(Limit_) + " instructions in one call"));
    return;
  }
  const uint64_t Sp = StackPointer();
  MinSp_ = std::min(MinSp_, Sp);
  // Observed calls end when their return address is reached with the
  // stack as the call left it (a tail call ends two at once).
  while (!Frames_.empty() && A == Frames_.back().ReturnAddress && Sp == Frames_.back().EntrySp + Word()) {
    const Frame& Ending = Frames_.back();
    if (const std::string Wrong = ConventionBroken(Ending.Name, Ending.Saved, Ending.EntrySp); !Wrong.empty()) {
      Stop(FaultReport(Wrong));  // the frame stays, so the report says which call it was
      return;
    }
    Frame F = std::move(Frames_.back());
    Frames_.pop_back();
    // While a callee is innermost, only its own minimum is kept up to date, so its depth is passed
    // on to the caller here.
    if (!Frames_.empty()) Frames_.back().MinSp = std::min(Frames_.back().MinSp, F.MinSp);
    if (OnCall) {
      ObservedCall C;
      C.Name = F.Name;
      C.Caller = F.Caller;
      C.Args = F.Args;
      C.Returns64 = F.Returns64;
      // The frame is already off the list, so this is the number of observed calls around it, 0
      // for an outermost one. InnermostCall subtracts 1 because its frame is still there.
      C.Depth = int(Frames_.size());
      C.Sequence = F.Sequence;
      static_cast<CallResult&>(C) = ResultNow();
      // StartCount excludes the callee's first instruction, while Total_ already includes the one
      // at the return address. Entered at instruction 10 (StartCount 9) and back at 15, the call
      // took 15 - 9 - 1 = 5.
      C.Stats.Instructions = Total_ - F.StartCount - 1;
      C.Stats.PeakStack = uint32_t(F.EntrySp - F.MinSp);
      OnCall(C);
    }
  }
  if (!Frames_.empty()) Frames_.back().MinSp = std::min(Frames_.back().MinSp, Sp);
  if (auto W = Watch_.find(A); W != Watch_.end()) {
    Frame F{W->second.Name, "", Sp, 0, Total_ - 1, Sp, {}, W->second.Returns64, ++CallsStarted_, CalleeSaved()};
    try {
      // An unreadable stack does not end the observation: the frame keeps return address 0, or the
      // arguments read so far.
      F.ReturnAddress = ReadWord(Sp);
      for (unsigned K = 0; K < W->second.Args; ++K) F.Args.push_back(Arg(K));
    } catch (const GuestAccessError&) {
    }
    F.Caller = Where(F.ReturnAddress);
    Frames_.push_back(std::move(F));
  }
  if (A >= kThunkBase && A < kThunkBase + Services_.size()) {
    Jumped_ = false;
    try {
      ServiceCaller_ = Where(ReadWord(Sp));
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

CallResult Cpu::ResultNow() const {
  const Convention& K = ConventionOf(Width_);
  CallResult R;
  R.Word = Register(K.Result);
  // The reverse of Return: EAX 2 and EDX 1 give Result 0x100000002, while Word stays 2.
  R.Result = K.ResultHigh >= 0 ? R.Word | Register(K.ResultHigh) << 32 : R.Word;
  R.Status = Width_ == GuestWidth::X64 ? EFI_STATUS(R.Word) : EfiStatusFrom32(uint32_t(R.Word));
  return R;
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
  if (C->RegionAt(Address)) What += ", " + C->Where(Address);
  What += ")";
  // Returning false tells the library not to retry the access, so uc_emu_start ends with an error;
  // Call prefers this report to the bare error text.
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
  // A guest that polls for an empty transmitter before sending gets its answer at once and does
  // not loop.
  if (Port == kCom1LineStatus) return kLineStatusIdle;
  return 0xFF;  // nothing else answers
}

void Cpu::SetWatchPoints(std::unordered_map<uint64_t, WatchPoint> Points) { Watch_ = std::move(Points); }

std::optional<ObservedCall> Cpu::InnermostCall() const {
  if (Frames_.empty()) return std::nullopt;
  const Frame& F = Frames_.back();
  ObservedCall C;
  C.Name = F.Name;
  C.Caller = F.Caller;
  C.Args = F.Args;
  C.Returns64 = F.Returns64;
  C.Depth = int(Frames_.size()) - 1;
  C.Sequence = F.Sequence;
  return C;
}

CallOutcome Cpu::Call(uint64_t Function, const std::vector<uint64_t>& Args, uint64_t StackTop, uint64_t Limit) {
  if (InCall_) throw std::logic_error("nested host call into the guest");
  const Convention& K = ConventionOf(Width_);
  CallOutcome Out;
  // The stack words above the return address: every argument on IA-32; on
  // X64 the shadow area of the four register arguments, then the rest.
  const size_t Slots = Width_ == GuestWidth::X64 ? 4 + (Args.size() > 4 ? Args.size() - 4 : 0) : Args.size();
  // Aligned before the return address is pushed, as a call instruction would find it. With one
  // argument and StackTop 0x510000, IA-32 gets 0x50FFFC rounded down to 0x50FFF0, the argument
  // there and the return address at 0x50FFEC.
  uint64_t Sp = (StackTop - Word() * Slots) & ~uint64_t(0xF);
  for (size_t I = 0; I < Args.size(); ++I) {
    if (I < K.RegisterArgs)
      SetRegister(K.ArgRegisters[I], Args[I]);
    else
      WriteWord(Sp + Word() * I, Args[I]);
  }
  Sp -= Word();
  WriteWord(Sp, kReturnTrap);
  SetRegister(K.Sp, Sp);
  SavedRegisters Saved{};
  for (unsigned I = 0; I < K.CalleeSavedCount; ++I) {
    Saved[I] = SavedValue(Width_, I, K.CalleeSaved[I]);
    SetRegister(K.CalleeSaved[I], Saved[I]);
  }
  // Bit 1 is fixed at 1 in the flags register. The others start clear, among them the direction
  // flag, which the calling conventions expect clear at entry.
  uint64_t Flags = 0x2;
  uc_reg_write(Uc_, Width_ == GuestWidth::X64 ? UC_X86_REG_RFLAGS : UC_X86_REG_EFLAGS, &Flags);
  // Set after the stack writes above, so that a GuestAccessError from a bad StackTop does not
  // leave the CPU marked as busy.
  InCall_ = true;
  Pending_.reset();
  Frames_.clear();
  CallStart_ = Total_;
  CallStartBlocks_ = Blocks_;
  Limit_ = Fast_ ? 0 : Limit;
  MinSp_ = Sp;
  LastIp_ = Function;
  if (Broken()) {
    InCall_ = false;
    Out.Fault = Broken_;
    return Out;
  }
  ScanCode();
  // Keeps the recorder from joining this call's first instruction to the last one of the call
  // before.
  if (Recorder_) Recorder_->Break();
  // ByModule_ runs on over all calls, so this call's share is found by subtracting this copy.
  const std::map<std::string, uint64_t> Before = Fast_ ? std::map<std::string, uint64_t>{} : ByModule_;
  uc_err E = UC_ERR_OK;
  if (const int Signal = RunGuarded([&] { E = uc_emu_start(Uc_, Function, kReturnTrap, 0, 0); })) {
    const uint64_t Ip = Register(K.Ip);
    std::string What = "the CPU library failed with " + SignalName(Signal);
    // Code sets LastIp_ before an instruction runs. A different instruction pointer means the
    // library failed before the hook saw that instruction.
    if (Ip != LastIp_) What += " while translating the code at " + HexWide(Ip) + " (" + Where(Ip) + ")";
    What += "; the boot cannot continue";
    // From now on Call returns this report without starting the library, and the destructor does
    // not close it.
    Broken_ = FaultReport(What);
    InCall_ = false;
    Frames_.clear();
    Out.Fault = Broken_;
    return Out;
  }
  InCall_ = false;
  Out.Stats.Instructions = Total_ - CallStart_;
  Out.Stats.PeakStack = uint32_t(Sp - MinSp_);
  if (!Fast_)
    for (const auto& [Image, Count] : ByModule_) {
      const auto B = Before.find(Image);
      if (const uint64_t N = Count - (B == Before.end() ? 0 : B->second)) Out.InstructionsByImage[Image] = N;
    }
  const uint64_t Ip = Register(K.Ip);
  // The most specific cause comes first: a hook's report, then a known invalid instruction, then
  // the library's error. Registers are compared only once the return trap has been reached, since
  // before that they may rightly differ.
  if (Pending_) {
    Out.Fault = *Pending_;
  } else if (const auto I = Invalid_.find(Ip); I != Invalid_.end() && E == UC_ERR_OK) {
    // The exit stops the guest before the code hook sees this instruction, so LastIp_ still names
    // the one before it.
    LastIp_ = Ip;
    Out.Fault = FaultReport(std::string(I->second.second ? "#UD invalid opcode: " : "instruction the emulator cannot run: ") +
                            I->second.first);
  } else if (E != UC_ERR_OK) {
    Out.Fault = FaultReport(std::string("CPU stopped: ") + uc_strerror(E));
  } else if (Ip != kReturnTrap) {
    Out.Fault = FaultReport("emulation stopped before the call returned");
  } else if (const std::string Wrong = ConventionBroken("the function called", Saved, Sp); !Wrong.empty()) {
    Out.Fault = FaultReport(Wrong);
  } else {
    Out.Completed = true;
    static_cast<CallResult&>(Out) = ResultNow();
  }
  // Cleared after the reports above, which list the open frames.
  Frames_.clear();
  return Out;
}

}  // namespace emu
