// The walks over tokens and token spaces, the information queries and the
// SKU selection, each checked against the database.
#include "fuzz/pcd_session_state.h"

namespace pcd_fuzz {

void Session::State::WalkTokens() {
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

void Session::State::WalkSpaces() {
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

bool Session::State::PairsDistinct() const {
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

bool Session::State::GuidsDistinct() const {
  PCD_DB D{Db, DbSize};
  const uint32_t Count = PcdDbSpaceGuidsInside(D);
  const UINT8* Table = Count != 0 ? SpaceGuidTableOf(D) : nullptr;
  for (uint32_t I = 0; I < Count; ++I)
    for (uint32_t J = I + 1; J < Count; ++J)
      if (std::memcmp(Table + 16 * I, Table + 16 * J, 16) == 0) return false;
  return true;
}

void Session::State::QueryInfo() {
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

void Session::State::SelectSku() {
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

}  // namespace pcd_fuzz
