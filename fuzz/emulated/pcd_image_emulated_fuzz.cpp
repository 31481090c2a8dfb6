// Fuzz target: the PCD module's built image, booted in the emulator on an
// arbitrary database (the raw bytes of its RAW section), then an arbitrary
// sequence of calls through its four PPIs, with set callbacks (guest
// actors) that call the module again from inside a write. The image runs its
// own entry code, hand-scheduled HOB walk and string-move copy.
//
// After the boot and after every call, as the host target checks the host
// form:
//   - every call returns without a guest fault (an access outside mapped
//     memory, a runaway, an instruction the CPU cannot run);
//   - every HOB byte in front of the end HOB as it stood after the boot,
//     outside the data of the database HOB and of the notification table
//     HOB (and the two hand-off fields the foundation moves as it appends
//     HOBs), is unchanged;
//   - the notification table holds only zeros and the actors' addresses;
//   - statuses are statuses, sizes fit 16 bits, GetPtr's and
//     GetNextTokenSpace's addresses lie in the database or the VPD area,
//     a composed name lies in a pool HOB and ends inside it;
//   - a callback runs only inside a write, with the size the writer asked
//     for;
//   - nothing is written to the VPD area (read-only, as the flash it stands
//     for, so a store faults).
// VPD values lie at the VPD base plus an offset, both from the database; so
// that every address the module forms is mapped, the base is held at the
// harness's VPD area and every VPD offset inside it (a base of another kind
// turns the VPD tokens into data tokens), as the host target does.
//
// Built twice from this source: pcd_image_emulated_fuzz on the IA-32 image,
// pcd_image_emulated_fuzz_x64 (PEI_FUZZ_X64) on the X64 image, with the
// layouts and the calling convention of each width (on X64 a narrow value
// comes with bits set above its width); both read the same corpus.
//
// Input: the start plan as the host PCD targets read it (2 bytes, the
// section's size when the plan asks), the image (16-bit length, bytes), two
// variables' data, then the calls.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "emulator/guest_layout.h"
#include "emulator/guest_width.h"
#include "emulator/pei_foundation.h"
#include "host_fv/vpd_base.h"
#include "fuzz/emulated/fuzz_width.h"
#include "fuzz/emulated/guest_actors.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/pcd_call_values.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "host_pi/service_slots.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pei_support/unaligned.h"
#include "pi/ffs_section.h"
#include "pi/hob.h"
#include "pi/ppi/pcd.h"
#include "pi/status.h"

namespace {

using emu_fuzz::ResultStatus;
using emu_fuzz::ResultWord;
constexpr emu::GuestWidth kWidth = emu_fuzz::kFuzzWidth;
constexpr bool kX64 = emu_fuzz::kFuzzX64;
constexpr const char* kTargetName = kX64 ? "pcd_image_emulated_fuzz_x64" : "pcd_image_emulated_fuzz";
constexpr uint32_t kWord = emu::WordBytes(kWidth);
constexpr uint32_t kActors = 8;
constexpr uint32_t kMaxDepth = 3;
constexpr uint32_t kMaxCalls = 300;
constexpr uint32_t kActorData = 0x00300000;
constexpr uint32_t kScratch = 0x00310000, kScratchSize = 0x10000;
constexpr uint32_t kVpd = 0x00320000, kVpdSize = 0x10000;
constexpr uint32_t kHandoffMovingFields = 40, kHandoffLength = 56;  // EFI_HOB_HANDOFF_INFO_TABLE
using pcd_fuzz::IsStatus;
using pcd_fuzz::kUnknownGuid;

#define SLOT(Ppi, F) PPI_FUNCTION_WORD(Ppi, F)

const emu::Bytes& Image() {
  static const emu::Bytes I = emu::ReadFileBytes(std::string(PEI_IMAGE_DIR) + "/pcd_service_pei.efi");
  return I;
}

// One write in progress, as its callbacks must see it.
struct WriteFrame {
  uint32_t Guid = 0, Token = 0, Size = 0;
  uint32_t Buffer = 0, BufferBytes = 0;  // SetPtr's buffer
};

struct Run {
  std::unique_ptr<emu::PeiFoundation> Pei;
  std::unique_ptr<emu_fuzz::GuestActors> Actors;
  fuzz::FuzzInput* In = nullptr;
  uint32_t Svc = 0, Pi = 0, Info = 0, PiInfo = 0;  // PPI tables
  uint32_t Db = 0, DbSize = 0, Notify = 0, NotifySize = 0;
  uint32_t ListEnd = 0;                 // the end HOB's address after the boot
  std::vector<uint8_t> Fixed;           // the HOB list's bytes then
  std::vector<WriteFrame> Writes;
  uint32_t ScratchUsed = 0;
  uint32_t LastSpace = 0;               // a GUID address GetNextTokenSpace handed out
  uint32_t Depth = 0, Calls = 0;

