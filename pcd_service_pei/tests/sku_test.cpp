// SKU selection: the SKU list, the delta walk, applying entries once.
#include "pcd_test.h"
#include "pei_support/unaligned.h"
#include "pi/hob.h"

namespace pcd_test {
namespace {

using SkuTest = PcdNotifyTest;

// Two data tokens and a string token, with per-SKU values from the builder.
struct SkuDb {
  PcdDbDescription D;
  TokenId W, B, S;
  SkuDb() {
    W = D.Token({.Name = "W", .Datum = DATUM_32, .Value = Le32(0x11223344)});
    B = D.Token({.Name = "B", .Datum = DATUM_8, .Value = {1}});
    S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("abc"), .MaxSize = 8});
  }
  // An entry setting byte Offset of the database to Value.
  static PCD_SKU_DELTA_ENTRY Entry(UINT32 Offset, UINT8 Value) { return Offset | UINT32(Value) << 24; }
};

TEST_F(SkuTest, SelectingAListedSkuAppliesItsValuesOnce) {
  SkuDb S;
  S.D.Sku(3, {{S.W, Le32(0x01020304)}, {S.S, AsciiZ("xy")}});
  S.D.Sku(5, {{S.B, {9}}});
  ASSERT_EQ(EFI_SUCCESS, Start(S.D));
  ASSERT_EQ(EFI_SUCCESS, Svc().CallbackOnSet(nullptr, Local(S.W), Callback<1>));
  EXPECT_EQ(0u, Info().GetSku());
  Svc().SetSku(3);
  EXPECT_EQ(3u, Info().GetSku());
  EXPECT_EQ(3u, PiInfo().GetSku());
  EXPECT_EQ(3u, fake_pei::Le32(Db().data() + 24));
  EXPECT_EQ(0u, fake_pei::Le32(Db().data() + 28));
  EXPECT_EQ(0x01020304u, Svc().Get32(Local(S.W)));
  EXPECT_STREQ("xy", static_cast<const char*>(Svc().GetPtr(Local(S.S))));
  EXPECT_EQ(3u, Svc().GetSize(Local(S.S))) << "the pointer-size table is part of the delta";
  EXPECT_TRUE(Callbacks::Calls().empty()) << "deltas run no notifications";
  // Once selected, nothing else is selected.
  const Bytes After = DbCopy();
  Pi().SetSku(5);
  Svc().SetSku(3);
  Svc().SetSku(0);
  EXPECT_EQ(After, DbCopy());
  EXPECT_EQ(3u, Info().GetSku());
}

TEST_F(SkuTest, CallsThatSelectNothingChangeNothing) {
  SkuDb S;
  S.D.Sku(3, {{S.W, Le32(0x01020304)}});
  S.D.SkuList = std::vector<UINT64>{3, 7, 0x100000003ull};
  ASSERT_EQ(EFI_SUCCESS, Start(S.D));
  const Bytes Before = DbCopy();
  for (UINTN Id : {UINTN(0), UINTN(7), UINTN(4)}) {
    SCOPED_TRACE(Id);
    Svc().SetSku(Id);  // 0 while none selected; listed without record; not listed
    EXPECT_EQ(Before, DbCopy());
    EXPECT_EQ(0u, Info().GetSku());
  }
  // A later call may still select a SKU.
  Svc().SetSku(3);
  EXPECT_EQ(3u, Info().GetSku());
}

TEST(Sku, ListEntryWithHighBitsNeverMatches) {
  SkuDb S;
  S.D.RawRecord({.SkuId = 3, .Entries = {}});
  S.D.SkuList = std::vector<UINT64>{0x100000003ull};
  fake_pei::FakePei P;
  ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(S.D).Image));
  PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->SetSku(3);
  EXPECT_EQ(0u, PpiIn<PCD_INFO_SERVICE_PPI>(P, PCD_INFO_SERVICE_PPI_GUID)->GetSku());
}

