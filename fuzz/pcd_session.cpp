#include "fuzz/pcd_session.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PCD_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PCD_FUZZ_ASAN 1
#endif
#if PCD_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(P, N) ASAN_POISON_MEMORY_REGION((P), (N))
#define UNPOISON(P, N) ASAN_UNPOISON_MEMORY_REGION((P), (N))
#else
#define POISON(P, N) ((void)(P), (void)(N))
#define UNPOISON(P, N) ((void)(P), (void)(N))
#endif

#include "pcd_service_pei/pcd_db.h"
#include "pcd_service_pei/pcd_service.h"
#include "pcd_service_pei/service_tables.h"
#include "pei_support/unaligned.h"

namespace pcd_fuzz {
namespace {

constexpr const char* kTargetName = "pcd_fuzz";
constexpr int kCallbacks = 8;
constexpr uint32_t kMaxDepth = 3;
constexpr uint32_t kMaxCalls = 300;
using fake_pei::kHobGuard;  // what the fake keeps behind the end HOB
constexpr EFI_GUID kUnknownGuid = {0xDEADBEEF, 0x0BAD, 0xF00D, {1, 2, 3, 4, 5, 6, 7, 8}};

bool IsStatus(EFI_STATUS S) {
  switch (S) {
    case EFI_SUCCESS: case EFI_INVALID_PARAMETER: case EFI_BAD_BUFFER_SIZE: case EFI_BUFFER_TOO_SMALL:
    case EFI_OUT_OF_RESOURCES: case EFI_NOT_FOUND: case EFI_ACCESS_DENIED: case EFI_ALREADY_STARTED:
      return true;
    default:
      return false;
  }
}

// One write in progress, as its callbacks must see it.
struct WriteFrame {
  const EFI_GUID* Guid;  // what the writer passed (null for a local write)
  uint32_t Token;        // the number the writer passed
  const uint8_t* Buffer;  // the writer's buffer (SetPtr) or null
  uint32_t BufferBytes;   // its real length
  uint32_t Size;          // requested size
  std::vector<uint8_t> DbBefore;
  bool Dirty = false;     // something else changed the database since the write began
};

template <int N>
VOID EFIAPI Callback(const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size);
template <size_t... I>
constexpr std::array<PCD_SET_CALLBACK, sizeof...(I)> MakeCallbacks(std::index_sequence<I...>) {
  return {&Callback<int(I)>...};
}
constexpr auto kCallbackTable = MakeCallbacks(std::make_index_sequence<kCallbacks>());

}  // namespace

struct Session::State {
  fake_pei::FakePei Pei;
  std::unique_ptr<uint8_t[]> Vpd = std::make_unique<uint8_t[]>(kVpdAreaSize);
  EFI_PEI_FILE_HANDLE File = nullptr;
  const PCD_SERVICE_PPI* Svc = nullptr;
  const EFI_PEI_PCD_PPI* Pi = nullptr;
  const PCD_INFO_SERVICE_PPI* Info = nullptr;
  const EFI_GET_PCD_INFO_PPI* PiInfo = nullptr;

  // The HOB list: everything outside the two data areas must stay as it was.
  uint8_t* List = nullptr;
  uint32_t ListBytes = 0;  // end HOB included; the guard follows
  uint8_t* Db = nullptr;
  uint32_t DbSize = 0;
  uint8_t* Notify = nullptr;
  uint32_t NotifySize = 0;
  std::vector<std::pair<uint32_t, uint32_t>> FixedRanges;  // offsets from List
  std::vector<uint8_t> Fixed;
  bool Poisoned = false;

  fuzz::FuzzInput* In = nullptr;
  uint32_t Depth = 0;
  uint32_t Calls = 0;
  std::vector<WriteFrame*> Writes;
  const EFI_GUID* LastSpace = nullptr;  // a GUID address the module handed out

  void Poison(bool On) {
    if (Poisoned == On || List == nullptr) return;
    Poisoned = On;
    // The hand-off HOB's body and the guard are never the module's to touch.
    if (On) {
      POISON(List + 8, 48);
      POISON(List + ListBytes, kHobGuard);
    } else {
      UNPOISON(List + 8, 48);
      UNPOISON(List + ListBytes, kHobGuard);
    }
  }

