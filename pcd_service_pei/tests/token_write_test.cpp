// Token writes: size validation, notification order, stores by storage kind
// and refusals.
#include "pcd_service_pei/pcd_service.h"
#include "pcd_test.h"

namespace pcd_test {
namespace {

// Tokens 1-6 by number, 7-8 in space A (numbers 0x20, 0x21).
struct WriteDb {
  PcdDbDescription D;
  TokenId W16, Ptr, Str, Vpd8, Hii, Q, SpW16, SpPtr;
  WriteDb() {
    D.Space("A", kSpaceA);
    W16 = D.Token({.Name = "W16", .Datum = DATUM_16, .Value = Le16(0x1111)});
    Ptr = D.Token({.Name = "Ptr", .Datum = DATUM_PTR, .Value = {1, 2}, .MaxSize = 8});
    Str = D.Token({.Name = "Str", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("abc"),
                   .MaxSize = 12});
    Vpd8 = D.Token({.Name = "Vpd8", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 1});
    Hii = D.Token({.Name = "Hii", .Datum = DATUM_32, .Storage = STORAGE_HII, .Value = Le32(5),
                   .Hii = {u"Setup", kSetupGuid, 0}});
    Q = D.Token({.Name = "Q", .Datum = DATUM_64});
    SpW16 = D.Token({.Name = "SpW16", .Datum = DATUM_16, .Value = Le16(0x2222)});
    SpPtr = D.Token({.Name = "SpPtr", .Datum = DATUM_PTR, .Value = {1}, .MaxSize = 4});
    D.SpaceToken(SpW16, 0, 0x20);
    D.SpaceToken(SpPtr, 0, 0x21);
  }
};

class WriteTest : public PcdNotifyTest {
 protected:
  WriteDb W;
  void SetUp() override {
    ASSERT_EQ(EFI_SUCCESS, Start(W.D));
    for (TokenId T : {W.W16, W.Ptr, W.Str, W.Vpd8, W.Hii, W.Q})
      ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T), Callback<1>));
    for (UINT32 S : {0x20u, 0x21u}) ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(&kSpaceA, S, Callback<2>));
  }
};

TEST_F(WriteTest, FixedSizeMismatchIsRefusedBeforeTheLocalNotification) {
  const Bytes Before = DbCopy();
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set32(Local(W.W16), 0xAAAAAAAA));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set8(Local(W.W16), 1));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set64(Local(W.W16), 1));
  EXPECT_TRUE(Callbacks::Calls().empty());
  EXPECT_EQ(Before, DbCopy());
}

TEST_F(WriteTest, GuidPathNotifiesBeforeValidation) {
  const Bytes Before = DbCopy();
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set32InSpace(&kSpaceA, 0x20, 0xAABBCCDD));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  const CallRecord& C = Callbacks::Calls()[0];
  EXPECT_EQ(2, C.Which);
  EXPECT_EQ(&kSpaceA, C.Guid) << "the writer's GUID address";
  EXPECT_EQ(0x20u, C.Token);
  EXPECT_EQ(4u, C.Size);
  EXPECT_EQ(Le32(0xAABBCCDD), C.DataBytes);
  EXPECT_EQ(Before, DbCopy());
}

