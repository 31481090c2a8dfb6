// The read entries of the built image that hand their arguments on (by
// space GUID and space token, and the 8-, 16- and 64-bit reads by number):
// booted
// from a firmware volume on the emulated CPU and called through the PI
// calling convention, where each entry hands its arguments on from where the
// caller pushed them, with its width. Every such read entry of both tables,
// on tokens of every datum kind, and on pairs and numbers that name no
// token; the host tests run the same reads on the portable form. On the
// IA-32 image and on the X64 one, from the same table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/pei_foundation.h"
#include "host_pi/service_slots.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/image_tests/pcd_image.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "emulator/tests/test_images.h"
#include "pi/ppi/pcd.h"

namespace {

using pcd_db_builder::Le16;
using pcd_db_builder::Le32;
using pcd_db_builder::Le64;

constexpr EFI_GUID kSpace = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kOther = {0x99999999, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};

class ReadEntry : public testing::TestWithParam<emu::GuestWidth> {};
INSTANTIATE_TEST_SUITE_P(Widths, ReadEntry, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

TEST_P(ReadEntry, EveryReadEntryReadsTheTokenItsArgumentsName) {
  const emu::GuestWidth W = GetParam();
  pcd_db_builder::PcdDbDescription D;
  D.Space("A", kSpace);
  D.Token({.Name = "L", .Datum = DATUM_32, .Value = Le32(0x0BADF00D)});  // by number only
  const auto L8 = D.Token({.Name = "L8", .Datum = DATUM_8, .Value = {0x71}});
  const auto L16 = D.Token({.Name = "L16", .Datum = DATUM_16, .Value = Le16(0x8182)});
  const auto L64 = D.Token({.Name = "L64", .Datum = DATUM_64, .Value = Le64(0x9192939495969798ull)});
  const auto S8 = D.Token({.Name = "S8", .Datum = DATUM_8, .Value = {0xA1}});
  const auto S16 = D.Token({.Name = "S16", .Datum = DATUM_16, .Value = Le16(0xB1B2)});
  const auto S32 = D.Token({.Name = "S32", .Datum = DATUM_32, .Value = Le32(0xC1C2C3C4)});
  const auto S64 = D.Token({.Name = "S64", .Datum = DATUM_64, .Value = Le64(0xD1D2D3D4D5D6D7D8ull)});
  const auto SPtr = D.Token({.Name = "SPtr", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 4});
  UINT32 Number = 0x10;
  for (auto T : {S8, S16, S32, S64, SPtr}) D.SpaceToken(T, 0, Number++);
  const pcd_db_builder::BuildResult R = pcd_db_builder::Build(D);

  pcd_image::PcdImage Image(pcd_image::WithImage(R.Image, W));
  ASSERT_FALSE(Image.Report().Faulted);
  emu::PeiFoundation& Pei = Image.Pei();
  const uint32_t DbData = Image.DbData();
  ASSERT_NE(0u, DbData);
  const uint32_t Space = Pei.Scratch(&kSpace, sizeof kSpace);
  const uint32_t Other = Pei.Scratch(&kOther, sizeof kOther);

  const emu::Guid Svc = emu::GuidFromPi(PCD_SERVICE_PPI_GUID), Pi = emu::GuidFromPi(EFI_PEI_PCD_PPI_GUID);
  using S = PCD_SERVICE_PPI;
  using P = EFI_PEI_PCD_PPI;
  struct Case {
    const char* Name;
    const emu::Guid* Ppi;
    unsigned Slot;
    pcd_db_builder::TokenId Token;
    uint64_t Mask;  // the bits of the result the entry's type has; 0: the pointer read
  };
  const Case Cases[] = {
      {"Get8InSpace", &Svc, PPI_FUNCTION_WORD(S, Get8InSpace), S8, 0xFF},
      {"GetBoolInSpace", &Svc, PPI_FUNCTION_WORD(S, GetBoolInSpace), S8, 0xFF},
      {"Get16InSpace", &Svc, PPI_FUNCTION_WORD(S, Get16InSpace), S16, 0xFFFF},
      {"Get32InSpace", &Svc, PPI_FUNCTION_WORD(S, Get32InSpace), S32, 0xFFFFFFFF},
      {"Get64InSpace", &Svc, PPI_FUNCTION_WORD(S, Get64InSpace), S64, ~0ull},
      {"GetPtrInSpace", &Svc, PPI_FUNCTION_WORD(S, GetPtrInSpace), SPtr, 0},
      {"PI Get8", &Pi, PPI_FUNCTION_WORD(P, Get8), S8, 0xFF},
      {"PI GetBool", &Pi, PPI_FUNCTION_WORD(P, GetBool), S8, 0xFF},
      {"PI Get16", &Pi, PPI_FUNCTION_WORD(P, Get16), S16, 0xFFFF},
      {"PI Get32", &Pi, PPI_FUNCTION_WORD(P, Get32), S32, 0xFFFFFFFF},
      {"PI Get64", &Pi, PPI_FUNCTION_WORD(P, Get64), S64, ~0ull},
      {"PI GetPtr", &Pi, PPI_FUNCTION_WORD(P, GetPtr), SPtr, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const UINT32 Token = D.Tokens.at(C.Token).SpaceToken;
    const uint32_t At = DbData + R.Tokens.at(C.Token).DataOffset;
    uint64_t Value = 0;
    Pei.Machine().Read(At, &Value, sizeof Value);
    auto Read = [&](uint64_t Guid, uint64_t Number) {
      const emu::CallOutcome Out = Pei.CallPpi(*C.Ppi, C.Slot, {Guid, Number});
      EXPECT_TRUE(Out.Completed) << Out.Fault;
      return C.Mask != 0 ? Out.Result & C.Mask : Out.Word;
    };
    EXPECT_EQ(C.Mask != 0 ? Value & C.Mask : At, Read(Space, Token));
    // Pairs that name no token read as 0 (null): another space, a number of
    // no entry, no GUID; on X64 also a number whose UINTN has bits above
    // 32 set, which no 32-bit token number equals.
    EXPECT_EQ(0u, Read(Other, Token));
    EXPECT_EQ(0u, Read(Space, Token + 0x100));
    EXPECT_EQ(0u, Read(0, Token));
    if (W == emu::GuestWidth::X64) EXPECT_EQ(0u, Read(Space, (uint64_t(1) << 32) | Token));
  }

  const Case ByNumber[] = {
      {"Get8", &Svc, PPI_FUNCTION_WORD(S, Get8), L8, 0xFF},
      {"GetBool", &Svc, PPI_FUNCTION_WORD(S, GetBool), L8, 0xFF},
      {"Get16", &Svc, PPI_FUNCTION_WORD(S, Get16), L16, 0xFFFF},
      {"Get64", &Svc, PPI_FUNCTION_WORD(S, Get64), L64, ~0ull},
  };
  for (const Case& C : ByNumber) {
    SCOPED_TRACE(C.Name);
    uint64_t Value = 0;
    Pei.Machine().Read(DbData + R.Tokens.at(C.Token).DataOffset, &Value, sizeof Value);
    auto Read = [&](uint64_t Number) {
      const emu::CallOutcome Out = Pei.CallPpi(*C.Ppi, C.Slot, {Number});
      EXPECT_TRUE(Out.Completed) << Out.Fault;
      return Out.Result & C.Mask;
    };
    EXPECT_EQ(Value & C.Mask, Read(R.Local(C.Token)));
    EXPECT_EQ(0u, Read(0)) << "no token 0";
    EXPECT_EQ(0u, Read(UINT32(R.Tokens.size()) + 1)) << "a number above TokenCount";
    if (W == emu::GuestWidth::X64) EXPECT_EQ(0u, Read((uint64_t(1) << 32) | R.Local(C.Token))) << "a number above 32 bits";
  }
}

}  // namespace
