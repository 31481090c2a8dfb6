// The write and registration entries of the built image: booted from a
// firmware volume on the emulated CPU and called through the PI calling
// convention, where each entry hands its arguments on from where the caller
// pushed them. Every entry point of both tables, with a callback (a host
// service) that records what it receives; the host tests run the same rules
// on the portable form. On the IA-32 image and on the X64 one, from the
// same tables.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/pei_foundation.h"
#include "host_pi/service_slots.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/image_tests/pcd_image.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/ppi/pcd.h"
#include "emulator/tests/test_images.h"
#include "pi/status.h"

namespace {

using pcd_db_builder::Bytes;
using pcd_db_builder::Le16;
using pcd_db_builder::Le32;
using pcd_db_builder::Le64;

constexpr EFI_GUID kSpace = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const emu::Guid kSvc = emu::GuidFromPi(PCD_SERVICE_PPI_GUID);
const emu::Guid kPi = emu::GuidFromPi(EFI_PEI_PCD_PPI_GUID);

struct CALL {
  uint64_t Guid, Token, Data, Size;  // addresses and UINTNs, whole
  Bytes DataBytes;  // the bytes behind Data when the callback ran
};

// Local tokens of each datum kind, and the same kinds in a space (numbers
// 0x10 to 0x14).
struct WriteDb {
  pcd_db_builder::PcdDbDescription D;
  pcd_db_builder::TokenId L8, L16, L32, L64, LPtr, S8, S16, S32, S64, SPtr;
  WriteDb() {
    D.Space("A", kSpace);
    L8 = D.Token({.Name = "L8", .Datum = DATUM_8, .Value = {0x11}});
    L16 = D.Token({.Name = "L16", .Datum = DATUM_16, .Value = Le16(0x1111)});
    L32 = D.Token({.Name = "L32", .Datum = DATUM_32, .Value = Le32(0x11111111)});
    L64 = D.Token({.Name = "L64", .Datum = DATUM_64, .Value = Le64(1)});
    LPtr = D.Token({.Name = "LPtr", .Datum = DATUM_PTR, .Value = {9, 9}, .MaxSize = 8});
    S8 = D.Token({.Name = "S8", .Datum = DATUM_8, .Value = {0x22}});
    S16 = D.Token({.Name = "S16", .Datum = DATUM_16, .Value = Le16(0x2222)});
    S32 = D.Token({.Name = "S32", .Datum = DATUM_32, .Value = Le32(0x22222222)});
    S64 = D.Token({.Name = "S64", .Datum = DATUM_64, .Value = Le64(2)});
    SPtr = D.Token({.Name = "SPtr", .Datum = DATUM_PTR, .Value = {8}, .MaxSize = 4});
    UINT32 Number = 0x10;
    for (auto T : {S8, S16, S32, S64, SPtr}) D.SpaceToken(T, 0, Number++);
  }
};

class WriteEntryTest : public ::testing::TestWithParam<emu::GuestWidth> {
 protected:
  const emu::GuestWidth Width = GetParam();
  const uint32_t Word = emu::WordBytes(Width);
  WriteDb W;
  pcd_db_builder::BuildResult R = pcd_db_builder::Build(W.D);