// The size is validated first, through every pointer entry point and also
// when no data comes with it: *Size reports MaxSize. On the GUID path the
// callbacks have already run, except without data, which they could not read.
TEST_F(WriteTest, PointerSizeAboveMaximumReportsTheMaximum) {
  enum Via { kLocal, kInSpace, kPi };
  struct Case {
    const char* Name;
    Via Path;
    UINTN Asked;
    bool NullData;
    UINTN Reported;
    size_t Callbacks;
  };
  const Case Cases[] = {
      {"SetPtr, one above", kLocal, 9, false, 8, 0},
      {"SetPtr, 0xFFFFFFFF", kLocal, 0xFFFFFFFF, false, 8, 0},
      {"SetPtr, null data", kLocal, 9, true, 8, 0},
      {"SetPtrInSpace, one above", kInSpace, 5, false, 4, 1},
      {"PI SetPtr, one above", kPi, 5, false, 4, 1},
      {"SetPtrInSpace, null data", kInSpace, 5, true, 4, 0},
      {"PI SetPtr, null data, 0xFFFFFFFF", kPi, 0xFFFFFFFF, true, 4, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Callbacks::Calls().clear();
    const Bytes Before = DbCopy();
    UINT8 Data[16] = {};
    UINT8* Buffer = C.NullData ? nullptr : Data;
    UINTN Size = C.Asked;
    EFI_STATUS Status;
    if (C.Path == kLocal) Status = Svc().SetPtr(Local(W.Ptr), &Size, Buffer);
    else if (C.Path == kInSpace) Status = Svc().SetPtrInSpace(&kSpaceA, 0x21, &Size, Buffer);
    else Status = Pi().SetPtr(&kSpaceA, 0x21, &Size, Buffer);
    EXPECT_EQ(EFI_INVALID_PARAMETER, Status);
    EXPECT_EQ(C.Reported, Size);
    EXPECT_EQ(C.Callbacks, Callbacks::Calls().size());
    EXPECT_EQ(Before, DbCopy()) << "CurSize and the value unchanged";
  }
}

TEST_F(WriteTest, PointerWritesStoreBytesAndCurSize) {
  struct Case {
    const char* Name;
    TokenId Token;
    Bytes Data;
  };
  const Case Cases[] = {
      {"data, exactly MaxSize", W.Ptr, {9, 8, 7, 6, 5, 4, 3, 2}},
      {"data, shorter", W.Ptr, {0x42}},
      {"data, size 0", W.Ptr, {}},
      {"string", W.Str, {'x', 'y', 'z', 'w', 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Callbacks::Calls().clear();
    const UINT32 Descriptor = fake_pei::Le32(Db().data() + R.Header.TokenInfoOffset + (Local(C.Token) - 1) * 4);
    const UINT32 Word = fake_pei::Le32(Db().data() + R.Tokens[C.Token].ValueOffset);
    Bytes Buffer = C.Data;
    Buffer.push_back(0xEE);  // one byte behind that must not be stored
    UINTN Size = C.Data.size();
    ASSERT_EQ(EFI_SUCCESS, Svc().SetPtr(Local(C.Token), &Size, Buffer.data()));
    EXPECT_EQ(C.Data.size(), Size);
    EXPECT_EQ(C.Data.size(), CurSize(C.Token));
    EXPECT_EQ(C.Data, ValueBytes(C.Token, C.Data.size()));
    if (C.Data.size() < 8) {
      EXPECT_NE(0xEE, Value(C.Token)[C.Data.size()]);
    }
    ASSERT_EQ(1u, Callbacks::Calls().size());
    EXPECT_EQ(C.Data.size(), Callbacks::Calls()[0].Size);
    EXPECT_EQ(Buffer.data(), Callbacks::Calls()[0].Data);
    // Neither the descriptor nor a string token's pool offset word changes.
    EXPECT_EQ(Descriptor, fake_pei::Le32(Db().data() + R.Header.TokenInfoOffset + (Local(C.Token) - 1) * 4));
    if (C.Token == W.Str) {
      EXPECT_EQ(Word, fake_pei::Le32(Db().data() + R.Tokens[C.Token].ValueOffset));
    }
  }
  EXPECT_EQ(Bytes(Db().begin(), Db().begin() + 4), Bytes(R.Image.begin(), R.Image.begin() + 4));
}

TEST_F(WriteTest, FixedWritesStoreLittleEndianAtAnyAlignment) {
  ASSERT_EQ(EFI_SUCCESS, Svc().Set64(Local(W.Q), 0x0102030405060708ull));
  EXPECT_EQ((Bytes{8, 7, 6, 5, 4, 3, 2, 1}), ValueBytes(W.Q, 8));
  ASSERT_EQ(EFI_SUCCESS, Svc().Set16(Local(W.W16), 0xA1B2));
  EXPECT_EQ(Le16(0xA1B2), ValueBytes(W.W16, 2));
  ASSERT_EQ(EFI_SUCCESS, Pi().Set16(&kSpaceA, 0x20, 0x0C0D));
  EXPECT_EQ(0x0C0D, Pi().Get16(&kSpaceA, 0x20));
  // The boolean slots are the 8-bit writes: refused for wider tokens.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Pi().SetBool(&kSpaceA, 0x20, 0));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().SetBool(Local(W.Q), 1));
}

// The 64-bit writes take the value argument where it lies: both halves, low
// first, reach the callbacks (whose data address is the argument itself)
// and the database, by number and through both space entry points.
TEST(Write, SixtyFourBitWritesStoreBothHalves) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  TokenId L = D.Token({.Name = "L", .Datum = DATUM_64, .Value = Le64(1)});
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_64, .Value = Le64(2)});
  D.SpaceToken(S, 0, 0x40);
  const BuildResult R = Build(D);
  struct Case {
    const char* Name;
    TokenId Token;
    UINTN Number;
    std::function<EFI_STATUS(const PCD_SERVICE_PPI&, const EFI_PEI_PCD_PPI&, UINT64)> Write;
  };
  const Case Cases[] = {
      {"Set64", L, 1, [](auto& Svc, auto&, UINT64 V) { return Svc.Set64(1, V); }},
      {"Set64InSpace", S, 0x40, [](auto& Svc, auto&, UINT64 V) { return Svc.Set64InSpace(&kSpaceA, 0x40, V); }},
      {"PI Set64", S, 0x40, [](auto&, auto& Pi, UINT64 V) { return Pi.Set64(&kSpaceA, 0x40, V); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
    Callbacks::Reset();
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    const auto* Pi = PpiIn<EFI_PEI_PCD_PPI>(P, EFI_PEI_PCD_PPI_GUID);
    ASSERT_EQ(EFI_SUCCESS, Svc->CallbackOnSet(C.Token == S ? &kSpaceA : nullptr, C.Number, Callback<1>));
    const Bytes Before = Bytes(P.FirstHobData(PCD_DB_HOB_GUID).begin(), P.FirstHobData(PCD_DB_HOB_GUID).end());
    ASSERT_EQ(EFI_SUCCESS, C.Write(*Svc, *Pi, 0xF1E2D3C4B5A69788ull));
    ASSERT_EQ(1u, Callbacks::Calls().size());
    EXPECT_EQ(8u, Callbacks::Calls()[0].Size);
    EXPECT_EQ(Le64(0xF1E2D3C4B5A69788ull), Callbacks::Calls()[0].DataBytes);
    Bytes Want = Before;
    const UINT32 At = R.Tokens[C.Token].DataOffset;
    const Bytes Value = Le64(0xF1E2D3C4B5A69788ull);
    std::copy(Value.begin(), Value.end(), Want.begin() + At);
    EXPECT_EQ(Want, Bytes(P.FirstHobData(PCD_DB_HOB_GUID).begin(), P.FirstHobData(PCD_DB_HOB_GUID).end()));
    Callbacks::Reset();
  }
}

TEST_F(WriteTest, FixedWriteToPointerTokenOfThatCurrentSize) {
  // CurSize 2: a 16-bit write passes validation and stores an integer.
  ASSERT_EQ(2u, CurSize(W.Ptr));
  ASSERT_EQ(EFI_SUCCESS, Svc().Set16(Local(W.Ptr), 0x7788));
  EXPECT_EQ(Le16(0x7788), ValueBytes(W.Ptr, 2));
  EXPECT_EQ(2u, CurSize(W.Ptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set32(Local(W.Ptr), 1));
}

TEST_F(WriteTest, VpdAndHiiTokensAreRefusedAfterTheirCallbacks) {
  const Bytes Before = DbCopy();
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set8(Local(W.Vpd8), 3));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set32(Local(W.Hii), 3));
  EXPECT_EQ((std::vector<int>{1, 1}), Order());
  EXPECT_EQ(Before, DbCopy());
}

TEST_F(WriteTest, LocalWriteOfASpaceTokenRunsNoCallbackAndStores) {
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(W.SpW16), Callback<3>));
  ASSERT_EQ(EFI_SUCCESS, Svc().Set16(Local(W.SpW16), 0x4321));
  EXPECT_TRUE(Callbacks::Calls().empty());
  EXPECT_EQ(0x4321, Pi().Get16(&kSpaceA, 0x20));
  // Through the GUID: both callbacks, each once, with the GUID and the space token.
  ASSERT_EQ(EFI_SUCCESS, Pi().Set16(&kSpaceA, 0x20, 0x1234));
  ASSERT_EQ((std::vector<int>{2, 3}), Order());
  for (const CallRecord& C : Callbacks::Calls()) {
    EXPECT_EQ(&kSpaceA, C.Guid);
    EXPECT_EQ(0x20u, C.Token);
    EXPECT_EQ(2u, C.Size);
  }
}

