// The built image selecting SKUs from the delta records of its own file, and
// composing token names: the records it walks past, applies or refuses
// whole, and the names it gives or leaves null when their bytes are damaged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_pi/service_slots.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "emulator/tests/test_images.h"
#include "pcd_service_pei/image_tests/pcd_image.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/pcd_info.h"
#include "pi/ppi/pcd.h"

namespace {

using namespace pcd_db_builder;
using pcd_image::PcdImage;

const emu::Guid kSvc = emu::GuidFromPi(PCD_SERVICE_PPI_GUID);
const emu::Guid kInfo = emu::GuidFromPi(PCD_INFO_SERVICE_PPI_GUID);
using S = PCD_SERVICE_PPI;

void Put32(Bytes& B, UINT32 At, UINT32 V) {
  for (int I = 0; I < 4; ++I) B[At + I] = UINT8(V >> 8 * I);
}
UINT32 Get32(const Bytes& B, UINT32 At) { return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | UINT32(B[At + 3]) << 24; }

// One 32-bit token (0x12345678) whose SKU 1 value differs in its low two
// bytes; a case adds records in front, edits the description or patches
// the built image, or changes the foundation after the boot.
struct SkuCase {
  const char* Name;
  std::function<void(PcdDbDescription&, TokenId)> Edit;
  std::function<void(Bytes&, const BuildResult&)> Patch;
  std::function<void(emu::PeiFoundation&)> After;
  bool Applied;
  UINT32 Value = 0x1234AABB;  // what SKU 1 gives the token, when applied
};

PCD_SKU_DELTA_ENTRY Entry(UINT32 Offset, UINT8 Value) { return Offset | UINT32(Value) << SKU_DELTA_VALUE_SHIFT; }

class SkuSelection : public pcd_image::WidthTest {};
INSTANTIATE_TEST_SUITE_P(Widths, SkuSelection, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

class TokenNames : public pcd_image::WidthTest {};
INSTANTIATE_TEST_SUITE_P(Widths, TokenNames, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

TEST_P(SkuSelection, TheFirstUsableRecordIsAppliedWholeOrNotAtAll) {
  const UINT32 Far = 0x10000;  // a database offset no database here reaches
  auto NotFound = [](unsigned Slot) {
    return [Slot](emu::PeiFoundation& Pei) {
      pcd_image::ReplaceService(Pei, Slot, "no longer found", [](emu::Cpu& C) { C.ReturnStatus(EFI_NOT_FOUND); });
    };
  };
  const SkuCase Cases[] = {
      {"the record alone", {}, {}, {}, true},
      {"behind another SKU's record",
       [](PcdDbDescription& D, TokenId T) {
         D.Records.insert(D.Records.begin(), {.SkuId = 2, .Values = {{T, Le32(0x99999999)}}});
       },
       {}, {}, true},
      {"behind a record of SKU 1 based on another SKU",
       [](PcdDbDescription& D, TokenId) {
         D.Records.insert(D.Records.begin(), {.SkuId = 1, .Raw = RawDeltaRecord{.SkuId = 1, .BaseSku = 3, .Entries = {0}}});
       },
       {}, {}, true},
      {"a record with one entry outside the database",
       [Far](PcdDbDescription& D, TokenId) {
         D.Records = {{.SkuId = 1, .Raw = RawDeltaRecord{.SkuId = 1, .Entries = {Entry(Far, 1)}}}};
       },
       {}, {}, false},
      {"a record whose first of two entries lies outside",
       [Far](PcdDbDescription& D, TokenId) {
         D.Records = {{.SkuId = 1, .Raw = RawDeltaRecord{.SkuId = 1, .Entries = {Entry(Far, 1), Entry(0, 1)}}}};
       },
       {}, {}, false},
      {"a record whose second of two entries lies outside",
       [Far](PcdDbDescription& D, TokenId) {
         D.Records = {{.SkuId = 1, .Raw = RawDeltaRecord{.SkuId = 1, .Entries = {Entry(0, 1), Entry(Far, 1)}}}};
       },
       {}, {}, false},
      {"a record shorter than its header",
       [](PcdDbDescription& D, TokenId) {
         D.Records.insert(D.Records.begin(), {.SkuId = 2, .Raw = RawDeltaRecord{.SkuId = 2, .RecordLength = 12}});
       },
       {}, {}, false},
      {"a record running past the delta area",
       [](PcdDbDescription& D, TokenId) {
         D.Records.insert(D.Records.begin(), {.SkuId = 2, .Raw = RawDeltaRecord{.SkuId = 2, .RecordLength = 4096}});
       },
       {}, {}, false},
      {"the delta area ending inside the record's header", {},
       [](Bytes& Image, const BuildResult& R) {
         Put32(Image, offsetof(PCD_DB_HEADER, FullImageLength), ((R.DbLength + 7) & ~7u) + 10);  // the first record at DbLength rounded up to 8
       },
       {}, false},
      {"the SKU list in the database's last 4 bytes", {},
       [](Bytes& Image, const BuildResult& R) { Put32(Image, offsetof(PCD_DB_HEADER, SkuListOffset), R.DbLength + R.ZeroFillSize - 4); },
       {}, false},
      {"the module's file no longer found", {}, {}, NotFound(PEI_SERVICE_WORD(FfsFindFileByName)), false},
      {"its RAW section no longer found", {}, {}, NotFound(PEI_SERVICE_WORD(FfsFindSectionData)), false},
      // Records of every entry count: the odd first entry, then pairs.
      {"a record of no entries", [](PcdDbDescription& D, TokenId T) { D.Records = {{.SkuId = 1, .Values = {{T, Le32(0x12345678)}}}}; },
       {}, {}, true, 0x12345678},
      {"a record of one entry", [](PcdDbDescription& D, TokenId T) { D.Records = {{.SkuId = 1, .Values = {{T, Le32(0x123456AA)}}}}; },
       {}, {}, true, 0x123456AA},
      {"a record of three entries",
       [](PcdDbDescription& D, TokenId T) { D.Records = {{.SkuId = 1, .Values = {{T, Le32(0x12AAAABB)}}}}; }, {}, {}, true,
       0x12AAAABB},
      {"a record of four entries",
       [](PcdDbDescription& D, TokenId T) { D.Records = {{.SkuId = 1, .Values = {{T, Le32(0xAAAAAABB)}}}}; }, {}, {}, true,
       0xAAAAAABB},
      {"a record whose third of three entries lies outside",
       [Far](PcdDbDescription& D, TokenId) {
         D.Records = {{.SkuId = 1, .Raw = RawDeltaRecord{.SkuId = 1, .Entries = {Entry(0, 1), Entry(1, 1), Entry(Far, 1)}}}};
       },
       {}, {}, false},
      {"a record whose fourth of four entries lies outside",
       [Far](PcdDbDescription& D, TokenId) {
         D.Records = {{.SkuId = 1,
                       .Raw = RawDeltaRecord{.SkuId = 1, .Entries = {Entry(0, 1), Entry(1, 1), Entry(2, 1), Entry(Far, 1)}}}};
       },
       {}, {}, false},
  };
  for (const SkuCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    const TokenId T = D.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(0x12345678)});
    D.Sku(1, {{T, Le32(0x1234AABB)}});  // two bytes differ: a record of two entries
    if (C.Edit) C.Edit(D, T);
    D.SkuList = std::vector<UINT64>{1, 2};
    const BuildResult R = Build(D);
    Bytes Image = R.Image;
    if (C.Patch) C.Patch(Image, R);
    pcd_image::BootPlan Plan = pcd_image::WithImage(Image, W);
    Plan.Options.ExactHobLengths = true;
    PcdImage P(Plan);
    ASSERT_TRUE(P.Published());
    if (C.After) C.After(P.Pei());
    const Bytes Before = P.Read(P.DbData(), R.DbLength);
    P.Value(kSvc, PPI_FUNCTION_WORD(S, SetSku), {1});
    EXPECT_EQ(C.Applied ? 1u : 0u, P.Value(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetSku), {}, 0));
    EXPECT_EQ(C.Applied ? C.Value : 0x12345678u, P.Value(kSvc, PPI_FUNCTION_WORD(S, Get32), {1}));
    if (!C.Applied) {
      EXPECT_EQ(Before, P.Read(P.DbData(), R.DbLength));
    }
  }
}