  emu::Cpu& Cpu() { return Pei->Machine(); }
  uint32_t Fn(uint32_t Table, uint32_t Slot) { return uint32_t(Cpu().ReadWord(Table + emu::PpiSlotOffset(kWidth, Slot))); }
  // A UINTN or address of the width in scratch memory.
  uint32_t PutWord(uint64_t V) { return Put(&V, kWord); }

  uint32_t Alloc(uint32_t Size) {
    const uint32_t At = kScratch + ((ScratchUsed + 7) & ~7u);
    FUZZ_CHECK(At + Size <= kScratch + kScratchSize, "harness scratch exhausted");
    ScratchUsed = At + Size - kScratch;
    return At;
  }
  uint32_t Put(const void* Data, uint32_t Size) {
    const uint32_t At = Alloc(Size);
    Cpu().Write(At, Data, Size);
    return At;
  }

  // ---- The state the checks compare against ----
  void Snapshot() {
    for (const auto& H : Pei->Hobs()) {
      if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Name == emu::GuidFromPi(PCD_DB_HOB_GUID) && !Db)
        Db = H.Address + 24, DbSize = H.Length - 24u;
      else if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Name == emu::GuidFromPi(PCD_NOTIFY_TABLE_HOB_GUID) && !Notify)
        Notify = H.Address + 24, NotifySize = H.Length - 24u;
      if (H.Type == EFI_HOB_TYPE_END_OF_HOB_LIST) ListEnd = H.Address;
    }
    FUZZ_CHECK(Db != 0 && DbSize >= sizeof(PCD_DB_HEADER), "services published without a database HOB");
    FUZZ_CHECK(Notify != 0, "services published without a notification table HOB");
    Fixed.resize(ListEnd - emu::kHobBase);
    Cpu().Read(emu::kHobBase, Fixed.data(), Fixed.size());
  }

  void CheckAfterCall() {
    std::vector<uint8_t> Now(Fixed.size());
    Cpu().Read(emu::kHobBase, Now.data(), Now.size());
    for (size_t I = 0; I < Now.size(); ++I) {
      const uint32_t A = emu::kHobBase + uint32_t(I);
      if ((A >= Db && A - Db < DbSize) || (A >= Notify && A - Notify < NotifySize)) continue;
      // The hand-off HOB's EfiFreeMemoryBottom and EfiEndOfHobList move
      // with every HOB the foundation appends (pool buffers).
      if (A >= emu::kHobBase + kHandoffMovingFields && A < emu::kHobBase + kHandoffLength) continue;
      if (Now[I] != Fixed[I])
        std::fprintf(stderr, "HOB byte at 0x%08X (database data at 0x%08X, %u bytes; table data at 0x%08X, %u bytes): 0x%02X -> 0x%02X\n",
                     A, Db, DbSize, Notify, NotifySize, Fixed[I], Now[I]);
      FUZZ_CHECK(Now[I] == Fixed[I], "a HOB byte outside the database and notification data changed");
    }
    for (uint32_t I = 0; I + kWord <= NotifySize; I += kWord) {
      const uint64_t Slot = Cpu().ReadWord(Notify + I);
      FUZZ_CHECK(Slot == 0 || (Slot <= 0xFFFFFFFFu && Actors->ActorAt(uint32_t(Slot)) >= 0),
                 "a notification slot holds something that is not a registered callback");
    }
    PinVpd();
  }

  // ---- The VPD area ----
  std::vector<uint8_t> DbBytes() {
    std::vector<uint8_t> B(DbSize);
    Cpu().Read(Db, B.data(), DbSize);
    return B;
  }
  void PinVpd() {
    std::vector<uint8_t> B = DbBytes();
    const std::vector<uint8_t> Was = B;
    bool Base = false;
    try {
      const uint32_t At = emu::VpdBaseValueOffset(B.data(), DbSize);
      WriteLe64(B.data() + At, kVpd);
      Base = true;
    } catch (const emu::VpdBaseError&) {
    }
    const uint32_t Count = ReadLe16(B.data() + offsetof(PCD_DB_HEADER, TokenCount));
    const uint32_t Info = ReadLe32(B.data() + offsetof(PCD_DB_HEADER, TokenInfoOffset));
    for (uint32_t L = 0; L < Count; ++L) {
      const uint64_t At = uint64_t(Info) + 4 * L;
      if (At + 4 > DbSize) break;
      const uint32_t D = ReadLe32(B.data() + At);
      if ((D & TOKEN_STORAGE_MASK) != STORAGE_VPD) continue;
      if (!Base) {
        WriteLe32(B.data() + At, D & ~TOKEN_STORAGE_MASK);
        continue;
      }
      const uint32_t Location = D & TOKEN_OFFSET_MASK;
      if (uint64_t(Location) + 4 > DbSize) continue;
      const uint32_t Offset = ReadLe32(B.data() + Location);
      if (Offset > kVpdSize - 8) WriteLe32(B.data() + Location, Offset % (kVpdSize - 7));
    }
    if (B != Was) Cpu().Write(Db, B.data(), DbSize);
  }

  // ---- Arguments ----
  uint32_t TokenCount() { return Cpu().Read32(Db + offsetof(PCD_DB_HEADER, TokenCount)) & 0xFFFF; }
  uint32_t TokenArg() {
    const uint8_t B = In->U8();
    if (B < 0xF0) return B % (TokenCount() + 2);
    return In->U32();
  }
  uint32_t GuidArg(bool MayBeNull) {
    switch (In->Below(6)) {
      case 0:
        if (MayBeNull) return 0;
        [[fallthrough]];
      case 1:
      case 2: {
        const uint32_t Table = Cpu().Read32(Db + offsetof(PCD_DB_HEADER, SpaceGuidOffset));
        const uint32_t Count = Cpu().Read32(Db + offsetof(PCD_DB_HEADER, SpaceGuidCount)) & 0xFFFF;
        const uint32_t Usable = Table > DbSize ? 0 : std::min(Count, (DbSize - Table) / 16);
        if (Usable == 0) return Put(&kUnknownGuid, 16);
        uint8_t G[16];
        Cpu().Read(Db + Table + 16 * In->Below(Usable), G, 16);
        return Put(G, 16);
      }
      case 3: return Put(&VPD_BASE_SPACE_GUID, 16);
      case 4: return Put(&kUnknownGuid, 16);
      default: return LastSpace ? LastSpace : Put(&kUnknownGuid, 16);
    }
  }

  // ---- Checks of results ----
  bool InDb(uint64_t P, uint32_t Bytes) { return P >= Db && P - Db <= DbSize && Bytes <= DbSize - (P - Db); }
  bool InVpd(uint64_t P) { return P >= kVpd && P - kVpd <= kVpdSize; }
  void CheckPointer(uint64_t P) {
    FUZZ_CHECK(P == 0 || InDb(P, 0) || InVpd(P), "a value address outside the database and VPD area");
  }
  void CheckName(uint64_t Name) {
    if (Name == 0) return;
    for (const auto& H : Pei->Hobs()) {
      if (H.Type != EFI_HOB_TYPE_MEMORY_POOL || Name < H.Address + 8 || Name >= H.Address + H.Length) continue;
      for (uint64_t A = Name; A < H.Address + H.Length; ++A) {
        uint8_t C;
        Cpu().Read(A, &C, 1);
        if (C == 0) return;
      }
      FUZZ_CHECK(false, "a composed name runs past its pool buffer");
    }
    FUZZ_CHECK(false, "a composed name outside every pool buffer");
  }

  // ---- The calls, each a step the host or a callback can make ----
  using Call = emu_fuzz::GuestCall;
  Call Status(uint32_t F, std::vector<uint64_t> Args) {
    return {F, std::move(Args), [](uint32_t S, uint32_t High) {
              FUZZ_CHECK(IsStatus(ResultStatus(S, High)), "a call returned something that is not a status");
            }};
  }

  Call Read() {
    const uint8_t Which = In->U8();
    const bool InSpace = Which & 0x80, ThroughPi = Which & 0x40;
    const uint32_t Guid = InSpace ? GuidArg(true) : 0;
    const uint32_t Token = TokenArg();
    const uint32_t K = Which % 7;  // 8, 16, 32, 64, Ptr, Bool, Size
    static constexpr uint32_t kLocal[7] = {SLOT(PCD_SERVICE_PPI, Get8), SLOT(PCD_SERVICE_PPI, Get16),
                                           SLOT(PCD_SERVICE_PPI, Get32), SLOT(PCD_SERVICE_PPI, Get64),
                                           SLOT(PCD_SERVICE_PPI, GetPtr), SLOT(PCD_SERVICE_PPI, GetBool),
                                           SLOT(PCD_SERVICE_PPI, GetSize)};
    static constexpr uint32_t kSpace[7] = {SLOT(PCD_SERVICE_PPI, Get8InSpace), SLOT(PCD_SERVICE_PPI, Get16InSpace),
                                           SLOT(PCD_SERVICE_PPI, Get32InSpace), SLOT(PCD_SERVICE_PPI, Get64InSpace),
                                           SLOT(PCD_SERVICE_PPI, GetPtrInSpace), SLOT(PCD_SERVICE_PPI, GetBoolInSpace),
                                           SLOT(PCD_SERVICE_PPI, GetSizeInSpace)};
    static constexpr uint32_t kPi[7] = {SLOT(EFI_PEI_PCD_PPI, Get8),   SLOT(EFI_PEI_PCD_PPI, Get16),
                                        SLOT(EFI_PEI_PCD_PPI, Get32),  SLOT(EFI_PEI_PCD_PPI, Get64),
                                        SLOT(EFI_PEI_PCD_PPI, GetPtr), SLOT(EFI_PEI_PCD_PPI, GetBool),
                                        SLOT(EFI_PEI_PCD_PPI, GetSize)};
    const uint32_t F = !InSpace ? Fn(Svc, kLocal[K]) : ThroughPi ? Fn(Pi, kPi[K]) : Fn(Svc, kSpace[K]);
    std::vector<uint64_t> Args = InSpace ? std::vector<uint64_t>{Guid, Token} : std::vector<uint64_t>{Token};
    return {F, Args, [this, K](uint32_t Eax, uint32_t Edx) {
              if (K == 4) CheckPointer(ResultWord(Eax, Edx));
              if (K == 6) FUZZ_CHECK(ResultWord(Eax, Edx) <= 0xFFFF, "a size above 65535");
            }};
  }

  Call BeginWrite(Call C, WriteFrame W) {
    Writes.push_back(W);
    auto Inner = std::move(C.Check);
    C.Check = [this, Inner](uint32_t Eax, uint32_t Edx) {
      Writes.pop_back();
      Inner(Eax, Edx);
    };
    return C;
  }

  Call WriteFixed() {
    const uint8_t Which = In->U8();
    const bool InSpace = Which & 0x80, ThroughPi = Which & 0x40;
    const uint32_t Guid = InSpace ? GuidArg(true) : 0;
    const uint32_t Token = TokenArg();
    const uint64_t Value = In->U64();
    const uint32_t K = Which % 5;  // 8, 16, 32, 64, Bool
    static constexpr uint32_t kWidths[5] = {1, 2, 4, 8, 1};
    static constexpr uint32_t kLocal[5] = {SLOT(PCD_SERVICE_PPI, Set8), SLOT(PCD_SERVICE_PPI, Set16),
                                           SLOT(PCD_SERVICE_PPI, Set32), SLOT(PCD_SERVICE_PPI, Set64),
                                           SLOT(PCD_SERVICE_PPI, SetBool)};
    static constexpr uint32_t kSpace[5] = {SLOT(PCD_SERVICE_PPI, Set8InSpace), SLOT(PCD_SERVICE_PPI, Set16InSpace),
                                           SLOT(PCD_SERVICE_PPI, Set32InSpace), SLOT(PCD_SERVICE_PPI, Set64InSpace),
                                           SLOT(PCD_SERVICE_PPI, SetBoolInSpace)};
    static constexpr uint32_t kPi[5] = {SLOT(EFI_PEI_PCD_PPI, Set8), SLOT(EFI_PEI_PCD_PPI, Set16),
                                        SLOT(EFI_PEI_PCD_PPI, Set32), SLOT(EFI_PEI_PCD_PPI, Set64),
                                        SLOT(EFI_PEI_PCD_PPI, SetBool)};
    const uint32_t F = !InSpace ? Fn(Svc, kLocal[K]) : ThroughPi ? Fn(Pi, kPi[K]) : Fn(Svc, kSpace[K]);
    std::vector<uint64_t> Args;
    if (InSpace) Args.push_back(Guid);
    Args.push_back(Token);
    if (kX64) {
      // One slot, the bits above a narrow value's width as they come.
      Args.push_back(K == 4 ? (Value & ~uint64_t(0xFF)) | (Value & 1) : Value);
    } else {
      Args.push_back(uint32_t(K == 3 ? Value : K == 4 ? (Value & 1) : Value));
      if (K == 3) Args.push_back(uint32_t(Value >> 32));
    }
    return BeginWrite(Status(F, Args), {Guid, Token, kWidths[K], 0, 0});
  }

  Call WritePtr() {
    const uint8_t Which = In->U8();
    const bool InSpace = Which & 0x80, ThroughPi = Which & 0x40;
    const uint32_t Guid = InSpace ? GuidArg(true) : 0;
    const uint32_t Token = TokenArg();
    const uint32_t Size = (Which & 0x20) ? In->U32() : In->Below(300);
    const std::vector<uint8_t> Bytes = In->BytesPadded(std::min<uint32_t>(Size, 256) + In->Below(8));
    const uint32_t Buffer = Put(Bytes.data(), uint32_t(Bytes.size()));
    const uint32_t SizeAt = PutWord(Size);
    const uint32_t F = !InSpace    ? Fn(Svc, SLOT(PCD_SERVICE_PPI, SetPtr))
                       : ThroughPi ? Fn(Pi, SLOT(EFI_PEI_PCD_PPI, SetPtr))
                                   : Fn(Svc, SLOT(PCD_SERVICE_PPI, SetPtrInSpace));
    std::vector<uint64_t> Args;
    if (InSpace) Args.push_back(Guid);
    Args.insert(Args.end(), {Token, SizeAt, (Which & 0x10) ? 0u : Buffer});
    return BeginWrite(Status(F, Args), {Guid, Token, Size, Buffer, uint32_t(Bytes.size())});
  }

  Call Notification() {
    const uint8_t Which = In->U8();
    const bool ThroughPi = Which & 0x40, Cancel = Which & 0x20;
    const uint32_t Guid = GuidArg(true), Token = TokenArg();
    const uint32_t Actor = (Which & 0x10) ? 0 : Actors->Address(In->Below(kActors));
    const uint32_t F = ThroughPi ? Fn(Pi, Cancel ? SLOT(EFI_PEI_PCD_PPI, CancelCallback) : SLOT(EFI_PEI_PCD_PPI, CallbackOnSet))
                                 : Fn(Svc, Cancel ? SLOT(PCD_SERVICE_PPI, CancelCallback) : SLOT(PCD_SERVICE_PPI, CallbackOnSet));
    return Status(F, {Guid, Token, Actor});
  }

  Call NextToken() {
    const uint8_t Which = In->U8();
    const uint32_t Guid = GuidArg(true);
    const uint32_t Start = (Which & 1) ? 0 : TokenArg();
    const uint32_t At = PutWord(Start);
    const uint32_t F = (Which & 0x40) ? Fn(Pi, SLOT(EFI_PEI_PCD_PPI, GetNextToken)) : Fn(Svc, SLOT(PCD_SERVICE_PPI, GetNextToken));
    return Status(F, {Guid, At});
  }

  Call NextSpace() {
    const uint8_t Which = In->U8();
    const uint32_t Cursor = (Which & 1) ? 0 : LastSpace;
    const uint32_t At = PutWord(Cursor);
    const uint32_t F = (Which & 0x40) ? Fn(Pi, SLOT(EFI_PEI_PCD_PPI, GetNextTokenSpace))
                                      : Fn(Svc, SLOT(PCD_SERVICE_PPI, GetNextTokenSpace));
    return {F, {At}, [this, At](uint32_t S, uint32_t High) {
              FUZZ_CHECK(IsStatus(ResultStatus(S, High)), "GetNextTokenSpace status");
              const uint64_t Got = Cpu().ReadWord(At);
              FUZZ_CHECK(Got == 0 || InDb(Got, 16), "a space GUID address outside the database");
              LastSpace = uint32_t(Got);
            }};
  }

  Call QueryInfo() {
    const uint8_t Which = In->U8();
    // EFI_PCD_INFO: the type (u32), the size and the name's address (words).
    const uint32_t InfoAt = Alloc(3 * kWord);
    Cpu().WriteWord(InfoAt + 2 * kWord, kX64 ? ~uint64_t(0) : 0xFFFFFFFFu);
    std::vector<uint64_t> Args;
    uint32_t F;
    switch (Which % 4) {
      case 0: F = Fn(Info, SLOT(PCD_INFO_SERVICE_PPI, GetInfo)); Args = {TokenArg(), InfoAt}; break;
      case 1: F = Fn(Info, SLOT(PCD_INFO_SERVICE_PPI, GetInfoInSpace)); Args = {GuidArg(true), TokenArg(), InfoAt}; break;
      case 2: F = Fn(PiInfo, SLOT(EFI_GET_PCD_INFO_PPI, GetInfo)); Args = {GuidArg(true), TokenArg(), InfoAt}; break;
      default:
        return {(Which & 4) ? Fn(PiInfo, SLOT(EFI_GET_PCD_INFO_PPI, GetSku)) : Fn(Info, SLOT(PCD_INFO_SERVICE_PPI, GetSku)),
                {}, [](uint32_t, uint32_t) {}};
    }
    return {F, Args, [this, InfoAt](uint32_t S, uint32_t High) {
              FUZZ_CHECK(IsStatus(ResultStatus(S, High)), "GetInfo status");
              if (ResultStatus(S, High) != EFI_SUCCESS) return;
              FUZZ_CHECK(Cpu().ReadWord(InfoAt + kWord) <= 0xFFFF, "GetInfo: a size above 65535");
              CheckName(Cpu().ReadWord(InfoAt + 2 * kWord));
            }};
  }

  Call SelectSku() {
    const uint8_t Which = In->U8();
    const uint32_t Sku = (Which & 0x80) ? In->U32() : In->Below(4);
    return {(Which & 2) ? Fn(Pi, SLOT(EFI_PEI_PCD_PPI, SetSku)) : Fn(Svc, SLOT(PCD_SERVICE_PPI, SetSku)), {Sku},
            [](uint32_t, uint32_t) {}};
  }

  Call Next() {
    ++Calls;
    Call C;
    switch (In->Below(9)) {
      case 0: case 1: C = Read(); break;
      case 2: C = WriteFixed(); break;
      case 3: C = WritePtr(); break;
      case 4: C = Notification(); break;
      case 5: C = NextToken(); break;
      case 6: C = NextSpace(); break;
      case 7: C = QueryInfo(); break;
      default: C = SelectSku(); break;
    }
    auto Inner = std::move(C.Check);
    C.Check = [this, Inner](uint32_t Eax, uint32_t Edx) {
      Inner(Eax, Edx);
      CheckAfterCall();
    };
    return C;
  }

  void Do(const Call& C) {
    const emu::CallOutcome R = Cpu().Call(C.Function, C.Args, emu::kTempStackTop, 20'000'000);
    if (!R.Completed) {
      std::fprintf(stderr, "%s\n", R.Fault.c_str());
      FUZZ_CHECK(false, "a call into the image did not return");
    }
    C.Check(R.Value32(), uint32_t(R.Result >> 32));
  }

  emu_fuzz::ActorPlan OnCallback(uint32_t N, const std::function<uint32_t(unsigned)>& Arg) {
    FUZZ_CHECK(N < kActors, "an unknown actor was called");
    FUZZ_CHECK(!Writes.empty(), "a callback outside a write");
    const WriteFrame W = Writes.back();
    const uint32_t Guid = Arg(0), Data = Arg(2), Size = Arg(3);
    FUZZ_CHECK(Guid == W.Guid || Guid == 0, "a callback got another GUID address than the writer passed");
    FUZZ_CHECK(Size == W.Size, "a callback got another size than the writer asked for");
    if (W.Buffer != 0 && Data != 0 && Data != W.Buffer)
      FUZZ_CHECK(InDb(Data, 0) || InVpd(Data), "a callback got an address that is no value");
    PinVpd();
    emu_fuzz::ActorPlan P;
    const uint8_t Act = In->U8();
    if ((Act & 3) == 1 && Depth < kMaxDepth && Calls < kMaxCalls) {
      ++Depth;
      Call C = Next();
      auto Inner = std::move(C.Check);
      C.Check = [this, Inner](uint32_t Eax, uint32_t Edx) {
        --Depth;
        Inner(Eax, Edx);
      };
      P.Calls.push_back(std::move(C));
    } else if ((Act & 3) == 2) {
      // Cancelling itself while its own pass runs (it may be gone already).
      P.Calls.push_back(Status(Fn(Svc, SLOT(PCD_SERVICE_PPI, CancelCallback)), {W.Guid, W.Token, Actors->Address(N)}));
    }
    return P;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  // The start plan, read as the host PCD targets read it.
  const uint8_t A = In.U8(), B = In.U8();
  emu::BootOptions Options;
  Options.Width = kWidth;
  Options.InstructionLimit = 20'000'000;
  Options.DiscoverMemory = (A & 0x20) != 0;  // the module shadows itself and starts again
  const bool Te = (A & 1) != 0, OtherSectionFirst = (A & 0x40) != 0, WithVariables = (A & 8) != 0;
  uint16_t ShortGuidHob = 0;
  bool NearMiss = false, OtherHob = false;
  if (A & 0x80) {
    if (B & 0x80) Options.FailCreateHob = 1 + (B & 1);
    else Options.FailAllocatePool = 1 + (B & 7);
  } else {
    if (B & 0x0F) {
      ShortGuidHob = uint16_t(8 + (B & 0x0F));
      Options.ExactHobLengths = true;
    }
    // Where the host targets take a list that is not delivered: HOBs in
    // front of the module's that its hand-scheduled walk passes over.
    NearMiss = (B & 0x30) == 0x10 || (B & 0x30) == 0x30;
    OtherHob = (B & 0x30) == 0x20 || (B & 0x30) == 0x30;
  }
  std::optional<uint32_t> SectionBytes;
  if (B & 0x40) {
    SectionBytes = In.U16();
    (void)In.Bit();
  }
  emu::Bytes Db = In.Blob(0xFFFF);
  const emu::Bytes VarA = In.Blob(64), VarSetup = In.Blob(64);
  std::vector<emu::Variable> Variables;
  if (WithVariables && Db.size() >= sizeof(PCD_DB_HEADER)) {
    const uint32_t Table = ReadLe32(Db.data() + offsetof(PCD_DB_HEADER, SpaceGuidOffset));
    const uint32_t Count = ReadLe16(Db.data() + offsetof(PCD_DB_HEADER, SpaceGuidCount));
    for (uint32_t I = 0; I < 2 && I < Count; ++I) {
      if (Table > Db.size() || (Db.size() - Table) / 16 <= I) break;
      emu::Guid Vendor;
      std::memcpy(Vendor.data(), Db.data() + Table + 16 * I, 16);
      Variables.push_back({u"A", Vendor, VarA});
      Variables.push_back({u"Setup", Vendor, VarSetup});
    }
  }
  if (SectionBytes) Db.resize(*SectionBytes, 0);

  emu::PackFile F;
  F.Name = emu::GuidFromPi(PCD_MODULE_FILE_GUID);
  F.Type = emu::kFileTypePeim;
  if (OtherSectionFirst) F.Sections.push_back(emu::UserInterfaceSection("pcd_service_pei"));
  F.Sections.push_back({Te ? EFI_SECTION_TE : EFI_SECTION_PE32, Te ? emu::ConvertToTe(Image()) : Image()});
  F.Sections.push_back({EFI_SECTION_RAW, Db});
  if (!OtherSectionFirst) F.Sections.push_back(emu::UserInterfaceSection("pcd_service_pei"));

  auto R = std::make_unique<Run>();
  R->In = &In;
  std::string Log;
  R->Pei = std::make_unique<emu::PeiFoundation>(emu::PackVolume({F}), Variables, Options,
                                                [&Log](const std::string& S) { Log += S; });
  R->Cpu().Map(kActorData, kVpd - kActorData, emu::kPermRead | emu::kPermWrite, "fuzz data");
  // Read only, as the flash it stands for: a store into it faults.
  R->Cpu().Map(kVpd, kVpdSize, emu::kPermRead, "VPD area");
  R->Actors = std::make_unique<emu_fuzz::GuestActors>(*R->Pei, kActors, kActorData);
  R->Actors->OnCall = [&R](uint32_t N, const std::function<uint32_t(unsigned)>& Arg) { return R->OnCallback(N, Arg); };
  if (ShortGuidHob) {
    // A GUID-extension HOB too short for a name, holding as much of the
    // database's name as fits, in front of the module's HOBs.
    if (const auto At = R->Pei->AddHob(EFI_HOB_TYPE_GUID_EXTENSION, ShortGuidHob))
      R->Cpu().Write(*At + 8, &PCD_DB_HOB_GUID, ShortGuidHob - 8u);
  }
  if (OtherHob) R->Pei->AddHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48);
  if (NearMiss) {
    // The database's name one bit off, in any of its four words (the
    // plan's other bits say which).
    EFI_GUID Name = PCD_DB_HOB_GUID;
    reinterpret_cast<uint8_t*>(&Name)[(A >> 1) & 15] ^= uint8_t(1 << (B >> 6 & 3));
    if (const auto At = R->Pei->AddHob(EFI_HOB_TYPE_GUID_EXTENSION, 32)) R->Cpu().Write(*At + 8, &Name, 16);
  }
  const emu::BootReport Boot = R->Pei->Boot();
  if (Boot.Faulted) std::fprintf(stderr, "%s\n%s\n", Boot.Fault.c_str(), Log.c_str());
  FUZZ_CHECK(!Boot.Faulted, "the boot faulted");
  const auto Svc = R->Pei->Locate(emu::GuidFromPi(PCD_SERVICE_PPI_GUID));
  const auto Pi = R->Pei->Locate(emu::GuidFromPi(EFI_PEI_PCD_PPI_GUID));
  const auto Info = R->Pei->Locate(emu::GuidFromPi(PCD_INFO_SERVICE_PPI_GUID));
  const auto PiInfo = R->Pei->Locate(emu::GuidFromPi(EFI_GET_PCD_INFO_PPI_GUID));
  // A refusal publishes nothing; a start publishes all four.
  FUZZ_CHECK(bool(Svc) == bool(Pi) && bool(Pi) == bool(Info) && bool(Info) == bool(PiInfo),
             "some of the four PPIs published, not all");
  if (!Svc) return 0;
  R->Svc = Svc->Interface, R->Pi = Pi->Interface, R->Info = Info->Interface, R->PiInfo = PiInfo->Interface;
  R->Snapshot();
  R->PinVpd();
  while (!In.Empty() && R->Calls < kMaxCalls) {
    R->ScratchUsed = 0;
    R->Do(R->Next());
  }
  return 0;
}