TEST_F(WriteTest, CallbacksSeeTheOldValueAndMayChangeTheNewOne) {
  Callbacks::Watched() = {Value(W.W16), 2};
  Callbacks::OnCall() = [](int, VOID* Data) { static_cast<UINT8*>(Data)[1] = 0x99; };
  ASSERT_EQ(EFI_SUCCESS, Svc().Set16(Local(W.W16), 0x5566));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(Le16(0x1111), Callbacks::Calls()[0].DbValue) << "the database still holds the old value";
  EXPECT_EQ(Le16(0x5566), Callbacks::Calls()[0].DataBytes);
  EXPECT_EQ(0x9966, Svc().Get16(Local(W.W16))) << "bytes taken after the callbacks";
}

// A callback may change the database under the write: here it makes token
// 1 a pointer token, so the pointer token behind it now owns the second
// size pair, and the store records the new size there. With no callback
// registered the store records it in the pair found at the size check.
TEST_F(WriteTest, StoreUsesTheSizePairTheDatabaseHasAfterTheCallbacks) {
  static UINT8* FirstDescriptor;
  FirstDescriptor = Db().data() + ReadLe32(Db().data() + offsetof(PCD_DB_HEADER, TokenInfoOffset));
  const UINT8* Pairs = Db().data() + ReadLe32(Db().data() + offsetof(PCD_DB_HEADER, PtrSizeOffset));
  const auto CurSizeOfPair = [&](UINT32 I) { return ReadLe16(Pairs + I * 4 + offsetof(PCD_SIZE_PAIR, CurSize)); };
  const UINT16 SecondBefore = CurSizeOfPair(1);
  UINT8 Data[5] = {9, 8, 7, 6, 5};

  ASSERT_EQ(EFI_SUCCESS, Svc().CancelCallback(nullptr, Local(W.Ptr), Callback<1>));
  UINTN Size = 5;
  ASSERT_EQ(EFI_SUCCESS, Svc().SetPtr(Local(W.Ptr), &Size, Data));
  EXPECT_EQ(5u, CurSizeOfPair(0));
  EXPECT_EQ(SecondBefore, CurSizeOfPair(1));

  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(W.Ptr), Callback<1>));
  Callbacks::OnCall() = [](int, VOID*) { WriteLe32(FirstDescriptor, ReadLe32(FirstDescriptor) & ~TOKEN_DATUM_MASK); };
  Size = 3;
  ASSERT_EQ(EFI_SUCCESS, Svc().SetPtr(Local(W.Ptr), &Size, Data));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(5u, CurSizeOfPair(0)) << "the pair the size check used belongs to token 1 now";
  EXPECT_EQ(3u, CurSizeOfPair(1));
  EXPECT_EQ(Bytes({9, 8, 7}), ValueBytes(W.Ptr, 3));
}