  void Snapshot() {
    List = Pei.HobListStart();
    ListBytes = Pei.HobListBytes();
    auto DbSpan = Pei.FirstHobData(PCD_DB_HOB_GUID);
    auto NotifySpan = Pei.FirstHobData(PCD_NOTIFY_TABLE_HOB_GUID);
    Db = DbSpan.data();
    DbSize = uint32_t(DbSpan.size());
    Notify = NotifySpan.data();
    NotifySize = uint32_t(NotifySpan.size());
    FUZZ_CHECK(Db != nullptr && PcdDbHeaderFits(View()), "services published without a database HOB");
    FUZZ_CHECK(Notify != nullptr, "services published without a notification table HOB");
    FUZZ_CHECK(Pei.HobsNamed(PCD_DB_HOB_GUID).size() == 1, "more than one database HOB");
    std::vector<std::pair<uint32_t, uint32_t>> Holes = {{uint32_t(Db - List), DbSize},
                                                        {uint32_t(Notify - List), NotifySize}};
    if (Holes[0].first > Holes[1].first) std::swap(Holes[0], Holes[1]);
    uint32_t At = 0;
    for (auto [From, Length] : Holes) {
      FixedRanges.push_back({At, From - At});
      At = From + Length;
    }
    FixedRanges.push_back({At, ListBytes + kHobGuard - At});
    for (auto [From, Length] : FixedRanges) Fixed.insert(Fixed.end(), List + From, List + From + Length);
  }

  // The checks made after every call.
  void CheckAfterCall() {
    Poison(false);
    size_t K = 0;
    for (auto [From, Length] : FixedRanges) {
      FUZZ_CHECK(std::memcmp(List + From, Fixed.data() + K, Length) == 0,
                 "a HOB byte outside the database and notification data changed");
      K += Length;
    }
    Poison(true);
    FUZZ_CHECK(Pei.HobListBytes() == ListBytes, "the HOB list grew after the start");
    FUZZ_CHECK(Pei.PoolGuardsIntact(), "a pool buffer was overrun");
    for (uint32_t I = 0; I + 4 <= NotifySize; I += 4) {
      const uint32_t Slot = ReadLe32(Notify + I);
      bool Known = Slot == 0;
      for (PCD_SET_CALLBACK C : kCallbackTable) Known = Known || Slot == uint32_t(uintptr_t(C));
      FUZZ_CHECK(Known, "a notification slot holds something that is not a registered callback");
    }
    PinVpd();
  }

  bool InDbRange(const void* P, uint32_t Bytes) const {
    const uint8_t* B = static_cast<const uint8_t*>(P);
    return B >= Db && B <= Db + DbSize && Bytes <= uint32_t(Db + DbSize - B);
  }
  bool InVpd(const void* P) const {
    const uint8_t* B = static_cast<const uint8_t*>(P);
    return B >= Vpd.get() && B <= Vpd.get() + kVpdAreaSize;
  }

  // VPD values lie outside the database by design, at the VPD base plus an
  // offset the database holds; both come from the image and from writes. So
  // that every address the module forms is one this session owns, the base
  // token's value is held at the VPD area's address and every VPD offset is
  // kept inside the area. The base token's storage must then be one whose
  // value the session can set: an HII-kind base (its value would come from a
  // variable) is turned into a data-kind one. When these fixes disturb each
  // other (values that share bytes), VPD tokens are turned into data tokens.
  void PinVpd() {
    for (int Round = 0; Round < 4; ++Round) {
      if (!PinVpdOnce()) return;
    }
    PCD_DB D{Db, DbSize};
    ForEachVpdToken(D, [&](UINT32 Local, UINT32 Descriptor) {
      WriteLe32(Db + DescriptorAt(Local), Descriptor & ~TOKEN_STORAGE_MASK);
    });
    MarkDirty();
  }
  template <typename F>
  void ForEachVpdToken(const PCD_DB& D, F Visit) {
    const UINT32 Count = PcdDbTokenCount(D);
    for (UINT32 Local = 1; Local <= Count; ++Local) {
      UINT32 Descriptor;
      if (ReadTokenDescriptor(D, Local, &Descriptor) && (Descriptor & TOKEN_STORAGE_MASK) == STORAGE_VPD)
        Visit(Local, Descriptor);
    }
  }
  // One round of fixes; true when something had to be changed.
  bool PinVpdOnce() {
    PCD_DB D{Db, DbSize};
    bool Changed = false;
    ForEachVpdToken(D, [&](UINT32, UINT32 Descriptor) {
      const UINT32 Location = Descriptor & TOKEN_OFFSET_MASK;
      if (!PcdDbHolds(D.Size, Location, 0, 4)) return;
      const UINT32 Offset = ReadLe32(Db + Location);
      if (Offset <= kVpdAreaSize - 8) return;
      WriteLe32(Db + Location, Offset % (kVpdAreaSize - 7));
      Changed = true;
    });
    const UINT32 Base = MapSpaceToken(D, &VPD_BASE_SPACE_GUID, VPD_BASE_TOKEN);
    UINT32 Descriptor;
    if (ReadTokenDescriptor(D, Base, &Descriptor)) {
      const UINT32 Storage = Descriptor & TOKEN_STORAGE_MASK;
      if (Storage == STORAGE_HII || Storage == STORAGE_HII_STRING) {
        WriteLe32(Db + DescriptorAt(Base), Descriptor & ~TOKEN_STORAGE_MASK);
        Changed = true;
      } else if (Storage != STORAGE_VPD) {
        UINT8* Value = ResolveTokenData(D, Base, 8);
        const UINT32 Want = uint32_t(uintptr_t(Vpd.get()));
        if (Value != nullptr && ReadLe32(Value) != Want) {
          WriteLe32(Value, Want);
          Changed = true;
        }
      }
    }
    if (Changed) MarkDirty();
    return Changed;
  }
  void MarkDirty() {
    for (WriteFrame* W : Writes) W->Dirty = true;
  }

