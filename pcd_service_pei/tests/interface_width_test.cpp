// The PPIs' arguments at the interface's own width: token numbers, cursors,
// sizes and SKU ids are UINTN (64 bits on X64), narrower arguments arrive
// with whatever their register or stack slot holds above their own width.
#include "pcd_test.h"
#include "pei_support/unaligned.h"
#include "pi/ppi/read_only_variable2.h"

namespace pcd_test {
namespace {

// Local tokens 1-3 by number, token 4 in space A as space token 0x20.
struct WidthDb {
  PcdDbDescription D;
  TokenId W8, W16, W32, Ptr, SpW32;
  WidthDb() {
    D.Space("A", kSpaceA);
    W8 = D.Token({.Name = "W8", .Datum = DATUM_8, .Value = {0x11}});
    W16 = D.Token({.Name = "W16", .Datum = DATUM_16, .Value = Le16(0x2222)});
    W32 = D.Token({.Name = "W32", .Datum = DATUM_32, .Value = Le32(0x33333333)});
    Ptr = D.Token({.Name = "Ptr", .Datum = DATUM_PTR, .Value = {1, 2}, .MaxSize = 8});
    SpW32 = D.Token({.Name = "SpW32", .Datum = DATUM_32, .Value = Le32(0x44444444)});
    D.SpaceToken(SpW32, 0, 0x20);
  }
};

class WidthTest : public PcdNotifyTest {
 protected:
  WidthDb W;
  void SetUp() override {
    ASSERT_EQ(EFI_SUCCESS, Start(W.D));
    for (TokenId T : {W.W8, W.W16, W.W32, W.Ptr})
      ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(T), Callback<1>));
    ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(&kSpaceA, 0x20, Callback<2>));
  }
};

// Bits above a 32-bit number, which only an X64 caller can pass.
constexpr UINT64 kAbove32 = 1ull << 32;

// A token number whose low 32 bits name a token names none: every read
// gives 0 or null, every write, registration and query is refused as for a
// token that does not exist, and a walk's cursor is left as it was.
TEST_F(WidthTest, TokenNumbersAboveThirtyTwoBitsNameNoToken) {
  if (sizeof(UINTN) == 4) GTEST_SKIP() << "IA-32 token numbers are 32 bits wide";
  const UINTN Number = UINTN(kAbove32 | Local(W.W32));
  const UINTN Space = UINTN(kAbove32 | 0x20);
  const Bytes Before = DbCopy();

  EXPECT_EQ(0u, Svc().Get8(UINTN(kAbove32 | Local(W.W8))));
  EXPECT_EQ(0u, Svc().Get16(UINTN(kAbove32 | Local(W.W16))));
  EXPECT_EQ(0u, Svc().Get32(Number));
  EXPECT_EQ(0u, Svc().Get64(Number));
  EXPECT_EQ(nullptr, Svc().GetPtr(UINTN(kAbove32 | Local(W.Ptr))));
  EXPECT_EQ(0u, Svc().GetSize(Number));
  EXPECT_EQ(0u, Svc().Get32InSpace(&kSpaceA, Space));
  EXPECT_EQ(0u, Pi().Get64(&kSpaceA, Space));
  EXPECT_EQ(nullptr, Pi().GetPtr(&kSpaceA, Space));
  EXPECT_EQ(0u, Pi().GetSize(&kSpaceA, Space));

  EXPECT_EQ(EFI_NOT_FOUND, Svc().Set8(UINTN(kAbove32 | Local(W.W8)), 1));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().Set16(UINTN(kAbove32 | Local(W.W16)), 1));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().Set32(Number, 1));
  UINTN Size = 2;
  const UINT8 Data[2] = {7, 8};
  EXPECT_EQ(EFI_NOT_FOUND, Svc().SetPtr(UINTN(kAbove32 | Local(W.Ptr)), &Size, const_cast<UINT8*>(Data)));
  EXPECT_EQ(2u, Size);
  EXPECT_EQ(EFI_NOT_FOUND, Pi().Set32(&kSpaceA, Space, 1));
  EXPECT_EQ(EFI_NOT_FOUND, Pi().SetPtr(&kSpaceA, Space, &Size, const_cast<UINT8*>(Data)));
  EXPECT_TRUE(Callbacks::Calls().empty());
  EXPECT_EQ(Before, DbCopy());

  EXPECT_EQ(EFI_NOT_FOUND, Svc().CallbackOnSet(nullptr, Number, Callback<3>));
  EXPECT_EQ(EFI_NOT_FOUND, Svc().CancelCallback(nullptr, Number, Callback<1>));
  EXPECT_EQ(EFI_NOT_FOUND, Pi().CallbackOnSet(&kSpaceA, Space, Callback<3>));
  EXPECT_EQ(EFI_NOT_FOUND, Pi().CancelCallback(&kSpaceA, Space, Callback<2>));
  EXPECT_EQ(Address(Callback<1>), Slot(Local(W.W32), 0)) << "the token's own registration stays";

  EFI_PCD_INFO I = {EFI_PCD_TYPE_PTR, 99, nullptr};
  EXPECT_EQ(EFI_NOT_FOUND, Info().GetInfo(Number, &I));
  EXPECT_EQ(EFI_NOT_FOUND, PiInfo().GetInfo(&kSpaceA, Space, &I));
  EXPECT_EQ(99u, I.PcdSize);

  UINTN Cursor = UINTN(kAbove32 | 1);
  EXPECT_EQ(EFI_NOT_FOUND, Svc().GetNextToken(nullptr, &Cursor));
  EXPECT_EQ(UINTN(kAbove32 | 1), Cursor);
  Cursor = Space;
  EXPECT_EQ(EFI_NOT_FOUND, Pi().GetNextToken(&kSpaceA, &Cursor));
  EXPECT_EQ(Space, Cursor);
}