// A fixed write to a token a callback made a string-kind pointer token: the
// first look found a 16-bit data token and no size pair; the look after the
// callback finds the pointer token's pair (the first pair, now token 1's)
// and the store records the write's size there, storing the bytes at the
// string item the new descriptor names.
TEST_F(WriteTest, FixedWriteRecordsTheSizeInThePairFoundAfterTheCallbacks) {
  static UINT8* FirstDescriptor;
  static UINT32 StrDescriptor;
  FirstDescriptor = Db().data() + R.Header.TokenInfoOffset + (Local(W.W16) - 1) * 4;
  StrDescriptor = ReadLe32(Db().data() + R.Header.TokenInfoOffset + (Local(W.Str) - 1) * 4);
  ASSERT_EQ(0u, Local(W.W16) - 1) << "token 1, below every pointer token";
  UINT8* FirstPair = Db().data() + R.Header.PtrSizeOffset;
  ASSERT_EQ(FirstPair, SizePair(W.Ptr));
  ASSERT_EQ(8u, ReadLe16(FirstPair + offsetof(PCD_SIZE_PAIR, MaxSize)));
  WriteLe16(FirstPair + offsetof(PCD_SIZE_PAIR, CurSize), 5);
  const Bytes PtrBefore = ValueBytes(W.Ptr, 8);

  Callbacks::OnCall() = [](int, VOID*) { WriteLe32(FirstDescriptor, StrDescriptor); };
  ASSERT_EQ(EFI_SUCCESS, Svc().Set16(Local(W.W16), 0x5566));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(2u, ReadLe16(FirstPair + offsetof(PCD_SIZE_PAIR, CurSize))) << "the write's size, recorded";
  EXPECT_EQ(Le16(0x5566), ValueBytes(W.Str, 2)) << "stored at the string item";
  EXPECT_EQ(Le16(0x1111), ValueBytes(W.W16, 2)) << "the old location is not written";
  EXPECT_EQ(PtrBefore, ValueBytes(W.Ptr, 8));

  // The same with a size the pair's MaxSize refuses after the callback.
  WriteLe16(FirstPair + offsetof(PCD_SIZE_PAIR, MaxSize), 1);
  WriteLe32(FirstDescriptor, R.Tokens.at(W.W16).DataOffset | STORAGE_DATA | DATUM_16 << TOKEN_DATUM_SHIFT);
  const Bytes Before = DbCopy();
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().Set16(Local(W.W16), 0x7788));
  EXPECT_EQ(2u, Callbacks::Calls().size());
  Bytes Want = Before;
  WriteLe32(Want.data() + (FirstDescriptor - Db().data()), StrDescriptor);
  EXPECT_EQ(Want, DbCopy()) << "only the callback's change";
}

// The second look at the descriptor after the callbacks decides: a token a
// callback made a fixed-size one takes no pointer write, and a token a
// callback cut out of the table is not found; neither stores a byte.
TEST_F(WriteTest, SecondLookAfterTheCallbacksRefusesWhatChanged) {
  static UINT8* PtrDescriptor;
  static UINT8* TokenCount;
  PtrDescriptor = Db().data() + R.Header.TokenInfoOffset + (Local(W.Ptr) - 1) * 4;
  TokenCount = Db().data() + offsetof(PCD_DB_HEADER, TokenCount);
  const UINT32 Original = ReadLe32(PtrDescriptor);
  const Bytes ValueBefore = ValueBytes(W.Ptr, 8);
  const UINT32 SizeBefore = CurSize(W.Ptr);
  UINT8 Data[3] = {7, 7, 7};

  Callbacks::OnCall() = [](int, VOID*) {
    WriteLe32(PtrDescriptor, ReadLe32(PtrDescriptor) | DATUM_32 << TOKEN_DATUM_SHIFT);
  };
  UINTN Size = 3;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().SetPtr(Local(W.Ptr), &Size, Data));
  EXPECT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(ValueBefore, ValueBytes(W.Ptr, 8));
  EXPECT_EQ(SizeBefore, CurSize(W.Ptr));

  WriteLe32(PtrDescriptor, Original);
  Callbacks::OnCall() = [](int, VOID*) { WriteLe16(TokenCount, 1); };
  Size = 3;
  EXPECT_EQ(EFI_NOT_FOUND, Svc().SetPtr(Local(W.Ptr), &Size, Data));
  EXPECT_EQ(2u, Callbacks::Calls().size());
  EXPECT_EQ(ValueBefore, ValueBytes(W.Ptr, 8));
  EXPECT_EQ(SizeBefore, CurSize(W.Ptr));
}