  void SetUp() override {
    pcd_image::BootPlan Plan = pcd_image::WithImage(R.Image, Width);
    if (EarlyTableTokens != 0)
      Plan.BeforeBoot = [this](emu::PeiFoundation& P) {
        // A notification table HOB in front of the module's own, with the
        // slots of that many tokens (eight callback addresses each).
        const auto At = P.AddHob(EFI_HOB_TYPE_GUID_EXTENSION, uint16_t(24 + 8 * Word * EarlyTableTokens));
        ASSERT_TRUE(At);
        const emu::Guid Name = emu::GuidFromPi(PCD_NOTIFY_TABLE_HOB_GUID);
        P.Machine().Write(*At + 8, Name.data(), Name.size());
      };
    Image = std::make_unique<pcd_image::PcdImage>(Plan);
    Pei = &Image->Pei();
    ASSERT_FALSE(Image->Report().Faulted);
    ASSERT_EQ(1u, Image->Report().Runs.size());
    Callback = Pei->Machine().AddService("set callback", [this](emu::Cpu& C) {
      CALL Call{C.Arg(0), C.Arg(1), C.Arg(2), C.Arg(3), {}};
      if (Call.Data != 0 && Call.Size <= 64) {
        Call.DataBytes.resize(Call.Size);
        C.Read(Call.Data, Call.DataBytes.data(), Call.Size);
      }
      Calls.push_back(std::move(Call));
      C.Return(0);
    });
    SpaceGuid = Pei->Scratch(&kSpace, sizeof kSpace);
    if (EarlyTableTokens != 0) return;
    for (auto T : {W.L8, W.L16, W.L32, W.L64, W.LPtr})
      ASSERT_EQ(EFI_SUCCESS, Call(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, CallbackOnSet), {0, R.Local(T), Callback}));
    for (UINT32 Number = 0x10; Number <= 0x14; ++Number)
      ASSERT_EQ(EFI_SUCCESS, Call(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, CallbackOnSet), {SpaceGuid, Number, Callback}));
  }

  EFI_STATUS Call(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args) {
    return Image->Status(Ppi, Slot, Args);
  }
  uint32_t Value32(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args) {
    return uint32_t(Image->Value(Ppi, Slot, Args, 4));
  }
  uint32_t ScratchWord(uint64_t V) { return Image->PutWord(V); }
  uint32_t DbData() const {
    const uint32_t At = Image->DbData();
    if (At == 0) ADD_FAILURE() << "no database HOB";
    return At;
  }
  Bytes Database() const {
    Bytes B(R.DbLength + R.ZeroFillSize);
    Pei->Machine().Read(DbData(), B.data(), B.size());
    return B;
  }

  unsigned EarlyTableTokens = 0;  // set before SetUp: registers nothing then
  std::unique_ptr<pcd_image::PcdImage> Image;
  emu::PeiFoundation* Pei = nullptr;
  uint32_t Callback = 0, SpaceGuid = 0;
  std::vector<CALL> Calls;
};

INSTANTIATE_TEST_SUITE_P(Widths, WriteEntryTest, testing::ValuesIn(emu::test::TestedWidths()),
                         emu::test::WidthParamName);