// Which record of the delta area is used.
TEST(Sku, DeltaWalkPicksTheFirstUsableRecord) {
  struct Case {
    const char* Name;
    std::vector<RawDeltaRecord> Records;  // entries name byte 0 of W as Offset 0xFFFFFF: patched below
    UINT32 Expect;                        // W afterwards; 0 = unchanged
    UINT32 Sku;                           // GetSku afterwards
  };
  constexpr UINT32 Mark = 0xFFFFFF;  // stands for W's first byte
  const Case Cases[] = {
      {"empty record selects without a change", {{.SkuId = 3}}, 0x11223344, 3},
      {"BaseSku not 0 passed over", {{.SkuId = 3, .BaseSku = 1, .Entries = {Mark | 0xAAu << 24}},
                                     {.SkuId = 3, .Entries = {Mark | 0xBBu << 24}}}, 0x112233BB, 3},
      {"first of two usable", {{.SkuId = 3, .Entries = {Mark | 0xCCu << 24}},
                               {.SkuId = 3, .Entries = {Mark | 0xDDu << 24}}}, 0x112233CC, 3},
      {"same byte twice: the later stays", {{.SkuId = 3, .Entries = {Mark | 0x01u << 24, Mark | 0x02u << 24}}},
       0x11223302, 3},
      {"other SKUs first", {{.SkuId = 4, .Entries = {Mark | 0x04u << 24}}, {.SkuId = 3, .Entries = {Mark | 0x03u << 24}}},
       0x11223303, 3},
      {"no record of the SKU", {{.SkuId = 4, .Entries = {Mark | 0x04u << 24}}}, 0x11223344, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    SkuDb S;
    S.D.SkuList = std::vector<UINT64>{3};  // before measuring: the list shifts the values
    const UINT32 WAt = Build(S.D).Tokens[S.W].DataOffset;
    for (RawDeltaRecord Rec : C.Records) {
      for (auto& E : Rec.Entries) {
        if ((E & 0xFFFFFF) == Mark) E = (E & 0xFF000000u) | WAt;
      }
      S.D.RawRecord(Rec);
    }
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(S.D).Image));
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    Svc->SetSku(3);
    EXPECT_EQ(C.Expect, Svc->Get32(1));
    EXPECT_EQ(C.Sku, PpiIn<PCD_INFO_SERVICE_PPI>(P, PCD_INFO_SERVICE_PPI_GUID)->GetSku());
  }
}

TEST(Sku, RecordsFollowAtTheirLengthAlignedTo8) {
  SkuDb S;
  // A 28-byte record (two entries) is followed by the next one 32 bytes on.
  S.D.RawRecord({.SkuId = 4, .Entries = {SkuDb::Entry(0, 0), SkuDb::Entry(0, 0)}});
  S.D.RawRecord({.SkuId = 3, .Entries = {SkuDb::Entry(40, 0x77)}});  // byte 40: TokenInfoOffset's low byte
  S.D.SkuList = std::vector<UINT64>{3};
  const BuildResult R = Build(S.D);
  ASSERT_EQ(2u, R.RecordOffsets.size());
  EXPECT_EQ(R.RecordOffsets[0] + 32, R.RecordOffsets[1]);
  fake_pei::FakePei P;
  ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
  PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->SetSku(3);
  // Any byte may change, header fields included.
  EXPECT_EQ(0x77, P.FirstHobData(PCD_DB_HOB_GUID)[40]);
}

TEST(Sku, FileIsFoundInAnyVolume) {
  SkuDb S;
  S.D.Sku(3, {{S.W, Le32(0x0A0B0C0D)}});
  const BuildResult R = Build(S.D);
  fake_pei::FakePei P;
  // Volume 0 holds another file; the module's file is in volume 2.
  P.AddFile(0, kSpaceA, {{EFI_SECTION_RAW, {1, 2, 3}}});
  P.AddFile(1, kSpaceB, {});
  EFI_PEI_FILE_HANDLE F = P.AddFile(2, PCD_MODULE_FILE_GUID, {{EFI_SECTION_PE32, {0}}, {EFI_SECTION_RAW, R.Image}});
  ASSERT_EQ(EFI_SUCCESS, PcdServiceEntry(F, P.Services()));
  PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->SetSku(3);
  EXPECT_EQ(0x0A0B0C0Du, PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->Get32(1));
}

TEST_F(SkuTest, NoFileOrNoSectionFoundSelectsNothing) {
  SkuDb S;
  S.D.Sku(3, {{S.W, Le32(0x0A0B0C0D)}});
  R = Build(S.D);
  // The entry ran from a file of another name; no volume holds the module's file.
  EFI_PEI_FILE_HANDLE F = Pei.AddFile(0, kSpaceA, {{EFI_SECTION_RAW, R.Image}});
  ASSERT_EQ(EFI_SUCCESS, PcdServiceEntry(F, Pei.Services()));
  Svc().SetSku(3);
  EXPECT_EQ(0u, Info().GetSku());
  // The module's file without a RAW section.
  Pei.AddFile(1, PCD_MODULE_FILE_GUID, {{EFI_SECTION_PE32, {0}}});
  Svc().SetSku(3);
  EXPECT_EQ(0u, Info().GetSku());
  EXPECT_EQ(0x11223344u, Svc().Get32(1));
}