TEST_F(WriteTest, UnusableArgumentsAreRefusedBeforeAnything) {
  const Bytes Before = DbCopy();
  UINT8 Data[4] = {1, 2, 3, 4};
  UINTN Size = 2;
  struct Case {
    const char* Name;
    EFI_STATUS Expect;
    std::function<EFI_STATUS()> Call;
  };
  const Case Cases[] = {
      {"null size", EFI_INVALID_PARAMETER, [&] { return Svc().SetPtr(Local(W.Ptr), nullptr, Data); }},
      {"null size in space", EFI_INVALID_PARAMETER, [&] { return Pi().SetPtr(&kSpaceA, 0x21, nullptr, Data); }},
      {"null data", EFI_INVALID_PARAMETER, [&] { return Svc().SetPtr(Local(W.Ptr), &Size, nullptr); }},
      {"null data in space", EFI_INVALID_PARAMETER, [&] { return Pi().SetPtr(&kSpaceA, 0x21, &Size, nullptr); }},
      {"token 0", EFI_NOT_FOUND, [&] { return Svc().Set16(0, 1); }},
      {"token above TokenCount", EFI_NOT_FOUND, [&] { return Svc().Set16(9, 1); }},
      {"pointer write, token 0", EFI_NOT_FOUND, [&] { return Svc().SetPtr(0, &Size, Data); }},
      {"huge token", EFI_NOT_FOUND, [&] { return Svc().Set32(0xFFFFFFFF, 1); }},
      {"null GUID", EFI_NOT_FOUND, [&] { return Pi().Set16(nullptr, 0x20, 1); }},
      {"unmapped pair", EFI_NOT_FOUND, [&] { return Pi().Set16(&kSpaceA, 0x22, 1); }},
      {"unknown GUID", EFI_NOT_FOUND, [&] { return Pi().Set16(&kUnknownGuid, 0x20, 1); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Expect, C.Call());
    EXPECT_EQ(2u, Size);
  }
  EXPECT_TRUE(Callbacks::Calls().empty());
  EXPECT_EQ(Before, DbCopy());
  // Null data with size 0 writes nothing and is accepted.
  Size = 0;
  EXPECT_EQ(EFI_SUCCESS, Svc().SetPtr(Local(W.Ptr), &Size, nullptr));
  EXPECT_EQ(0u, CurSize(W.Ptr));
}

// Refusals that come after the notifications: the callbacks have run, and
// neither the database nor any other HOB byte changes.
TEST(Write, RefusalsAfterTheCallbacksChangeNothing) {
  struct Case {
    const char* Name;
    UINT32 Storage, Datum;           // of the raw descriptor
    std::optional<INT32> FromEnd;    // value location from the database's end; none: the token's own
    UINT32 Size;                     // bytes written
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"unknown storage kind", 0xC0000000u, DATUM_32, std::nullopt, 4, EFI_NOT_FOUND},
      // Datum kind 3 is no kind: GetSize reports 3, and a store of 3 bytes has no width.
      {"fixed size of no width", STORAGE_DATA, 3, std::nullopt, 3, EFI_NOT_FOUND},
      // The destination is checked first: outside, the width does not matter.
      {"fixed size of no width, past the database", STORAGE_DATA, 3, -2, 3, EFI_INVALID_PARAMETER},
      {"value running one byte past the database", STORAGE_DATA, DATUM_32, -3, 4, EFI_INVALID_PARAMETER},
      {"value at the database's end", STORAGE_DATA, DATUM_8, 0, 1, EFI_INVALID_PARAMETER},
      {"value far beyond the database", STORAGE_DATA, DATUM_64, 0x10000, 8, EFI_INVALID_PARAMETER},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    TokenId T = D.Token({.Name = "T", .Datum = DATUM_64, .Value = Le64(1)});
    D.Token({.Name = "After", .Datum = DATUM_32, .Value = Le32(2)});
    const BuildResult Plain = Build(D);
    const UINT32 DbSize = Plain.DbLength + Plain.ZeroFillSize;
    const UINT32 Location = C.FromEnd ? UINT32(INT64(DbSize) + *C.FromEnd) : Plain.Tokens[T].ValueOffset;
    D.Tokens[T].RawDescriptor = C.Storage | C.Datum << TOKEN_DATUM_SHIFT | Location;
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    Callbacks::Reset();
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    ASSERT_EQ(EFI_SUCCESS, Svc->CallbackOnSet(nullptr, 1, Callback<1>));
    const Bytes Before(P.HobListStart(), P.HobListStart() + P.HobListBytes());
    EXPECT_EQ(C.Size, Svc->GetSize(1));
    // Through the service of the width; a width no service has goes to the worker.
    EFI_STATUS Status;
    if (C.Size == 1) Status = Svc->Set8(1, 0x5A);
    else if (C.Size == 4) Status = Svc->Set32(1, 0x01020304);
    else if (C.Size == 8) Status = Svc->Set64(1, 0x0102030405060708ull);
    else {
      UINT64 Value = 0x0102030405060708ull;
      UINTN Size = C.Size;
      Status = WriteToken(nullptr, 1, &Size, &Value, WRITE_BY_NUMBER);
      EXPECT_EQ(C.Size, Size);
    }
    EXPECT_EQ(C.Status, Status);
    EXPECT_EQ(1u, Callbacks::Calls().size()) << "the size passed: the callbacks ran";
    EXPECT_EQ(Before, Bytes(P.HobListStart(), P.HobListStart() + P.HobListBytes()));
    EXPECT_TRUE(P.HobGuardIntact());
    Callbacks::Reset();
  }
}