  // ---- Arguments ----
  PCD_DB_VIEW View() const { return {Db, DbSize}; }
  uint32_t TokenCount() const { return PcdDbTokenCount(View()); }
  // Offset of local token Local's descriptor (one ReadTokenDescriptor accepted).
  UINT32 DescriptorAt(UINT32 Local) const {
    return PcdDbHeader32(View(), offsetof(PCD_DB_HEADER, TokenInfoOffset)) + 4 * (Local - 1);
  }
  UINTN TokenArg() {
    const uint8_t B = In->U8();
    if (B < 0xF0) return B % (TokenCount() + 2);
    return In->U32();
  }
  // A GUID argument. Copies live in Keep until the call returns.
  const EFI_GUID* GuidArg(std::vector<std::unique_ptr<EFI_GUID>>& Keep, bool MayBeNull) {
    const uint32_t K = In->Below(6);
    auto Copy = [&](const void* From) {
      Keep.push_back(std::make_unique<EFI_GUID>());
      std::memcpy(Keep.back().get(), From, sizeof(EFI_GUID));
      return Keep.back().get();
    };
    switch (K) {
      case 0:
        if (MayBeNull) return nullptr;
        [[fallthrough]];
      case 1:
      case 2: {
        PCD_DB D{Db, DbSize};
        const uint32_t Count = PcdDbSpaceGuidsInside(D);
        if (Count == 0) return Copy(&kUnknownGuid);
        return Copy(SpaceGuidTableOf(D) + 16 * In->Below(Count));
      }
      case 3: return Copy(&VPD_BASE_SPACE_GUID);
      case 4: return Copy(&kUnknownGuid);
      default: return LastSpace != nullptr ? LastSpace : Copy(&kUnknownGuid);
    }
  }

  // ---- Calls ----
  void CheckStatus(EFI_STATUS S) { FUZZ_CHECK(IsStatus(S), "a call returned something that is not a status"); }
  void CheckPointer(const void* P) {
    FUZZ_CHECK(P == nullptr || InDbRange(P, 0) || InVpd(P), "a value address outside the database and VPD area");
  }

  void Read() {
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    const uint8_t Which = In->U8();
    const bool InSpace = (Which & 0x80) != 0;
    const bool ThroughPi = (Which & 0x40) != 0;
    const EFI_GUID* Guid = InSpace ? GuidArg(Keep, true) : nullptr;
    const UINTN Token = TokenArg();
    const PCD_SERVICE_PPI& S = *Svc;
    if (!InSpace) {
      switch (Which % 7) {
        case 0: (void)S.Get8(Token); break;
        case 1: (void)S.Get16(Token); break;
        case 2: (void)S.Get32(Token); break;
        case 3: (void)S.Get64(Token); break;
        case 4: CheckPointer(S.GetPtr(Token)); break;
        case 5: (void)S.GetBool(Token); break;
        default: FUZZ_CHECK(S.GetSize(Token) <= 0xFFFF, "a size above 65535"); break;
      }
    } else if (ThroughPi) {
      switch (Which % 7) {
        case 0: (void)Pi->Get8(Guid, Token); break;
        case 1: (void)Pi->Get16(Guid, Token); break;
        case 2: (void)Pi->Get32(Guid, Token); break;
        case 3: (void)Pi->Get64(Guid, Token); break;
        case 4: CheckPointer(Pi->GetPtr(Guid, Token)); break;
        case 5: (void)Pi->GetBool(Guid, Token); break;
        default: FUZZ_CHECK(Pi->GetSize(Guid, Token) <= 0xFFFF, "a size above 65535"); break;
      }
    } else {
      switch (Which % 7) {
        case 0: (void)S.Get8InSpace(Guid, Token); break;
        case 1: (void)S.Get16InSpace(Guid, Token); break;
        case 2: (void)S.Get32InSpace(Guid, Token); break;
        case 3: (void)S.Get64InSpace(Guid, Token); break;
        case 4: CheckPointer(S.GetPtrInSpace(Guid, Token)); break;
        case 5: (void)S.GetBoolInSpace(Guid, Token); break;
        default: FUZZ_CHECK(S.GetSizeInSpace(Guid, Token) <= 0xFFFF, "a size above 65535"); break;
      }
    }
  }