// One row per entry point (and the refusals they make before anything
// else): the status, what the single callback received, and the bytes the
// database holds afterwards: the token's value (a pointer token's CurSize
// too), every other byte unchanged.
// The value arguments: IA-32 pushes a 4-byte word for a narrow value and two
// (low half first) for a 64-bit one; X64 passes each in an 8-byte register
// or slot. Bits above a narrow value's width are set (its own word's on
// IA-32, the slot's on X64): the entry must store its own bytes only.
TEST_P(WriteEntryTest, EveryEntryPointWritesFromTheArgumentsAsPushed) {
  enum Args { kValue, kPointer, kNullSize };
  struct Case {
    const char* Name;
    const emu::Guid* Ppi;
    unsigned Slot;
    bool InSpace;
    pcd_db_builder::TokenId WriteDb::*Token;
    Args Form;
    Bytes Value;             // the value arguments' bytes, or a pointer write's data
    bool NullGuid;
    EFI_STATUS Status;
    std::optional<UINT32> SizeAfter;  // a pointer write's *Size afterwards
  };
  using S = PCD_SERVICE_PPI;
  using P = EFI_PEI_PCD_PPI;
  const Case Cases[] = {
      {"Set8", &kSvc, PPI_FUNCTION_WORD(S, Set8), false, &WriteDb::L8, kValue, {0xA5}, false, EFI_SUCCESS, {}},
      {"SetBool", &kSvc, PPI_FUNCTION_WORD(S, SetBool), false, &WriteDb::L8, kValue, {0x02}, false, EFI_SUCCESS, {}},
      {"Set16", &kSvc, PPI_FUNCTION_WORD(S, Set16), false, &WriteDb::L16, kValue, Le16(0xB1B2), false, EFI_SUCCESS, {}},
      {"Set32", &kSvc, PPI_FUNCTION_WORD(S, Set32), false, &WriteDb::L32, kValue, Le32(0xC1C2C3C4), false, EFI_SUCCESS, {}},
      {"Set64", &kSvc, PPI_FUNCTION_WORD(S, Set64), false, &WriteDb::L64, kValue, Le64(0xD1D2D3D4D5D6D7D8ull), false,
       EFI_SUCCESS, {}},
      {"SetPtr", &kSvc, PPI_FUNCTION_WORD(S, SetPtr), false, &WriteDb::LPtr, kPointer, {1, 2, 3}, false, EFI_SUCCESS, 3},
      {"Set32 of a 16-bit token", &kSvc, PPI_FUNCTION_WORD(S, Set32), false, &WriteDb::L16, kValue, Le32(7), false,
       EFI_INVALID_PARAMETER, {}},
      {"SetPtr above MaxSize", &kSvc, PPI_FUNCTION_WORD(S, SetPtr), false, &WriteDb::LPtr, kPointer, Bytes(9, 7), false,
       EFI_INVALID_PARAMETER, 8},
      {"SetPtr, null size", &kSvc, PPI_FUNCTION_WORD(S, SetPtr), false, &WriteDb::LPtr, kNullSize, {1}, false,
       EFI_INVALID_PARAMETER, {}},
      {"Set8InSpace", &kSvc, PPI_FUNCTION_WORD(S, Set8InSpace), true, &WriteDb::S8, kValue, {0x5A}, false, EFI_SUCCESS, {}},
      {"SetBoolInSpace", &kSvc, PPI_FUNCTION_WORD(S, SetBoolInSpace), true, &WriteDb::S8, kValue, {0x01}, false, EFI_SUCCESS,
       {}},
      {"Set16InSpace", &kSvc, PPI_FUNCTION_WORD(S, Set16InSpace), true, &WriteDb::S16, kValue, Le16(0x5B5C), false, EFI_SUCCESS,
       {}},
      {"Set32InSpace", &kSvc, PPI_FUNCTION_WORD(S, Set32InSpace), true, &WriteDb::S32, kValue, Le32(0x5D5E5F60), false,
       EFI_SUCCESS, {}},
      {"Set64InSpace", &kSvc, PPI_FUNCTION_WORD(S, Set64InSpace), true, &WriteDb::S64, kValue, Le64(0x6162636465666768ull),
       false, EFI_SUCCESS, {}},
      {"SetPtrInSpace", &kSvc, PPI_FUNCTION_WORD(S, SetPtrInSpace), true, &WriteDb::SPtr, kPointer, {4, 5}, false, EFI_SUCCESS,
       2},
      {"PI Set8", &kPi, PPI_FUNCTION_WORD(P, Set8), true, &WriteDb::S8, kValue, {0x6A}, false, EFI_SUCCESS, {}},
      {"PI SetBool", &kPi, PPI_FUNCTION_WORD(P, SetBool), true, &WriteDb::S8, kValue, {0x00}, false, EFI_SUCCESS, {}},
      {"PI Set16", &kPi, PPI_FUNCTION_WORD(P, Set16), true, &WriteDb::S16, kValue, Le16(0x6B6C), false, EFI_SUCCESS, {}},
      {"PI Set32", &kPi, PPI_FUNCTION_WORD(P, Set32), true, &WriteDb::S32, kValue, Le32(0x6D6E6F70), false, EFI_SUCCESS, {}},
      {"PI Set64", &kPi, PPI_FUNCTION_WORD(P, Set64), true, &WriteDb::S64, kValue, Le64(0x7172737475767778ull), false,
       EFI_SUCCESS, {}},
      {"PI SetPtr", &kPi, PPI_FUNCTION_WORD(P, SetPtr), true, &WriteDb::SPtr, kPointer, {6, 7, 8, 9}, false, EFI_SUCCESS, 4},
      {"PI SetPtr above MaxSize", &kPi, PPI_FUNCTION_WORD(P, SetPtr), true, &WriteDb::SPtr, kPointer, Bytes(5, 1), false,
       EFI_INVALID_PARAMETER, 4},
      {"Set32InSpace, null GUID", &kSvc, PPI_FUNCTION_WORD(S, Set32InSpace), true, &WriteDb::S32, kValue, Le32(1), true,
       EFI_NOT_FOUND, {}},
      {"SetPtrInSpace, null GUID", &kSvc, PPI_FUNCTION_WORD(S, SetPtrInSpace), true, &WriteDb::SPtr, kPointer, {1}, true,
       EFI_NOT_FOUND, 1},
      {"SetPtrInSpace, null GUID and size", &kSvc, PPI_FUNCTION_WORD(S, SetPtrInSpace), true, &WriteDb::SPtr, kNullSize, {1},
       true, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const pcd_db_builder::TokenPlacement& T = R.Tokens.at(W.*C.Token);
    const UINT32 Number = W.D.Tokens.at(W.*C.Token).SpaceToken;
    const Bytes Before = Database();
    Calls.clear();
    Pei->ResetScratch();
    SpaceGuid = Pei->Scratch(&kSpace, sizeof kSpace);
    std::vector<uint64_t> Args;
    if (C.InSpace) Args.push_back(C.NullGuid ? 0 : SpaceGuid);
    Args.push_back(C.InSpace ? Number : T.LocalToken);
    uint32_t SizeAt = 0, DataAt = 0;
    if (C.Form == kValue) {
      uint64_t Value = 0;
      for (size_t B = 0; B < C.Value.size(); ++B) Value |= uint64_t(C.Value[B]) << 8 * B;
      if (C.Value.size() < 8) Value |= emu::test::UpperJunk(Width, unsigned(8 * C.Value.size()));
      if (Width == emu::GuestWidth::Ia32 && C.Value.size() == 8) {
        Args.push_back(uint32_t(Value));
        Args.push_back(uint32_t(Value >> 32));
      } else {
        Args.push_back(Value);
      }
    } else {
      SizeAt = C.Form == kNullSize ? 0 : ScratchWord(C.Value.size());
      DataAt = Pei->Scratch(C.Value.data(), C.Value.size());
      Args.push_back(SizeAt);
      Args.push_back(DataAt);
    }
    EXPECT_EQ(C.Status, Call(*C.Ppi, C.Slot, Args));
    if (C.SizeAfter) {
      EXPECT_EQ(*C.SizeAfter, Pei->Machine().ReadWord(SizeAt)) << "*Size afterwards";
    }
    // Callbacks run for a size that passes, and on the GUID path before the
    // size is checked; never for a refusal made before anything else.
    const bool Refused = C.NullGuid || C.Form == kNullSize;
    const bool Notified = !Refused && (C.Status == EFI_SUCCESS || C.InSpace);
    ASSERT_EQ(Notified ? 1u : 0u, Calls.size());
    if (Notified) {
      EXPECT_EQ(C.InSpace ? SpaceGuid : 0u, Calls[0].Guid);
      EXPECT_EQ(C.InSpace ? Number : T.LocalToken, Calls[0].Token);
      EXPECT_EQ(C.Value.size(), Calls[0].Size);
      EXPECT_EQ(C.Value, Calls[0].DataBytes);
      if (C.Form == kPointer) {
        EXPECT_EQ(DataAt, Calls[0].Data) << "the writer's buffer";
      }
    }
    Bytes Want = Before;
    if (C.Status == EFI_SUCCESS) {
      std::copy(C.Value.begin(), C.Value.end(), Want.begin() + T.DataOffset);
      if (C.Form == kPointer) {
        const Bytes Cur = Le16(UINT16(C.Value.size()));
        std::copy(Cur.begin(), Cur.end(), Want.begin() + T.SizePairOffset + offsetof(PCD_SIZE_PAIR, CurSize));
      }
    }
    EXPECT_EQ(Want, Database());
  }
}

// CallbackOnSet and CancelCallback read the GUID, the token number and the
// callback where they were pushed: the rules of both, in call order, on
// local token L32 (already holding the fixture's callback in slot 0) and on
// space token 0x12 (S32).
TEST_P(WriteEntryTest, RegistrationsReadTheirArgumentsAsPushed) {
  const unsigned On = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, CallbackOnSet);
  const unsigned Off = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, CancelCallback);
  const unsigned PiOff = PPI_FUNCTION_WORD(EFI_PEI_PCD_PPI, CancelCallback);
  const UINT32 L32 = R.Local(W.L32);
  const uint32_t Other = Callback + 0x100;  // never called: no write runs with it registered first
  struct Step {
    const char* Name;
    const emu::Guid* Ppi;
    unsigned Slot;
    bool InSpace;
    UINT32 Number;
    uint32_t Function;
    EFI_STATUS Status;
  };
  const Step Steps[] = {
      {"null callback", &kSvc, On, false, L32, 0, EFI_INVALID_PARAMETER},
      {"cancel, null callback", &kSvc, Off, true, 0x12, 0, EFI_INVALID_PARAMETER},
      {"unmapped pair", &kSvc, On, true, 0x77, Callback, EFI_NOT_FOUND},
      {"token 0", &kSvc, On, false, 0, Callback, EFI_NOT_FOUND},
      {"cancel, not registered", &kSvc, Off, false, L32, Other, EFI_INVALID_PARAMETER},
      {"cancel the fixture's", &kSvc, Off, false, L32, Callback, EFI_SUCCESS},
      {"cancel it again", &kSvc, Off, false, L32, Callback, EFI_INVALID_PARAMETER},
      {"PI cancel in the space", &kPi, PiOff, true, 0x12, Callback, EFI_SUCCESS},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    const std::vector<uint64_t> Args = {S.InSpace ? SpaceGuid : 0, S.Number, S.Function};
    EXPECT_EQ(S.Status, Call(*S.Ppi, S.Slot, Args));
  }
  // Both tokens are left without callbacks: writes run none.
  Calls.clear();
  EXPECT_EQ(EFI_SUCCESS, Call(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32), {L32, 5}));
  EXPECT_EQ(EFI_SUCCESS, Call(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32InSpace), {SpaceGuid, 0x12, 6}));
  EXPECT_TRUE(Calls.empty());
  // Eight slots per token: the ninth registration is refused.
  for (unsigned I = 0; I < 8; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(EFI_SUCCESS, Call(kSvc, On, {SpaceGuid, 0x12, Callback}));
  }
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Call(kSvc, On, {0, R.Local(W.S32), Callback})) << "the same slots by number";
  EXPECT_EQ(EFI_SUCCESS, Call(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32InSpace), {SpaceGuid, 0x12, 7}));
  EXPECT_EQ(8u, Calls.size());
}