// Every value of the descriptor's top four bits other than the plain data
// and string kinds: bit 29 is an offset bit, so with it set a data or string
// token's value location lies far outside the database; the three storage
// bits otherwise name the VPD and HII kinds (refused) or no kind at all. The
// size passes, so the callbacks run first; nothing changes.
TEST(Write, StorageKindOfEveryTopNibble) {
  struct Case {
    UINT32 Nibble;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {0x2, EFI_INVALID_PARAMETER}, {0x3, EFI_INVALID_PARAMETER},  // data, string: outside
      {0x4, EFI_INVALID_PARAMETER}, {0x6, EFI_INVALID_PARAMETER},  // VPD
      {0x8, EFI_INVALID_PARAMETER}, {0xA, EFI_INVALID_PARAMETER},  // HII
      {0x9, EFI_INVALID_PARAMETER}, {0xB, EFI_INVALID_PARAMETER},  // HII string
      {0x5, EFI_NOT_FOUND},         {0x7, EFI_NOT_FOUND},          // no kind
      {0xC, EFI_NOT_FOUND},         {0xD, EFI_NOT_FOUND},
      {0xE, EFI_NOT_FOUND},         {0xF, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "top bits 0x" << std::hex << C.Nibble);
    PcdDbDescription D;
    TokenId T = D.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(0)});
    const BuildResult Plain = Build(D);
    D.Tokens[T].RawDescriptor = C.Nibble << 28 | DATUM_32 << TOKEN_DATUM_SHIFT | Plain.Tokens[T].ValueOffset;
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    Callbacks::Reset();
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    ASSERT_EQ(EFI_SUCCESS, Svc->CallbackOnSet(nullptr, 1, Callback<1>));
    const Bytes Before(P.HobListStart(), P.HobListStart() + P.HobListBytes());
    EXPECT_EQ(C.Status, Svc->Set32(1, 0x01020304));
    EXPECT_EQ(1u, Callbacks::Calls().size());
    EXPECT_EQ(Before, Bytes(P.HobListStart(), P.HobListStart() + P.HobListBytes()));
    Callbacks::Reset();
  }
}