  void BeginWrite(WriteFrame& W) {
    W.DbBefore.assign(Db, Db + DbSize);
    Writes.push_back(&W);
  }
  void EndWrite() { Writes.pop_back(); }

  void WriteFixed() {
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    const uint8_t Which = In->U8();
    const bool InSpace = (Which & 0x80) != 0;
    const bool ThroughPi = (Which & 0x40) != 0;
    const EFI_GUID* Guid = InSpace ? GuidArg(Keep, true) : nullptr;
    const UINTN Token = TokenArg();
    const uint64_t Value = In->U64();
    static constexpr uint32_t kWidths[5] = {1, 2, 4, 8, 1};
    WriteFrame W{Guid, uint32_t(Token), nullptr, 0, kWidths[Which % 5], {}};
    BeginWrite(W);
    EFI_STATUS St;
    if (!InSpace) {
      switch (Which % 5) {
        case 0: St = Svc->Set8(Token, UINT8(Value)); break;
        case 1: St = Svc->Set16(Token, UINT16(Value)); break;
        case 2: St = Svc->Set32(Token, UINT32(Value)); break;
        case 3: St = Svc->Set64(Token, Value); break;
        default: St = Svc->SetBool(Token, BOOLEAN(Value)); break;
      }
    } else if (ThroughPi) {
      switch (Which % 5) {
        case 0: St = Pi->Set8(Guid, Token, UINT8(Value)); break;
        case 1: St = Pi->Set16(Guid, Token, UINT16(Value)); break;
        case 2: St = Pi->Set32(Guid, Token, UINT32(Value)); break;
        case 3: St = Pi->Set64(Guid, Token, Value); break;
        default: St = Pi->SetBool(Guid, Token, BOOLEAN(Value)); break;
      }
    } else {
      switch (Which % 5) {
        case 0: St = Svc->Set8InSpace(Guid, Token, UINT8(Value)); break;
        case 1: St = Svc->Set16InSpace(Guid, Token, UINT16(Value)); break;
        case 2: St = Svc->Set32InSpace(Guid, Token, UINT32(Value)); break;
        case 3: St = Svc->Set64InSpace(Guid, Token, Value); break;
        default: St = Svc->SetBoolInSpace(Guid, Token, BOOLEAN(Value)); break;
      }
    }
    EndWrite();
    CheckStatus(St);
  }

  void WritePtr() {
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    const uint8_t Which = In->U8();
    const bool InSpace = (Which & 0x80) != 0;
    const bool ThroughPi = (Which & 0x40) != 0;
    const EFI_GUID* Guid = InSpace ? GuidArg(Keep, true) : nullptr;
    const UINTN Token = TokenArg();
    // The size: null, small, around 64 KiB, or anything.
    std::unique_ptr<UINTN> SizeBox;
    uint32_t Requested = 0;
    switch ((Which >> 3) & 3) {
      case 0: break;  // null size address
      case 1: Requested = In->U8(); break;
      case 2: Requested = 0xFFF0u + In->Below(0x20); break;
      default: Requested = In->U32(); break;
    }
    if (((Which >> 3) & 3) != 0) SizeBox = std::make_unique<UINTN>(Requested);
    // The bytes: exactly as many as requested (a few when that is beyond any
    // pointer token, which the module must then refuse), or null.
    std::unique_ptr<uint8_t[]> Buffer;
    uint32_t BufferBytes = 0;
    if ((Which & 0x20) == 0) {
      BufferBytes = Requested <= 0x10000 ? Requested : 16;
      Buffer = std::make_unique<uint8_t[]>(BufferBytes == 0 ? 1 : BufferBytes);
      const std::vector<uint8_t> Fill = In->Bytes(BufferBytes < 64 ? BufferBytes : 64);
      for (uint32_t I = 0; I < BufferBytes; ++I) Buffer[I] = Fill.empty() ? uint8_t(I) : Fill[I % Fill.size()];
    }
    WriteFrame W{Guid, uint32_t(Token), Buffer.get(), BufferBytes, Requested, {}};
    BeginWrite(W);
    EFI_STATUS St;
    if (!InSpace) {
      St = Svc->SetPtr(Token, SizeBox.get(), Buffer.get());
    } else if (ThroughPi) {
      St = Pi->SetPtr(Guid, Token, SizeBox.get(), Buffer.get());
    } else {
      St = Svc->SetPtrInSpace(Guid, Token, SizeBox.get(), Buffer.get());
    }
    EndWrite();
    CheckStatus(St);
    if (SizeBox == nullptr) FUZZ_CHECK(St == EFI_INVALID_PARAMETER, "a write with a null size address was not refused");
    if (St == EFI_SUCCESS) FUZZ_CHECK(*SizeBox == Requested, "a successful write changed the size");
    // On a refusal the size is left alone or set to the token's MaxSize (16 bits).
    if (SizeBox != nullptr && St != EFI_SUCCESS)
      FUZZ_CHECK(*SizeBox == Requested || *SizeBox <= 0xFFFF, "a refused write reported a size that is no MaxSize");
  }