// The cursor is the whole UINTN: a walk from 0 hands out every number in it.
TEST_F(WidthTest, WalksWriteTheWholeCursor) {
  UINTN Cursor = 0;
  std::vector<UINTN> Seen;
  while (Svc().GetNextToken(nullptr, &Cursor) == EFI_SUCCESS) Seen.push_back(Cursor);
  EXPECT_EQ((std::vector<UINTN>{1, 2, 3, 4}), Seen);
  EXPECT_EQ(0u, Cursor);
  ASSERT_EQ(EFI_SUCCESS, Pi().GetNextToken(&kSpaceA, &Cursor));
  EXPECT_EQ(0x20u, Cursor);
}

// A pointer write's size above 2^32 - 1 is a size above the maximum: the
// maximum is reported and nothing is written.
TEST_F(WidthTest, PointerSizesAboveThirtyTwoBitsAreTooLarge) {
  if (sizeof(UINTN) == 4) GTEST_SKIP() << "IA-32 sizes are 32 bits wide";
  const Bytes Before = DbCopy();
  const UINT8 Data[8] = {};
  UINTN Size = UINTN(kAbove32 | 2);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Svc().SetPtr(Local(W.Ptr), &Size, const_cast<UINT8*>(Data)));
  EXPECT_EQ(8u, Size);
  EXPECT_TRUE(Callbacks::Calls().empty());
  EXPECT_EQ(Before, DbCopy());
}

// The value arguments of the writes narrower than a register or stack slot,
// called through entries whose value is a whole slot with every bit above
// the value's own width set: only the value's own bytes are stored and
// handed to the callbacks.
using SLOT_WRITE = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINTN Value);
using SLOT_WRITE_IN_SPACE = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN Value);