// Every write entry point on a token of every datum kind and storage kind,
// by number and in a space: whatever the answer, no byte of the database
// changes outside the token's own value and its own CurSize, and no other
// HOB byte changes. Pointer writes to tokens of a fixed datum kind are
// refused with the token's own size; fixed-size writes to string tokens of
// a fixed datum kind store the value in the pool item.
TEST(Write, NoWriteReachesBeyondItsTokensValue) {
  alignas(8) static UINT8 Vpd[256];
  constexpr UINT32 kDatums[] = {DATUM_8, DATUM_16, DATUM_32, DATUM_64, DATUM_PTR};  // pointer last: the
  // fixed tokens before it would use its size pair
  constexpr UINT32 kStorages[] = {STORAGE_DATA, STORAGE_STRING, STORAGE_VPD, STORAGE_HII, STORAGE_HII_STRING};
  struct Kind {
    UINT32 Datum, Storage;
    TokenId Local, InSpace;
    UINT32 Number;  // space token
  };
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  std::vector<Kind> Kinds;
  for (UINT32 Storage : kStorages) {
    for (UINT32 Datum : kDatums) {
      TokenSpec T{.Name = "K", .Datum = Datum, .Storage = Storage, .VpdOffset = 8 * UINT32(Kinds.size())};
      if (Datum == DATUM_PTR) {
        T.MaxSize = 24;
        T.CurSize = 2;
      }
      if (Storage != STORAGE_VPD) T.Value = Datum == DATUM_PTR ? Bytes{0xAB, 0xCD} : Bytes(Datum, 0x11);
      if (Storage == STORAGE_HII || Storage == STORAGE_HII_STRING) T.Hii = {u"V", kSetupGuid, 0};
      Kinds.push_back({Datum, Storage, D.Token(T), D.Token(T), 0x100 + UINT32(Kinds.size())});
      D.SpaceToken(Kinds.back().InSpace, 0, Kinds.back().Number);
    }
  }
  D.VpdBase(UINTN(Vpd));
  const BuildResult R = Build(D);

  using Call = std::function<EFI_STATUS(const PCD_SERVICE_PPI&, const EFI_PEI_PCD_PPI&, UINT32 Number, UINTN* Size)>;
  struct EntryPoint {
    const char* Name;
    bool InSpace;
    UINT32 Width;  // 0: a pointer write of *Size bytes
    Call Write;
  };
  static UINT8 Bytes16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const EntryPoint Entries[] = {
      {"Set8", false, 1, [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set8(N, 0x5A); }},
      {"SetBool", false, 1, [](auto& S, auto&, UINT32 N, UINTN*) { return S.SetBool(N, 1); }},
      {"Set16", false, 2, [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set16(N, 0x5A5B); }},
      {"Set32", false, 4, [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set32(N, 0x5A5B5C5D); }},
      {"Set64", false, 8, [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set64(N, 0x5A5B5C5D5E5F6061ull); }},
      {"SetPtr", false, 0, [](auto& S, auto&, UINT32 N, UINTN* Z) { return S.SetPtr(N, Z, Bytes16); }},
      {"Set8InSpace", true, 1, [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set8InSpace(&kSpaceA, N, 0x5A); }},
      {"SetBoolInSpace", true, 1, [](auto& S, auto&, UINT32 N, UINTN*) { return S.SetBoolInSpace(&kSpaceA, N, 1); }},
      {"Set16InSpace", true, 2, [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set16InSpace(&kSpaceA, N, 0x5A5B); }},
      {"Set32InSpace", true, 4,
       [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set32InSpace(&kSpaceA, N, 0x5A5B5C5D); }},
      {"Set64InSpace", true, 8,
       [](auto& S, auto&, UINT32 N, UINTN*) { return S.Set64InSpace(&kSpaceA, N, 0x5A5B5C5D5E5F6061ull); }},
      {"SetPtrInSpace", true, 0,
       [](auto& S, auto&, UINT32 N, UINTN* Z) { return S.SetPtrInSpace(&kSpaceA, N, Z, Bytes16); }},
      {"PI Set8", true, 1, [](auto&, auto& P, UINT32 N, UINTN*) { return P.Set8(&kSpaceA, N, 0x5A); }},
      {"PI SetBool", true, 1, [](auto&, auto& P, UINT32 N, UINTN*) { return P.SetBool(&kSpaceA, N, 1); }},
      {"PI Set16", true, 2, [](auto&, auto& P, UINT32 N, UINTN*) { return P.Set16(&kSpaceA, N, 0x5A5B); }},
      {"PI Set32", true, 4, [](auto&, auto& P, UINT32 N, UINTN*) { return P.Set32(&kSpaceA, N, 0x5A5B5C5D); }},
      {"PI Set64", true, 8,
       [](auto&, auto& P, UINT32 N, UINTN*) { return P.Set64(&kSpaceA, N, 0x5A5B5C5D5E5F6061ull); }},
      {"PI SetPtr", true, 0, [](auto&, auto& P, UINT32 N, UINTN* Z) { return P.SetPtr(&kSpaceA, N, Z, Bytes16); }},
  };
  for (const EntryPoint& E : Entries) {
    SCOPED_TRACE(E.Name);
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
    const auto& Svc = *PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    const auto& Pi = *PpiIn<EFI_PEI_PCD_PPI>(P, EFI_PEI_PCD_PPI_GUID);
    const UINT8* List = P.HobListStart();
    const UINT32 DbAt = UINT32(P.FirstHobData(PCD_DB_HOB_GUID).data() - List);
    for (const Kind& K : Kinds) {
      SCOPED_TRACE(testing::Message() << "datum " << K.Datum << ", storage " << std::hex << K.Storage);
      const TokenPlacement& T = R.Tokens[E.InSpace ? K.InSpace : K.Local];
      const Bytes Before(List, List + P.HobListBytes());
      UINTN Size = 16;
      const EFI_STATUS Status = E.Write(Svc, Pi, E.InSpace ? K.Number : T.LocalToken, &Size);
      const Bytes After(List, List + P.HobListBytes());
      ASSERT_EQ(Before.size(), After.size());
      // The token's own bytes: its value (not for VPD: that lies outside the
      // database) and, for a pointer token, the CurSize of its own pair.
      auto Own = [&](UINT32 At) {
        if (At < DbAt) return false;
        const UINT32 Offset = At - DbAt;
        if (K.Storage != STORAGE_VPD && Offset >= T.DataOffset && Offset < T.DataOffset + T.DataSize) return true;
        return K.Datum == DATUM_PTR && Offset >= T.SizePairOffset + 2 && Offset < T.SizePairOffset + 4;
      };
      for (UINT32 At = 0; At < Before.size(); ++At) {
        if (!Own(At)) {
          ASSERT_EQ(Before[At], After[At]) << "HOB list byte " << At << ", database byte " << INT64(At) - DbAt;
        }
      }
      const bool Writable = K.Storage == STORAGE_DATA || K.Storage == STORAGE_STRING;
      if (!Writable) {
        EXPECT_EQ(EFI_INVALID_PARAMETER, Status);
        EXPECT_EQ(Before, After);
      }
      if (E.Width == 0 && K.Datum != DATUM_PTR) {
        EXPECT_EQ(EFI_INVALID_PARAMETER, Status) << "a pointer write to a fixed-size token";
        EXPECT_EQ(K.Datum, Size) << "reported: the token's own size";
      }
      if (E.Width == 0 && K.Datum == DATUM_PTR && Writable) {
        EXPECT_EQ(EFI_SUCCESS, Status);
        EXPECT_EQ(Bytes(Bytes16, Bytes16 + 16), Bytes(After.begin() + DbAt + T.DataOffset,
                                                       After.begin() + DbAt + T.DataOffset + 16));
      }
      if (E.Width != 0 && E.Width == K.Datum && Writable) {
        EXPECT_EQ(EFI_SUCCESS, Status) << "a fixed-size write of the token's own width";
        EXPECT_NE(Bytes(Before.begin() + DbAt + T.DataOffset, Before.begin() + DbAt + T.DataOffset + K.Datum),
                  Bytes(After.begin() + DbAt + T.DataOffset, After.begin() + DbAt + T.DataOffset + K.Datum));
      }
      if (Status == EFI_SUCCESS) continue;
      EXPECT_EQ(Before, After) << "a refused write changes nothing";
    }
    EXPECT_TRUE(P.HobGuardIntact());
  }
}