// A damaged delta area ends the walk: no endless loop, no byte written
// outside the database, and a record is applied whole or not at all. A SKU
// list that claims more ids than the database holds is searched only as far
// as the database goes.
TEST(Sku, DamagedDeltaAreaSelectsNothing) {
  constexpr UINT32 kDbEnd = 0xFFFFFE;  // stands for the database's size
  struct Case {
    const char* Name;
    std::vector<RawDeltaRecord> Records;
    bool CutLastHeader = false;    // FullImageLength ends 8 bytes into the last record
    bool ListPastTheEnd = false;   // SkuCount 0xFFFFFFFF, the asked id spelled by the bytes behind the database
    bool SectionEndsAtDb = false;  // the records follow the RAW section in the volume, outside its size
  };
  const Case Cases[] = {
      {"RecordLength 0", {{.SkuId = 4, .RecordLength = 0}, {.SkuId = 3}}},
      {"RecordLength 19", {{.SkuId = 4, .RecordLength = 19}, {.SkuId = 3}}},
      {"record running past FullImageLength", {{.SkuId = 3, .Entries = {0}, .RecordLength = 4000}}},
      {"header cut by FullImageLength", {{.SkuId = 3}}, true},
      {"ByteOffset beyond the database", {{.SkuId = 3, .Entries = {SkuDb::Entry(0, 0x55), SkuDb::Entry(0xFFFF00, 1)}}}},
      {"ByteOffset equal to the database size", {{.SkuId = 3, .Entries = {SkuDb::Entry(0, 0x55), SkuDb::Entry(kDbEnd, 1)}}}},
      {"SKU list running past the database", {}, false, true},
      {"records behind the end of the section", {{.SkuId = 3, .Entries = {SkuDb::Entry(0, 0x55)}}}, false, false,
       true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    SkuDb S;
    S.D.SkuList = std::vector<UINT64>{3};
    const BuildResult Plain = Build(S.D);
    // The notification table HOB follows the database: its header {type 4,
    // length, reserved 0} read as a SKU id.
    UINT64 Ask = 3;
    if (C.ListPastTheEnd) {
      // A zero tail that makes an id slot of the list start exactly at the end.
      const UINT32 Used = Plain.DbLength - Plain.Header.SkuListOffset - sizeof(PCD_SKU_LIST);
      S.D.ZeroFillSize = (8 - Used % 8) % 8;
      S.D.Patches.push_back({Plain.Header.SkuListOffset, Le64(0xFFFFFFFFull)});
      Ask = UINT64(sizeof(EFI_HOB_GUID_TYPE) + 3 * NOTIFY_BYTES_PER_TOKEN) << 16 | EFI_HOB_TYPE_GUID_EXTENSION;
      S.D.RawRecord({.SkuId = Ask});
    }
    const UINT32 DbSize = Build(S.D).DbLength + Build(S.D).ZeroFillSize;
    for (RawDeltaRecord Rec : C.Records) {
      for (auto& E : Rec.Entries) {
        if ((E & SKU_DELTA_OFFSET_MASK) == kDbEnd) E = (E & ~SKU_DELTA_OFFSET_MASK) | DbSize;
      }
      S.D.RawRecord(Rec);
    }
    BuildResult R = Build(S.D);
    if (C.CutLastHeader) {
      S.D.Header.FullImageLength = R.RecordOffsets.back() + 8;
      R = Build(S.D);
    }
    fake_pei::FakePei P;
    if (C.SectionEndsAtDb) {
      const auto Cut = R.Image.begin() + R.DbLength;
      ASSERT_LT(R.DbLength, R.FullImageLength);
      EFI_PEI_FILE_HANDLE F = P.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, Bytes(R.Image.begin(), Cut), false,
                                                                   Bytes(Cut, R.Image.end())}});
      ASSERT_EQ(EFI_SUCCESS, PcdServiceEntry(F, P.Services()));
    } else {
      ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
    }
    const auto Data = P.FirstHobData(PCD_DB_HOB_GUID);
    ASSERT_EQ(DbSize, Data.size());
    if (C.ListPastTheEnd) {
      ASSERT_EQ(Ask, ReadLe64(Data.data() + Data.size())) << "the bytes behind the database";
      ASSERT_EQ(0u, (Data.size() - R.Header.SkuListOffset - sizeof(PCD_SKU_LIST)) % 8);
    }
    const Bytes Before(P.HobListStart(), P.HobListStart() + P.HobListBytes());
    PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->SetSku(UINTN(Ask));
    EXPECT_EQ(Before, Bytes(P.HobListStart(), P.HobListStart() + P.HobListBytes()))
        << "the database and every other HOB byte unchanged";
    EXPECT_EQ(0u, PpiIn<PCD_INFO_SERVICE_PPI>(P, PCD_INFO_SERVICE_PPI_GUID)->GetSku());
    EXPECT_TRUE(P.HobGuardIntact());
  }
}

}  // namespace
}  // namespace pcd_test