// The token's slots must lie inside the first table HOB, bounded by the
// length the search found: with an early table for two tokens, token 2
// registers and is notified, token 3 is not found and notifies nobody.
class ShortTableTest : public WriteEntryTest {
 protected:
  void SetUp() override {
    EarlyTableTokens = 2;
    WriteEntryTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Widths, ShortTableTest, testing::ValuesIn(emu::test::TestedWidths()),
                         emu::test::WidthParamName);

TEST_P(ShortTableTest, SlotsOutsideTheFirstTableAreNotFound) {
  const unsigned On = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, CallbackOnSet);
  const unsigned Set32 = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32);
  ASSERT_EQ(2u, R.Local(W.L16));
  ASSERT_EQ(3u, R.Local(W.L32));
  EXPECT_EQ(EFI_SUCCESS, Call(kSvc, On, {0, 2, Callback}));
  EXPECT_EQ(EFI_NOT_FOUND, Call(kSvc, On, {0, 3, Callback}));
  EXPECT_EQ(EFI_SUCCESS, Call(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set16), {2, 0x1234}));
  EXPECT_EQ(EFI_SUCCESS, Call(kSvc, Set32, {3, 0x12345678}));
  ASSERT_EQ(1u, Calls.size());
  EXPECT_EQ(2u, Calls[0].Token);
  EXPECT_EQ(0x12345678u, Value32(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32), {3}));
}

}  // namespace