// A write by number notifies only tokens 1 to TokenCount - ExMapCount (none
// when the map claims more entries than there are tokens), for every
// ExMapCount the header may hold; every write stores.
TEST(Write, LocalPathNotifiesUpToTokenCountLessExMapCount) {
  struct Case {
    UINT16 ExMapCount;
    std::vector<int> Notified;  // tokens 1 to 3, in write order
  };
  const Case Cases[] = {
      {0, {1, 2, 3}}, {1, {1, 2}}, {2, {1}}, {3, {}}, {4, {}}, {0xFFFF, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "ExMapCount " << C.ExMapCount);
    PcdDbDescription D;
    for (const char* Name : {"A", "B", "C"}) D.Token({.Name = Name, .Datum = DATUM_32});
    D.Header.ExMapCount = C.ExMapCount;
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    Callbacks::Reset();
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    std::vector<int> Notified;
    for (UINT32 Token = 1; Token <= 3; ++Token) {
      ASSERT_EQ(EFI_SUCCESS, Svc->CallbackOnSet(nullptr, Token, Callback<1>));
      Callbacks::Calls().clear();
      ASSERT_EQ(EFI_SUCCESS, Svc->Set32(Token, 0x100 + Token));
      if (!Callbacks::Calls().empty()) Notified.push_back(int(Callbacks::Calls()[0].Token));
      EXPECT_EQ(0x100 + Token, Svc->Get32(Token));
    }
    EXPECT_EQ(C.Notified, Notified);
    Callbacks::Reset();
  }
}

// An image whose ex map names a token that is also addressed by number:
// a GUID write notifies twice, the second time without the GUID.
TEST(Write, ExMapNamingALocalNumberNotifiesTwice) {
  fake_pei::FakePei P;
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  D.Token({.Name = "L1", .Datum = DATUM_16});
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_16});
  D.SpaceToken(S, 0, 0x30);
  BuildResult Plain = Build(D);
  // Point the map entry at local token 1 instead of the space's own token.
  D.Patches.push_back({Plain.Header.ExMapOffset + 4, Le16(1)});
  ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
  Callbacks::Reset();
  const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
  ASSERT_EQ(EFI_SUCCESS, Svc->CallbackOnSet(nullptr, 1, Callback<1>));
  ASSERT_EQ(EFI_SUCCESS, Svc->Set16InSpace(&kSpaceA, 0x30, 0x1234));
  ASSERT_EQ(2u, Callbacks::Calls().size());
  EXPECT_EQ(&kSpaceA, Callbacks::Calls()[0].Guid);
  EXPECT_EQ(0x30u, Callbacks::Calls()[0].Token);
  EXPECT_EQ(nullptr, Callbacks::Calls()[1].Guid);
  EXPECT_EQ(1u, Callbacks::Calls()[1].Token);
  EXPECT_EQ(0x1234, Svc->Get16(1));
  Callbacks::Reset();
}

}  // namespace
}  // namespace pcd_test