TEST_F(WidthTest, NarrowValuesUseOnlyTheirOwnWidth) {
  const UINTN High = ~UINTN(0);
  struct Case {
    const char* Name;
    TokenId Token;
    UINTN Value;
    UINT32 Width;
    SLOT_WRITE ByNumber;
  };
  const Case Cases[] = {
      {"Set8", W.W8, (High << 8) | 0x5A, 1, reinterpret_cast<SLOT_WRITE>(Svc().Set8)},
      {"SetBool", W.W8, (High << 8) | 0x01, 1, reinterpret_cast<SLOT_WRITE>(Svc().SetBool)},
      {"Set16", W.W16, (High << 16) | 0xA5B6, 2, reinterpret_cast<SLOT_WRITE>(Svc().Set16)},
      {"Set32", W.W32, UINTN((UINT64(High) << 32) | 0xC1C2C3C4u), 4, reinterpret_cast<SLOT_WRITE>(Svc().Set32)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Callbacks::Calls().clear();
    ASSERT_EQ(EFI_SUCCESS, C.ByNumber(Local(C.Token), C.Value));
    const Bytes Want(reinterpret_cast<const UINT8*>(&C.Value), reinterpret_cast<const UINT8*>(&C.Value) + C.Width);
    EXPECT_EQ(Want, ValueBytes(C.Token, C.Width));
    ASSERT_EQ(1u, Callbacks::Calls().size());
    EXPECT_EQ(C.Width, Callbacks::Calls()[0].Size);
    EXPECT_EQ(Want, Callbacks::Calls()[0].DataBytes);
  }

  // In a space: the value's 4 bytes reach the token and the callback.
  Callbacks::Calls().clear();
  const UINTN Value = UINTN((UINT64(High) << 32) | 0xD1D2D3D4u);
  ASSERT_EQ(EFI_SUCCESS, reinterpret_cast<SLOT_WRITE_IN_SPACE>(Pi().Set32)(&kSpaceA, 0x20, Value));
  EXPECT_EQ(0xD1D2D3D4u, Pi().Get32(&kSpaceA, 0x20));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(Le32(0xD1D2D3D4u), Callbacks::Calls()[0].DataBytes);
  // A narrower value in a space is refused by the token's size, not by the
  // bits above it: the callbacks still see one byte.
  Callbacks::Calls().clear();
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            reinterpret_cast<SLOT_WRITE_IN_SPACE>(Pi().Set8)(&kSpaceA, 0x20, (High << 8) | 0x77));
  ASSERT_EQ(1u, Callbacks::Calls().size());
  EXPECT_EQ(Bytes{0x77}, Callbacks::Calls()[0].DataBytes);
}

// SetSku takes its id at the interface's width: an id above 32 bits (X64)
// selects the SKU listed under it; on IA-32 the caller's id can only be its
// low 32 bits, which select the other SKU. GetSku reports it the same way.
TEST_F(PcdNotifyTest, SkuIdIsTakenAtTheInterfacesWidth) {
  WidthDb W;
  W.D.Sku(3, {{W.W32, Le32(0x03030303)}});
  W.D.Sku(0x100000003ull, {{W.W32, Le32(0x13131313)}});
  ASSERT_EQ(EFI_SUCCESS, Start(W.D));
  const UINTN Id = UINTN(0x100000003ull);
  Svc().SetSku(Id);
  EXPECT_EQ(UINT64(Id), ReadLe64(Db().data() + offsetof(PCD_DB_HEADER, ActiveSku)));
  EXPECT_EQ(Id, Info().GetSku());
  EXPECT_EQ(sizeof(UINTN) == 4 ? 0x03030303u : 0x13131313u, Svc().Get32(Local(W.W32)));
}

// A variable service that announces a variable larger than 2^32 - 1 bytes.
EFI_STATUS EFIAPI HugeVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16*, const EFI_GUID*, UINT32*,
                               UINTN* DataSize, VOID*) {
  *DataSize = UINTN(kAbove32 | 8);
  return EFI_BUFFER_TOO_SMALL;
}
constexpr EFI_PEI_READ_ONLY_VARIABLE2_PPI kHugeVariablePpi = {HugeVariable, nullptr};
constexpr EFI_PEI_PPI_DESCRIPTOR kHugeVariableDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID,
    &kHugeVariablePpi};

// Such a variable is taken as absent: the default is read, and no pool
// buffer is asked for (its size would be cut to 32 bits).
TEST_F(PcdTest, VariableSizesAboveThirtyTwoBitsGiveTheDefault) {
  if (sizeof(UINTN) == 4) GTEST_SKIP() << "IA-32 variable sizes are 32 bits wide";
  PcdDbDescription D;
  TokenId H = D.Token({.Name = "H", .Datum = DATUM_32, .Storage = STORAGE_HII, .Value = Le32(0x5555AAAA),
                       .Hii = {u"Setup", kSetupGuid, 0}});
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  ASSERT_EQ(EFI_SUCCESS, Pei.Install(&kHugeVariableDescriptor));
  const UINT32 PoolBefore = Pei.PoolBytes();
  const UINT32 AllocationsBefore = Pei.Calls(fake_pei::Service::AllocatePool);
  EXPECT_EQ(0x5555AAAAu, Svc().Get32(Local(H)));
  EXPECT_EQ(PoolBefore, Pei.PoolBytes());
  EXPECT_EQ(AllocationsBefore, Pei.Calls(fake_pei::Service::AllocatePool));
}

}  // namespace
}  // namespace pcd_test