// Entries at the database's end: one naming its last byte is applied, one
// naming the byte just past it refuses the whole record, wherever it stands
// (the odd first entry, either entry of a pair).
TEST_P(SkuSelection, AnEntryPastTheDatabasesLastByteRefusesTheRecord) {
  struct Case {
    const char* Name;
    std::vector<int> Entries;  // offsets; -1: the last byte, -2: the byte past it
    bool Applied;
  };
  const Case Cases[] = {
      {"the last byte alone", {-1}, true},
      {"the byte past it alone", {-2}, false},
      {"the last byte second of a pair", {0, -1}, true},
      {"the byte past it first of a pair", {-2, 0}, false},
      {"the byte past it second of a pair", {0, -2}, false},
      {"the byte past it second of the pair behind an odd entry", {0, 1, -2}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Describe = [&](UINT32 Size) {
      PcdDbDescription D;
      const TokenId T = D.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(0x12345678)});
      (void)T;
      D.ZeroFillSize = 16;  // the last bytes are the zero tail's
      std::vector<PCD_SKU_DELTA_ENTRY> E;
      for (int At : C.Entries) E.push_back(Entry(At == -1 ? Size - 1 : At == -2 ? Size : UINT32(At), 0xA5));
      D.Records = {{.SkuId = 1, .Raw = RawDeltaRecord{.SkuId = 1, .Entries = E}}};
      D.SkuList = std::vector<UINT64>{1};
      return Build(D);
    };
    // The records lie behind the database: its size does not depend on them.
    const BuildResult First = Describe(0);
    const UINT32 Size = First.DbLength + First.ZeroFillSize;
    const BuildResult R = Describe(Size);
    ASSERT_EQ(Size, R.DbLength + R.ZeroFillSize);
    pcd_image::BootPlan Plan = pcd_image::WithImage(R.Image, W);
    Plan.Options.ExactHobLengths = true;
    PcdImage P(Plan);
    ASSERT_TRUE(P.Published());
    const Bytes Before = P.Read(P.DbData(), Size);
    P.Value(kSvc, PPI_FUNCTION_WORD(S, SetSku), {1});
    EXPECT_EQ(C.Applied ? 1u : 0u, P.Value(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetSku), {}, 0));
    Bytes Want = Before;
    if (C.Applied) {
      Put32(Want, offsetof(PCD_DB_HEADER, ActiveSku), 1);
      for (int At : C.Entries) Want[At == -1 ? Size - 1 : UINT32(At)] = 0xA5;
    }
    EXPECT_EQ(Want, P.Read(P.DbData(), Size));
  }
}