  void Notification() {
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    const uint8_t Which = In->U8();
    const EFI_GUID* Guid = (Which & 0x80) ? GuidArg(Keep, false) : nullptr;
    const UINTN Token = TokenArg();
    const PCD_SET_CALLBACK Cb = (Which & 0x40) ? nullptr : kCallbackTable[In->Below(kCallbacks)];
    EFI_STATUS St;
    switch (Which % 4) {
      case 0: St = Svc->CallbackOnSet(Guid, Token, Cb); break;
      case 1: St = Svc->CancelCallback(Guid, Token, Cb); break;
      case 2: St = Pi->CallbackOnSet(Guid, Token, Cb); break;
      default: St = Pi->CancelCallback(Guid, Token, Cb); break;
    }
    CheckStatus(St);
    if (Cb == nullptr) FUZZ_CHECK(St == EFI_INVALID_PARAMETER, "a null callback was not refused");
  }

  void WalkTokens() {
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    const uint8_t Which = In->U8();
    const EFI_GUID* Guid = (Which & 0x80) ? GuidArg(Keep, false) : nullptr;
    const bool ThroughPi = (Which & 0x40) != 0;
    auto Step = [&](UINTN* Cursor) {
      return ThroughPi ? Pi->GetNextToken(Guid, Cursor) : Svc->GetNextToken(Guid, Cursor);
    };
    if (Which & 0x20) {
      FUZZ_CHECK(Step(nullptr) == EFI_INVALID_PARAMETER, "a walk with a null cursor was not refused");
      return;
    }
    auto Cursor = std::make_unique<UINTN>((Which & 0x10) ? TokenArg() : 0);
    // A walk visits each token at most once, so it ends within this many
    // steps; a space walk over a map that lists a (space, token) pair twice
    // can come back to it forever (findings/README.md) and is not held to it.
    const uint32_t Bound = uint32_t(TokenCount()) + PcdDbExMapCount(View()) + 2;
    const bool Held = Guid == nullptr || PairsDistinct();
    for (uint32_t N = 0;; ++N) {
      if (N > Bound && !Held) break;
      FUZZ_CHECK(N <= Bound, "a token walk does not end");
      const UINTN Before = *Cursor;
      const EFI_STATUS St = Step(Cursor.get());
      CheckStatus(St);
      // The end puts the start value back; a cursor not valid for the walk stays.
      if (St != EFI_SUCCESS) {
        FUZZ_CHECK(*Cursor == 0 || *Cursor == Before, "a walk ended with a cursor neither 0 nor unchanged");
        break;
      }
      // Local token numbers start at 1; space token 0 is the start value, so
      // a map entry carrying it is passed over.
      FUZZ_CHECK(*Cursor != 0, "a walk step gave token 0");
    }
  }

  void WalkSpaces() {
    const uint8_t Which = In->U8();
    const bool ThroughPi = (Which & 0x40) != 0;
    auto Step = [&](const EFI_GUID** Cursor) {
      return ThroughPi ? Pi->GetNextTokenSpace(Cursor) : Svc->GetNextTokenSpace(Cursor);
    };
    if (Which & 0x20) {
      FUZZ_CHECK(Step(nullptr) == EFI_INVALID_PARAMETER, "a space walk with a null cursor was not refused");
      return;
    }
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    auto Cursor = std::make_unique<const EFI_GUID*>((Which & 0x10) ? GuidArg(Keep, true) : nullptr);
    // With a GUID listed twice the walk, which finds a cursor's space by
    // value, can come back to the second entry forever (findings/README.md);
    // only walks over tables without repeated GUIDs are held to the bound.
    const uint32_t Bound = PcdDbHeader16(View(), offsetof(PCD_DB_HEADER, SpaceGuidCount)) + 2;
    const bool Distinct = GuidsDistinct();
    for (uint32_t N = 0;; ++N) {
      if (N > Bound && !Distinct) break;
      FUZZ_CHECK(N <= Bound, "a space walk does not end");
      const EFI_GUID* Before = *Cursor;
      const EFI_STATUS St = Step(Cursor.get());
      CheckStatus(St);
      if (St != EFI_SUCCESS) {
        FUZZ_CHECK(*Cursor == nullptr || *Cursor == Before, "a space walk ended with a cursor neither null nor unchanged");
        break;
      }
      FUZZ_CHECK(*Cursor != nullptr && InDbRange(*Cursor, 16), "a space GUID address outside the database");
      LastSpace = *Cursor;
    }
  }

