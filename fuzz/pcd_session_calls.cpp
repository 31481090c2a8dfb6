// The calls: arguments drawn from the input, reads, writes with their
// callbacks (which re-enter), notifications, and the dispatch of one call.
#include "fuzz/pcd_session_state.h"

namespace pcd_fuzz {

// A GUID argument. Copies live in Keep until the call returns.
const EFI_GUID* Session::State::GuidArg(std::vector<std::unique_ptr<EFI_GUID>>& Keep, bool MayBeNull) {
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

void Session::State::Read() {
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

void Session::State::WriteFixed() {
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

void Session::State::WritePtr() {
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

void Session::State::Notification() {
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

void Session::State::One() {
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

void Session::State::OnCallback(int N, const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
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

}  // namespace pcd_fuzz