// GetInfo's composed name: null when the name pair or the token's name is
// not inside the database (the type and size are still given); the name's
// text when it ends inside it.
TEST_P(TokenNames, ANameOutsideTheDatabaseIsNull) {
  struct Case {
    const char* Name;
    UINT32 Token;
    std::function<void(Bytes&, UINT32 Size, UINT32 Pool, UINT32 Pairs)> Patch;  // Size: the database HOB's data
    const char* Composed;  // null: no name
  };
  constexpr UINT32 kTokenName = offsetof(PCD_NAME_PAIR, TokenNameOffset);
  const Case Cases[] = {
      {"as built", 3, {}, "Gfx.Third"},
      {"the name pairs in the last 4 bytes", 1,
       [](Bytes& B, UINT32 Length, UINT32, UINT32) { Put32(B, offsetof(PCD_DB_HEADER, NamePairOffset), Length - 4); },
       nullptr},
      {"token 3's pair past the end", 3,
       [](Bytes& B, UINT32 Length, UINT32, UINT32) { Put32(B, offsetof(PCD_DB_HEADER, NamePairOffset), Length - 8); },
       nullptr},
      {"the token's name past the pool's end", 3,
       [](Bytes& B, UINT32, UINT32, UINT32 Pairs) { Put32(B, Pairs + 16 + kTokenName, 0x10000); }, nullptr},
      {"the token's name at the database's end", 3,
       [](Bytes& B, UINT32 Length, UINT32 Pool, UINT32 Pairs) { Put32(B, Pairs + 16 + kTokenName, Length - Pool); },
       nullptr},
      {"the token's name running to the database's end", 3,
       [](Bytes& B, UINT32 Length, UINT32 Pool, UINT32 Pairs) {
         for (UINT32 I = 1; I <= 3; ++I) B[Length - I] = 'Z';
         Put32(B, Pairs + 16 + kTokenName, Length - 3 - Pool);
       },
       nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    for (const char* Name : {"First", "Second", "Third"})
      D.Token({.Name = Name, .SpaceName = "Gfx", .Datum = DATUM_16, .Value = Le16(7)});
    const BuildResult R = Build(D);
    Bytes Image = R.Image;
    if (C.Patch)
      C.Patch(Image, R.DbLength + R.ZeroFillSize, Get32(Image, offsetof(PCD_DB_HEADER, StringPoolOffset)),
              Get32(Image, offsetof(PCD_DB_HEADER, NamePairOffset)));
    pcd_image::BootPlan Plan = pcd_image::WithImage(Image, W);
    Plan.Options.ExactHobLengths = true;
    PcdImage P(Plan);
    ASSERT_TRUE(P.Published());
    // EFI_PCD_INFO: the type (u32), the size and the name's address (words).
    const uint32_t Word = P.Word();
    const uint32_t Info = P.Put(Bytes(3 * Word, 0xEE));
    ASSERT_EQ(EFI_SUCCESS, P.Status(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfo), {C.Token, Info}));
    EXPECT_EQ(uint32_t(EFI_PCD_TYPE_16), P.Cpu().Read32(Info));
    EXPECT_EQ(2u, P.ReadWord(Info + Word));
    const uint64_t Name = P.ReadWord(Info + 2 * Word);
    if (C.Composed == nullptr) {
      EXPECT_EQ(0u, Name);
    } else {
      EXPECT_EQ(C.Composed, P.Cpu().ReadAscii(Name, 64));
    }
  }
}