  bool PairsDistinct() const {
    PCD_DB D{Db, DbSize};
    const uint32_t Count = PcdDbExMapInside(D);
    if (Count > 1024) return false;
    for (uint32_t I = 0; I < Count; ++I)
      for (uint32_t J = I + 1; J < Count; ++J)
        if (PcdExSpaceToken(PcdDbExEntry(D, I)) == PcdExSpaceToken(PcdDbExEntry(D, J)) &&
            PcdExSpaceIndex(PcdDbExEntry(D, I)) == PcdExSpaceIndex(PcdDbExEntry(D, J)))
          return false;
    return GuidsDistinct();
  }
  bool GuidsDistinct() const {
    PCD_DB D{Db, DbSize};
    const uint32_t Count = PcdDbSpaceGuidsInside(D);
    const UINT8* Table = Count != 0 ? SpaceGuidTableOf(D) : nullptr;
    for (uint32_t I = 0; I < Count; ++I)
      for (uint32_t J = I + 1; J < Count; ++J)
        if (std::memcmp(Table + 16 * I, Table + 16 * J, 16) == 0) return false;
    return true;
  }

  void QueryInfo() {
    std::vector<std::unique_ptr<EFI_GUID>> Keep;
    const uint8_t Which = In->U8();
    const EFI_GUID* Guid = (Which & 0x80) ? GuidArg(Keep, true) : nullptr;
    const UINTN Token = TokenArg();
    auto Info1 = std::make_unique<EFI_PCD_INFO>();
    EFI_PCD_INFO* PcdInfo = (Which & 0x20) ? nullptr : Info1.get();
    EFI_STATUS St;
    switch (Which % 4) {
      case 0: St = Info->GetInfo(Token, PcdInfo); break;
      case 1: St = Info->GetInfoInSpace(Guid, Token, PcdInfo); break;
      case 2: St = PiInfo->GetInfo(Guid, Token, PcdInfo); break;
      default:
        FUZZ_CHECK(Info->GetSku() == PiInfo->GetSku(), "the two GetSku slots disagree");
        return;
    }
    CheckStatus(St);
    if (PcdInfo == nullptr) {
      FUZZ_CHECK(St == EFI_INVALID_PARAMETER, "a query without an EFI_PCD_INFO was not refused");
      return;
    }
    if (St != EFI_SUCCESS) return;
    FUZZ_CHECK(PcdInfo->PcdType <= EFI_PCD_TYPE_PTR, "an unknown EFI_PCD_TYPE");
    FUZZ_CHECK(PcdInfo->PcdSize <= 0xFFFF, "a size above 65535");
    if (PcdInfo->PcdName != nullptr) {
      // A composed name lies in pool memory: the pool guards tell an overrun.
      FUZZ_CHECK(!InDbRange(PcdInfo->PcdName, 0), "a composed name inside the database");
      FUZZ_CHECK(std::strlen(PcdInfo->PcdName) < 2u * 0x10000, "an unterminated name");
    }
  }

  void SelectSku() {
    const uint8_t Which = In->U8();
    UINTN Sku;
    PCD_DB D{Db, DbSize};
    // A listed id (its low half), or any number.
    const uint32_t List = PcdDbHeader32(View(), offsetof(PCD_DB_HEADER, SkuListOffset));
    constexpr uint32_t kId = sizeof(UINT64);
    if ((Which & 1) && PcdDbHolds(D.Size, List, 0, sizeof(PCD_SKU_LIST)) && ReadLe32(Db + List) != 0 &&
        PcdDbHolds(D.Size, List, sizeof(PCD_SKU_LIST), kId)) {
      const uint32_t Count = ReadLe32(Db + List + offsetof(PCD_SKU_LIST, SkuCount));
      const uint32_t Pick = In->Below(Count < 64 ? Count : 64);
      const uint32_t Id = sizeof(PCD_SKU_LIST) + kId * Pick;
      Sku = PcdDbHolds(D.Size, List, Id, kId) ? UINTN(ReadLe32(Db + List + Id)) : 1;
    } else {
      Sku = In->U8() < 0xF0 ? In->Below(8) : In->U32();
    }
    if (Which & 2) Pi->SetSku(Sku);
    else Svc->SetSku(Sku);
  }

