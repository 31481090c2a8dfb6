// What must not change between calls (the HOB list outside the two data
// areas, poisoned for the sanitizer) and the VPD area every address the
// module forms must stay in.
#include "fuzz/pcd_session_state.h"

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

namespace pcd_fuzz {

void Session::State::Poison(bool On) {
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

void Session::State::Snapshot() {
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
void Session::State::CheckAfterCall() {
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

// VPD values lie outside the database by design, at the VPD base plus an
// offset the database holds; both come from the image and from writes. So
// that every address the module forms is one this session owns, the base
// token's value is held at the VPD area's address and every VPD offset is
// kept inside the area. The base token's storage must then be one whose
// value the session can set: an HII-kind base (its value would come from a
// variable) is turned into a data-kind one. When these fixes disturb each
// other (values that share bytes), VPD tokens are turned into data tokens.
void Session::State::PinVpd() {
  for (int Round = 0; Round < 4; ++Round) {
    if (!PinVpdOnce()) return;
  }
  PCD_DB D{Db, DbSize};
  ForEachVpdToken(D, [&](UINT32 Local, UINT32 Descriptor) {
    WriteLe32(Db + DescriptorAt(Local), Descriptor & ~TOKEN_STORAGE_MASK);
  });
  MarkDirty();
}

// One round of fixes; true when something had to be changed.
bool Session::State::PinVpdOnce() {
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

}  // namespace pcd_fuzz
