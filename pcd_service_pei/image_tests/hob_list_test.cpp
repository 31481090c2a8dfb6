// The built image on HOB lists that no longer lead to its database or its
// notification table: every service answers as it does without a database
// (0, null, EFI_NOT_FOUND, nothing written), and a write whose token has no
// notification slots still stores its value, notifying nobody.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/guest_layout.h"
#include "host_pi/service_slots.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "emulator/tests/test_images.h"
#include "pcd_service_pei/image_tests/pcd_image.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/hob.h"
#include "pi/ppi/pcd.h"

namespace {

using pcd_db_builder::Le32;
using pcd_image::Bytes;
using pcd_image::PcdImage;

constexpr EFI_GUID kSpace = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const emu::Guid kSvc = emu::GuidFromPi(PCD_SERVICE_PPI_GUID);
const emu::Guid kInfo = emu::GuidFromPi(PCD_INFO_SERVICE_PPI_GUID);
using S = PCD_SERVICE_PPI;

// A pointer token numbered 1 (its size pair is the table's first), a 32-bit
// token by number, a 32-bit token in a space at 0x10, a listed SKU whose
// record changes the 32-bit token, and a zero tail of 64 bytes.
struct Db {
  pcd_db_builder::PcdDbDescription D;
  pcd_db_builder::TokenId Ptr, L32, S32;
  pcd_db_builder::BuildResult R;
  Db() {
    D.Space("A", kSpace);
    Ptr = D.Token({.Name = "Ptr", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 8});
    L32 = D.Token({.Name = "L32", .Datum = DATUM_32, .Value = Le32(0x12345678)});
    S32 = D.Token({.Name = "S32", .Datum = DATUM_32, .Value = Le32(0x0BADF00D)});
    D.SpaceToken(S32, 0, 0x10);
    D.Sku(1, {{L32, Le32(0x5A5A5A5A)}});
    D.ZeroFillSize = 64;
    R = pcd_db_builder::Build(D);
  }
};

// What every service answers without a database, and that nothing changed.
void ExpectNoDatabase(PcdImage& P, const Db& B, uint32_t DbData, const Bytes& Before) {
  const uint32_t Space = P.Put(&kSpace, sizeof kSpace);
  const uint32_t Ptr = B.R.Local(B.Ptr), L32 = B.R.Local(B.L32);
  const uint32_t Size = P.PutWord(2), Data = P.Put32(0x0000FFFF), Cursor = P.PutWord(0), NoSpace = P.PutWord(0);
  const size_t InfoSize = 3 * P.Word();  // EFI_PCD_INFO
  const uint32_t Info = P.Put(Bytes(InfoSize, 0xEE));
  const uint32_t Callback = P.Cpu().AddService("callback", [](emu::Cpu& C) { C.Return(0); });
  struct Read {
    const char* Name;
    const emu::Guid* Ppi;
    unsigned Slot;
    std::vector<uint64_t> Args;
    unsigned Bytes;  // 0: an address or UINTN
  };
  const Read Reads[] = {
      {"Get8", &kSvc, PPI_FUNCTION_WORD(S, Get8), {L32}, 1},
      {"Get16", &kSvc, PPI_FUNCTION_WORD(S, Get16), {L32}, 2},
      {"Get32", &kSvc, PPI_FUNCTION_WORD(S, Get32), {L32}, 4},
      {"Get64", &kSvc, PPI_FUNCTION_WORD(S, Get64), {L32}, 8},
      {"GetPtr", &kSvc, PPI_FUNCTION_WORD(S, GetPtr), {Ptr}, 0},
      {"GetSize", &kSvc, PPI_FUNCTION_WORD(S, GetSize), {Ptr}, 0},
      {"Get32InSpace", &kSvc, PPI_FUNCTION_WORD(S, Get32InSpace), {Space, 0x10}, 4},
      {"GetPtrInSpace", &kSvc, PPI_FUNCTION_WORD(S, GetPtrInSpace), {Space, 0x10}, 0},
      {"GetSizeInSpace", &kSvc, PPI_FUNCTION_WORD(S, GetSizeInSpace), {Space, 0x10}, 0},
      {"GetSku", &kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetSku), {}, 0},
  };
  for (const Read& R : Reads) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(0u, P.Value(*R.Ppi, R.Slot, R.Args, R.Bytes));
  }
  struct Refused {
    const char* Name;
    const emu::Guid* Ppi;
    unsigned Slot;
    std::vector<uint64_t> Args;
  };
  const Refused Calls[] = {
      {"Set32", &kSvc, PPI_FUNCTION_WORD(S, Set32), {L32, 1}},
      {"SetPtr", &kSvc, PPI_FUNCTION_WORD(S, SetPtr), {Ptr, Size, Data}},
      {"Set32InSpace", &kSvc, PPI_FUNCTION_WORD(S, Set32InSpace), {Space, 0x10, 1}},
      {"CallbackOnSet", &kSvc, PPI_FUNCTION_WORD(S, CallbackOnSet), {0, L32, Callback}},
      {"CancelCallback", &kSvc, PPI_FUNCTION_WORD(S, CancelCallback), {Space, 0x10, Callback}},
      {"GetNextToken", &kSvc, PPI_FUNCTION_WORD(S, GetNextToken), {0, Cursor}},
      {"GetNextToken in a space", &kSvc, PPI_FUNCTION_WORD(S, GetNextToken), {Space, Cursor}},
      {"GetNextTokenSpace", &kSvc, PPI_FUNCTION_WORD(S, GetNextTokenSpace), {NoSpace}},
      {"GetInfo", &kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfo), {L32, Info}},
      {"GetInfoInSpace", &kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfoInSpace), {Space, 0x10, Info}},
  };
  for (const Refused& C : Calls) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(EFI_NOT_FOUND, P.Status(*C.Ppi, C.Slot, C.Args));
  }
  P.Value(kSvc, PPI_FUNCTION_WORD(S, SetSku), {1});
  EXPECT_EQ(0u, P.ReadWord(Cursor)) << "the walk's cursor untouched";
  EXPECT_EQ(2u, P.ReadWord(Size)) << "SetPtr's size untouched";
  EXPECT_EQ(Bytes(InfoSize, 0xEE), P.Read(Info, InfoSize)) << "no information written";
  EXPECT_EQ(Before, P.Read(DbData, Before.size())) << "the database unchanged, no SKU applied";
}