  void One() {
    ++Calls;
    switch (In->Below(9)) {
      case 0: case 1: Read(); break;
      case 2: WriteFixed(); break;
      case 3: WritePtr(); break;
      case 4: Notification(); break;
      case 5: WalkTokens(); break;
      case 6: WalkSpaces(); break;
      case 7: QueryInfo(); break;
      default: SelectSku(); break;
    }
    CheckAfterCall();
  }

  void OnCallback(int N, const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
    FUZZ_CHECK(!Writes.empty(), "a callback outside a write");
    WriteFrame& W = *Writes.back();
    // A GUID-path write whose map entry names a token addressed by number
    // alone notifies that token a second time, with no GUID and its local
    // number.
    bool SecondLocalPass = false;
    if (W.Guid != nullptr && Guid == nullptr) {
      const PCD_DB D{Db, DbSize};
      const UINT32 Local = MapSpaceToken(D, W.Guid, UINT32(W.Token));
      SecondLocalPass = Local != 0 && Local <= LocalOnlyCount(D) && Token == Local;
    }
    FUZZ_CHECK(SecondLocalPass || Guid == W.Guid, "a callback got another GUID address than the writer passed");
    FUZZ_CHECK(SecondLocalPass || Token == W.Token, "a callback got another token number than the writer passed");
    FUZZ_CHECK(Size == W.Size, "a callback got another size than the writer asked for");
    if (W.Buffer != nullptr) FUZZ_CHECK(Data == W.Buffer, "a callback got another address than the writer's buffer");
    // Touch the bytes: the writer's buffer holds them all, or the module's own value.
    if (Data != nullptr) {
      const uint32_t Readable = W.Buffer != nullptr ? (Size < W.BufferBytes ? Size : W.BufferBytes)
                                                    : (Size <= 8 ? Size : 0);
      volatile uint8_t Sum = 0;
      for (uint32_t I = 0; I < Readable; ++I) Sum = Sum + static_cast<const uint8_t*>(Data)[I];
    }
    if (!W.Dirty) FUZZ_CHECK(std::memcmp(W.DbBefore.data(), Db, DbSize) == 0,
                             "the database changed before the callbacks ran");
    // Re-entry: a callback may call any service, writes included.
    const uint8_t Act = In->U8();
    if ((Act & 3) == 1 && Depth < kMaxDepth && Calls < kMaxCalls) {
      ++Depth;
      One();
      --Depth;
      MarkDirty();
    } else if ((Act & 3) == 2) {
      // Cancelling itself while its own pass runs (it may be gone already).
      CheckStatus(Svc->CancelCallback(W.Guid, W.Token, kCallbackTable[N]));
      CheckAfterCall();
    }
  }
};

namespace {
Session::State* gState = nullptr;

template <int N>
VOID EFIAPI Callback(const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
  if (gState == nullptr) fuzz::Fail(kTargetName, "a callback without a session");
  gState->OnCallback(N, Guid, Token, Data, Size);
}
}  // namespace

StartPlan StartPlan::Decode(fuzz::FuzzInput& In) {
  StartPlan P;
  const uint8_t A = In.U8();
  const uint8_t B = In.U8();
  P.Misalign = A & 7;
  P.VariablePpi = (A & 8) != 0;
  P.FailSecondGetVariable = (A & 0x10) != 0;
  P.ShadowStart = (A & 0x20) != 0;
  P.OtherSectionFirst = (A & 0x40) != 0;
  if (A & 0x80) {
    if (B & 0x80) P.FailCreateHob = 1 + (B & 1);
    else {
      P.FailAllocatePool = 1 + (B & 7);
      P.FailAllocateTimes = 1 + ((B >> 3) & 7);
    }
  } else {
    // Without a failure plan, the low bits of B place a short GUID HOB and
    // make GetHobList fail.
    if (B & 0x0F) P.ShortGuidHob = uint16_t(8 + (B & 0x0F));
    P.NoHobList = (B & 0x30) == 0x30;
  }
  // Bit 6 of B: the section's size and header form follow.
  if (B & 0x40) {
    P.SectionBytes = In.U16();
    P.ExtendedHeader = In.Bit();
  }
  return P;
}

Session::Session() : S_(std::make_unique<State>()) { gState = S_.get(); }

Session::~Session() {
  S_->Poison(false);
  gState = nullptr;
}

uint32_t Session::VpdBase() const { return uint32_t(uintptr_t(S_->Vpd.get())); }

bool Session::Start(const std::vector<uint8_t>& Image, const StartPlan& Plan) {
  State& S = *S_;
  if (Plan.VariablePpi) S.Pei.InstallVariablePpi();
  for (const Variable& V : Plan.Variables) S.Pei.SetVariable(V.Name, V.Vendor, V.Data);
  if (Plan.FailSecondGetVariable) S.Pei.FailSecondGetVariable(EFI_NOT_FOUND);
  if (Plan.ShortGuidHob != 0) S.Pei.AppendShortGuidHob(PCD_DB_HOB_GUID, Plan.ShortGuidHob);
  std::vector<fake_pei::Section> Sections;
  if (Plan.OtherSectionFirst) Sections.push_back({EFI_SECTION_PEI_DEPEX, {1, 2, 3}});
  // The section holds exactly the image, or as many bytes as the plan says
  // (the image cut, or zero-padded); the fake puts the section header in
  // front, and the module reads nothing of the image beyond the section.
  std::vector<uint8_t> Section = Image;
  if (Plan.SectionBytes) Section.resize(*Plan.SectionBytes, 0);
  const std::vector<uint8_t> Held = Section;
  Sections.push_back({EFI_SECTION_RAW, std::move(Section), Plan.ExtendedHeader});
  S.File = S.Pei.AddFile(0, PCD_MODULE_FILE_GUID, std::move(Sections), Plan.Misalign);
  if (Plan.FailCreateHob) S.Pei.Fail(fake_pei::Service::CreateHob, Plan.FailCreateHob);
  if (Plan.FailAllocatePool)
    S.Pei.Fail(fake_pei::Service::AllocatePool, Plan.FailAllocatePool, EFI_OUT_OF_RESOURCES, Plan.FailAllocateTimes);

  const EFI_STATUS St = PcdServiceEntry(S.File, S.Pei.Services());
  FUZZ_CHECK(IsStatus(St), "the entry returned something that is not a status");
  FUZZ_CHECK(S.Pei.HobGuardIntact(), "the start wrote behind the HOB list");
  const bool Published = S.Pei.FindPpi(PCD_SERVICE_PPI_GUID) != nullptr;
  FUZZ_CHECK(Published == (S.Pei.FindPpi(EFI_PEI_PCD_PPI_GUID) != nullptr) &&
                 Published == (S.Pei.FindPpi(PCD_INFO_SERVICE_PPI_GUID) != nullptr) &&
                 Published == (S.Pei.FindPpi(EFI_GET_PCD_INFO_PPI_GUID) != nullptr),
             "some of the four PPIs published, not all");
  FUZZ_CHECK(Published == (St == EFI_SUCCESS), "the entry status does not say whether the services are published");
  if (!Published) return false;
  // What was published is a copy of bytes the section holds.
  FUZZ_CHECK(Held.size() >= sizeof(PCD_DB_HEADER), "a database published from a section too short for a header");
  const uint32_t DbLength = ReadLe32(Held.data() + offsetof(PCD_DB_HEADER, DbLength));
  FUZZ_CHECK(DbLength <= Held.size(), "a database published from an image that claims more than its section holds");
  const auto Built = S.Pei.FirstHobData(PCD_DB_HOB_GUID);
  FUZZ_CHECK(Built.size() >= DbLength && std::memcmp(Built.data(), Held.data(), DbLength) == 0,
             "the database is not a copy of the section's image");

  if (Plan.ShadowStart) {
    S.Pei.Shadow();
    FUZZ_CHECK(PcdServiceEntry(S.File, S.Pei.Services()) == EFI_SUCCESS, "the start from memory failed");
  }
  S.Svc = static_cast<const PCD_SERVICE_PPI*>(S.Pei.FindPpi(PCD_SERVICE_PPI_GUID));
  S.Pi = static_cast<const EFI_PEI_PCD_PPI*>(S.Pei.FindPpi(EFI_PEI_PCD_PPI_GUID));
  S.Info = static_cast<const PCD_INFO_SERVICE_PPI*>(S.Pei.FindPpi(PCD_INFO_SERVICE_PPI_GUID));
  S.PiInfo = static_cast<const EFI_GET_PCD_INFO_PPI*>(S.Pei.FindPpi(EFI_GET_PCD_INFO_PPI_GUID));
  S.Snapshot();
  S.Poison(true);
  S.PinVpd();
  S.CheckAfterCall();
  // Every call finds no list, so calls that are compared with each other see
  // the same foundation.
  if (Plan.NoHobList) S.Pei.Fail(fake_pei::Service::GetHobList, 1, EFI_NOT_FOUND, 1u << 30);
  return true;
}

void Session::RunCalls(fuzz::FuzzInput& In) {
  State& S = *S_;
  S.In = &In;
  while (!In.Empty() && S.Calls < kMaxCalls) S.One();
  S.In = nullptr;
}

}  // namespace pcd_fuzz