// GetInfo and GetInfoInSpace on every kind of query: a token's type, size
// (a pointer token's current size, a VPD pointer token's MaxSize) and
// composed name; token 0, which has no type and no size, named by its space
// alone in a space and not at all by number; the name null when the pool
// refuses its buffer or the database has no names; a space with no token of
// its own not found.
TEST_P(TokenNames, GetInfoGivesTheTypeSizeAndNameOfEachQuery) {
  constexpr EFI_GUID kSpaceA = {0xA0A0A0A0, 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, 10}};
  constexpr EFI_GUID kNoTokens = {0xB0B0B0B0, 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, 10}};
  enum Query { kByNumber, kInSpace, kInEmptySpace };
  struct Case {
    const char* Name;
    Query How;
    int Token;  // 0: token 0; else the description's token (1: L16, 2: Ptr, 3: VpdPtr, 4: S32)
    bool FailPool, NoNames;
    EFI_STATUS Status;
    EFI_PCD_TYPE Type;
    UINT32 Size;
    const char* Composed;  // null: no name
  };
  const Case Cases[] = {
      {"a 16-bit token", kByNumber, 1, false, false, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "Gfx.L16"},
      {"a pointer token: its current size", kByNumber, 2, false, false, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 3, "Gfx.Ptr"},
      {"a VPD pointer token: its MaxSize", kByNumber, 3, false, false, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 6, "Gfx.Vpd"},
      {"a space token", kInSpace, 4, false, false, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "A.S32"},
      {"token 0 in a space: the space's name", kInSpace, 0, false, false, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "A"},
      {"token 0 by number: no name", kByNumber, 0, false, false, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, nullptr},
      {"the name's buffer refused", kByNumber, 1, true, false, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, nullptr},
      {"a database without names", kInSpace, 4, false, true, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, nullptr},
      {"token 0 in a space with no token", kInEmptySpace, 0, false, false, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    D.Names = !C.NoNames;
    const TokenId L16 = D.Token({.Name = "L16", .SpaceName = "Gfx", .Datum = DATUM_16, .Value = Le16(7)});
    const TokenId Ptr = D.Token({.Name = "Ptr", .SpaceName = "Gfx", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 8});
    const TokenId Vpd = D.Token({.Name = "Vpd", .SpaceName = "Gfx", .Datum = DATUM_PTR, .Storage = STORAGE_VPD,
                                 .Value = {9, 8, 7, 6, 5, 4}, .VpdOffset = 0x10});
    const TokenId S32 = D.Token({.Name = "S32", .Datum = DATUM_32, .Value = Le32(0x0BADF00D)});
    D.SpaceToken(S32, D.Space("A", kSpaceA), 0x20);
    D.Space("None", kNoTokens);
    D.VpdBase(0x00090000);
    const BuildResult R = Build(D);
    pcd_image::BootPlan Plan = pcd_image::WithImage(R.Image, W);
    if (C.FailPool) Plan.Options.FailAllocatePool = 1;
    PcdImage P(Plan);
    ASSERT_TRUE(P.Published());
    const TokenId Ids[] = {L16, Ptr, Vpd, S32};
    const uint32_t Word = P.Word();
    const uint32_t Info = P.Put(Bytes(3 * Word, 0xEE));
    EFI_STATUS Status;
    if (C.How == kByNumber) {
      const uint64_t Number = C.Token == 0 ? 0 : R.Local(Ids[C.Token - 1]);
      Status = P.Status(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfo), {Number, Info});
    } else {
      const uint32_t Guid = P.Put(C.How == kInSpace ? &kSpaceA : &kNoTokens, sizeof(EFI_GUID));
      Status = P.Status(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfoInSpace),
                        {Guid, uint64_t(C.Token == 0 ? 0 : 0x20), Info});
    }
    ASSERT_EQ(C.Status, Status);
    if (Status != EFI_SUCCESS) {
      EXPECT_EQ(Bytes(3 * Word, 0xEE), P.Read(Info, 3 * Word)) << "nothing written";
      continue;
    }
    EXPECT_EQ(uint32_t(C.Type), P.Cpu().Read32(Info));
    EXPECT_EQ(C.Size, P.ReadWord(Info + Word));
    const uint64_t Name = P.ReadWord(Info + 2 * Word);
    if (C.Composed == nullptr) {
      EXPECT_EQ(0u, Name);
    } else {
      EXPECT_EQ(C.Composed, P.Cpu().ReadAscii(Name, 64));
    }
  }
}

}  // namespace