class DamagedHobList : public pcd_image::WidthTest {};
INSTANTIATE_TEST_SUITE_P(Widths, DamagedHobList, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

class NullArguments : public pcd_image::WidthTest {};
INSTANTIATE_TEST_SUITE_P(Widths, NullArguments, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

// One boot per damage: the list as the boot left it, then one change made
// to it, then every service called.
TEST_P(DamagedHobList, EveryServiceAnswersAsWithoutADatabase) {
  struct Case {
    const char* Name;
    uint32_t HobOffset;  // from the database HOB's start (or the list's, when InHandOff)
    bool InHandOff;
    Bytes Bytes_;
  };
  const Case Cases[] = {
      // A name that differs in any one of its four words names another HOB.
      {"the database HOB's name, word 0", 8, false, {0x00}},
      {"the database HOB's name, word 1", 12, false, {0x00}},
      {"the database HOB's name, word 2", 16, false, {0x00}},
      {"the database HOB's name, word 3", 23, false, {0x00}},
      // The walk cannot step over a HOB shorter than its header.
      {"a HOB in front shorter than its header", 2, true, {4, 0}},
      {"a GUID HOB in front shorter than its header", 0, true, {4, 0, 4, 0}},
      // The end HOB ends the walk before the database is reached.
      {"the end in front of the database", 0, true, {0xFF, 0xFF}},
  };
  Db B;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdImage P(pcd_image::WithImage(B.R.Image, W));
    ASSERT_TRUE(P.Published());
    const uint32_t DbData = P.DbData();
    const Bytes Before = P.Read(DbData, B.R.DbLength + B.R.ZeroFillSize);
    const uint32_t At = (C.InHandOff ? emu::kHobBase : DbData - 24) + C.HobOffset;
    P.Cpu().Write(At, C.Bytes_.data(), C.Bytes_.size());
    ExpectNoDatabase(P, B, DbData, Before);
  }
}

// GetHobList delivering no list at all (the null HOB list each search is
// handed), and delivering one to the first call of a registration but none
// to its second, which looks for the notification table.
TEST_P(DamagedHobList, AServiceThatDeliversNoListFindsNoDatabase) {
  Db B;
  PcdImage P(pcd_image::WithImage(B.R.Image, W));
  const uint32_t DbData = P.DbData();
  const Bytes Before = P.Read(DbData, B.R.DbLength + B.R.ZeroFillSize);
  pcd_image::ReplaceService(P.Pei(), PEI_SERVICE_WORD(GetHobList), "GetHobList, no list",
                            [](emu::Cpu& C) { C.ReturnStatus(EFI_NOT_FOUND); });
  ExpectNoDatabase(P, B, DbData, Before);

  PcdImage Q(pcd_image::WithImage(B.R.Image, W));
  unsigned Calls = 0;
  uint64_t Real = 0;
  Real = pcd_image::ReplaceService(Q.Pei(), PEI_SERVICE_WORD(GetHobList), "GetHobList, every other call",
                                                  [&Calls, &Real](emu::Cpu& C) {
                                                    if (Calls++ % 2 == 0) return C.TailJump(Real);
                                                    C.ReturnStatus(EFI_NOT_FOUND);
                                                  });
  const uint32_t Callback = Q.Cpu().AddService("callback", [](emu::Cpu& C) { C.Return(0); });
  EXPECT_EQ(EFI_NOT_FOUND, Q.Status(kSvc, PPI_FUNCTION_WORD(S, CallbackOnSet), {0, B.R.Local(B.L32), Callback}));
  EXPECT_EQ(2u, Calls) << "the database found, then no table";
}

// The notification table found no more: CallbackOnSet and CancelCallback
// answer EFI_NOT_FOUND, and a write stores its value notifying nobody. The
// table HOB's name differs in one word, or the walk to it ends early: the
// database HOB's length is cut so that the HOB behind it lies in the
// database's zero tail, where a header is written that ends the walk (the
// database keeps every token in front of it).
TEST_P(DamagedHobList, WithoutTheNotificationTableAWriteStoresAndNotifiesNobody) {
  struct Case {
    const char* Name;
    uint32_t TableOffset;  // bytes written from the table HOB's start
    Bytes TableBytes;
    Bytes HeaderInTail;    // a HOB header placed 32 bytes before the database's end
  };
  const Case Cases[] = {
      {"the table's name, word 1", 12, {0x00}, {}},
      {"the table's name, word 2", 16, {0x00}, {}},
      {"the table's name, word 3", 23, {0x00}, {}},
      {"a HOB shorter than its header behind the database", 0, {}, {0x03, 0x00, 0x04, 0x00}},
      {"a GUID HOB shorter than its header behind the database", 0, {}, {0x04, 0x00, 0x04, 0x00}},
      {"the end behind the database", 0, {}, {0xFF, 0xFF, 0x08, 0x00}},
  };
  Db B;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdImage P(pcd_image::WithImage(B.R.Image, W));
    std::vector<uint64_t> Called;
    const uint32_t Callback = P.Cpu().AddService("callback", [&Called](emu::Cpu& C) {
      Called.push_back(C.Arg(1));
      C.Return(0);
    });
    const uint32_t L32 = B.R.Local(B.L32);
    ASSERT_EQ(EFI_SUCCESS, P.Status(kSvc, PPI_FUNCTION_WORD(S, CallbackOnSet), {0, L32, Callback}));
    const uint32_t Table = P.HobNamed(PCD_NOTIFY_TABLE_HOB_GUID), DbHob = P.DbData() - 24;
    ASSERT_NE(0u, Table);
    if (!C.TableBytes.empty()) P.Cpu().Write(Table + C.TableOffset, C.TableBytes.data(), C.TableBytes.size());
    if (!C.HeaderInTail.empty()) {
      const uint32_t Length = P.Cpu().Read32(DbHob) >> 16;
      const uint16_t Cut = uint16_t(Length - 32);
      P.Cpu().Write(DbHob + 2, &Cut, 2);
      P.Cpu().Write(DbHob + Cut, C.HeaderInTail.data(), C.HeaderInTail.size());
    }
    EXPECT_EQ(EFI_NOT_FOUND, P.Status(kSvc, PPI_FUNCTION_WORD(S, CallbackOnSet), {0, L32, Callback}));
    EXPECT_EQ(EFI_NOT_FOUND, P.Status(kSvc, PPI_FUNCTION_WORD(S, CancelCallback), {0, L32, Callback}));
    EXPECT_EQ(EFI_SUCCESS, P.Status(kSvc, PPI_FUNCTION_WORD(S, Set32), {L32, 0xCAFE0001}));
    EXPECT_EQ(0xCAFE0001u, P.Value(kSvc, PPI_FUNCTION_WORD(S, Get32), {L32}));
    EXPECT_TRUE(Called.empty());
  }
}

// The refusals made before the database is looked for: a null cursor, GUID
// cursor or information buffer.
TEST_P(NullArguments, AreRefusedBeforeAnythingElse) {
  Db B;
  PcdImage P(pcd_image::WithImage(B.R.Image, W));
  const uint32_t Space = P.Put(&kSpace, sizeof kSpace);
  EXPECT_EQ(EFI_INVALID_PARAMETER, P.Status(kSvc, PPI_FUNCTION_WORD(S, GetNextToken), {0, 0}));
  EXPECT_EQ(EFI_INVALID_PARAMETER, P.Status(kSvc, PPI_FUNCTION_WORD(S, GetNextToken), {Space, 0}));
  EXPECT_EQ(EFI_INVALID_PARAMETER, P.Status(kSvc, PPI_FUNCTION_WORD(S, GetNextTokenSpace), {0}));
  EXPECT_EQ(EFI_INVALID_PARAMETER, P.Status(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfo), {1, 0}));
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            P.Status(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfoInSpace), {Space, 0x10, 0}));
}

}  // namespace
