// Token reads by storage kind, through both read tables.
#include <sys/mman.h>

#include "pcd_test.h"

namespace pcd_test {
namespace {

using ReadTest = PcdTest;
using fake_pei::Service;

TEST_F(ReadTest, TypedReadsOfDataTokensByNumberAndBySpace) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  struct Case {
    const char* Name;
    TokenSpec Spec;
    UINT64 Expect;
    // Written through Set32 and Set32InSpace before the reads (32-bit rows).
    std::optional<UINT32> Written = std::nullopt;
    TokenId Plain = 0, InSpace = 0;
  };
  std::vector<Case> Cases = {
      {"8", {.Name = "V8", .Datum = DATUM_8, .Value = {0xA5}}, 0xA5},
      {"bool holding 2", {.Name = "VB", .Datum = DATUM_8, .Boolean = true, .Value = {2}}, 2},
      {"16", {.Name = "V16", .Datum = DATUM_16, .Value = Le16(0xBEEF)}, 0xBEEF},
      {"32", {.Name = "V32", .Datum = DATUM_32, .Value = Le32(0x89ABCDEF)}, 0x89ABCDEF},
      {"64", {.Name = "V64", .Datum = DATUM_64, .Value = Le64(0x0123456789ABCDEFull)}, 0x0123456789ABCDEFull},
      {"zero tail", {.Name = "Z", .Datum = DATUM_32, .InZeroFill = true}, 0},
      // The space copy is the last value of the zero tail: its last byte is
      // the database's last byte.
      {"zero tail, written", {.Name = "ZW", .Datum = DATUM_32, .InZeroFill = true}, 0xA1B2C3D4, 0xA1B2C3D4},
  };
  // Padding puts each value at an odd address; every token also exists in a space.
  for (Case& C : Cases) {
    TokenSpec S = C.Spec;
    S.PadBefore = 1;
    C.Plain = D.Token(S);
  }
  UINT32 Number = 0x100;
  for (Case& C : Cases) D.SpaceToken(C.InSpace = D.Token(C.Spec), 0, Number++);
  ASSERT_EQ(EFI_SUCCESS, Start(D, 3));

  Number = 0x100;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const UINT32 N = Local(C.Plain);
    const UINT32 S = Number++;
    if (C.Written) {
      ASSERT_EQ(EFI_SUCCESS, Svc().Set32(N, *C.Written));
      ASSERT_EQ(EFI_SUCCESS, Svc().Set32InSpace(&kSpaceA, S, *C.Written));
    }
    switch (C.Spec.Datum) {
      case DATUM_8:
        EXPECT_EQ(C.Expect, Svc().Get8(N));
        EXPECT_EQ(C.Expect, Svc().GetBool(N));
        EXPECT_EQ(C.Expect, Svc().Get8InSpace(&kSpaceA, S));
        EXPECT_EQ(C.Expect, Svc().GetBoolInSpace(&kSpaceA, S));
        EXPECT_EQ(C.Expect, Pi().Get8(&kSpaceA, S));
        EXPECT_EQ(C.Expect, Pi().GetBool(&kSpaceA, S));
        break;
      case DATUM_16:
        EXPECT_EQ(C.Expect, Svc().Get16(N));
        EXPECT_EQ(C.Expect, Pi().Get16(&kSpaceA, S));
        break;
      case DATUM_32:
        EXPECT_EQ(C.Expect, Svc().Get32(N));
        EXPECT_EQ(C.Expect, Pi().Get32(&kSpaceA, S));
        break;
      case DATUM_64:
        EXPECT_EQ(C.Expect, Svc().Get64(N));
        EXPECT_EQ(C.Expect, Pi().Get64(&kSpaceA, S));
        break;
    }
    EXPECT_EQ(Value(C.Plain), Svc().GetPtr(N));
    EXPECT_EQ(Value(C.InSpace), Pi().GetPtr(&kSpaceA, S));
    EXPECT_EQ(C.Spec.Datum, Svc().GetSize(N));
    EXPECT_EQ(C.Spec.Datum, Pi().GetSize(&kSpaceA, S));
  }
  EXPECT_EQ(Db().size(), R.Tokens[Cases.back().InSpace].DataOffset + 4) << "the last value ends the database";
  // A read of another width loads that many bytes from the same place.
  EXPECT_EQ(0xCDEF, Svc().Get16(Local(Cases[3].Plain)));
}

TEST_F(ReadTest, StringTokensLiveInTheStringPool) {
  PcdDbDescription D;
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("board"),
                       .MaxSize = 16});
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const UINT8* Pool = Db().data() + R.Header.StringPoolOffset;
  EXPECT_EQ(Pool + R.Tokens[S].PoolOffset, Svc().GetPtr(Local(S)));
  EXPECT_STREQ("board", static_cast<const char*>(Svc().GetPtr(Local(S))));
  EXPECT_EQ(6u, Svc().GetSize(Local(S)));
  EXPECT_EQ(0x72616F62u, Svc().Get32(Local(S))) << "'boar'";
}

TEST_F(ReadTest, VpdTokensReadAtTheBasePlusTheirOffset) {
  alignas(8) static UINT8 Vpd[64];
  for (int I = 0; I < 64; ++I) Vpd[I] = UINT8(0x40 + I);
  PcdDbDescription D;
  TokenId B = D.Token({.Name = "VB", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 5});
  TokenId W = D.Token({.Name = "VW", .Datum = DATUM_32, .Storage = STORAGE_VPD, .VpdOffset = 9});
  TokenId P = D.Token({.Name = "VP", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 12, .CurSize = 2,
                       .VpdOffset = 16});
  D.VpdBase(UINTN(Vpd));
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  EXPECT_EQ(0x45, Svc().Get8(Local(B)));
  EXPECT_EQ(0x4C4B4A49u, Svc().Get32(Local(W)));
  EXPECT_EQ(Vpd + 16, Svc().GetPtr(Local(P)));
  EXPECT_EQ(12u, Svc().GetSize(Local(P))) << "a VPD pointer token reports MaxSize";
  // The base is read afresh at every read.
  ASSERT_EQ(EFI_SUCCESS, Pi().Set64(&VPD_BASE_SPACE_GUID, VPD_BASE_TOKEN, UINTN(Vpd + 1)));
  EXPECT_EQ(0x46, Svc().Get8(Local(B)));
}

// The base token is taken at the module's width: on IA-32 its low 32 bits,
// the high half (set here) ignored; on X64 all 64 bits, for a VPD area above
// 4 GiB (a page mapped there).
TEST(Read, VpdBaseIsTakenAtTheModulesWidth) {
  UINT8* Vpd = reinterpret_cast<UINT8*>(
      mmap(reinterpret_cast<VOID*>(UINTN(sizeof(UINTN) == 8 ? 0x5A00000000ull : 0)), 4096, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<VOID*>(Vpd));
  if (sizeof(UINTN) == 8) ASSERT_GT(UINT64(UINTN(Vpd)), 0xFFFFFFFFull) << "the page lies above 4 GiB";
  for (int I = 0; I < 16; ++I) Vpd[I] = UINT8(I);
  PcdDbDescription D;
  D.Token({.Name = "VB", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 5});
  D.VpdBase(sizeof(UINTN) == 4 ? 0xABCD000000000000ull | UINTN(Vpd) : UINT64(UINTN(Vpd)));
  {
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    EXPECT_EQ(5, PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->Get8(1));
    EXPECT_EQ(Vpd + 5, PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID)->GetPtr(1));
  }
  munmap(Vpd, 4096);
}

// The VPD base token is read as any 8-byte read of it would be, whatever
// its kind but the VPD kind: from the database, from the string pool, from
// its variable (copied into its default area) or from that default; a kind
// that resolves to nothing gives no base, and the VPD token reads as 0.
TEST(Read, VpdBaseTokenOfEveryKindIsReadAsItsOwnValue) {
  alignas(8) static UINT8 Vpd[32];
  for (int I = 0; I < 32; ++I) Vpd[I] = UINT8(0x60 + I);
  alignas(8) static UINT8 Other[32];
  for (int I = 0; I < 32; ++I) Other[I] = UINT8(0xA0 + I);
  const UINT64 At = UINTN(Vpd), OtherAt = UINTN(Other);
  struct Case {
    const char* Name;
    UINT32 Storage;
    bool Variable;     // the HII kinds: the variable holds OtherAt
    UINT32 RawStorage;  // when not 0: storage bits written over the base's descriptor
    UINT8 Expect;      // Get8 of the VPD token at offset 3
  };
  const Case Cases[] = {
      {"data", STORAGE_DATA, false, 0, 0x63},
      {"string", STORAGE_STRING, false, 0, 0x63},
      {"HII, variable present", STORAGE_HII, true, 0, 0xA3},
      {"HII, no variable: the default", STORAGE_HII, false, 0, 0x63},
      {"no kind", STORAGE_DATA, false, 0x50000000u, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    TokenId V = D.Token({.Name = "V", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 3});
    TokenId B = D.VpdBase(At);
    D.Tokens[B].Storage = C.Storage;
    if (C.Storage == STORAGE_HII) D.Tokens[B].Hii = {u"Base", kSetupGuid, 0};
    if (C.RawStorage != 0) {
      const BuildResult Plain = Build(D);
      D.Tokens[B].RawDescriptor = C.RawStorage | (DATUM_64 << TOKEN_DATUM_SHIFT) | Plain.Tokens[B].ValueOffset;
    }
    fake_pei::FakePei P;
    P.InstallVariablePpi();
    if (C.Variable) P.SetVariable(u"Base", kSetupGuid, Le64(OtherAt));
    const BuildResult R = Build(D);
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    EXPECT_EQ(C.Expect, Svc->Get8(R.Local(V)));
    EXPECT_EQ(C.Expect != 0, Svc->GetPtr(R.Local(V)) != nullptr);
  }
}

// An HII token with a 6-byte variable "Setup".
struct HiiDb {
  PcdDbDescription D;
  TokenId H16At4, H16At5, HPtr, HPtrAtEnd, HStr;
  HiiDb() {
    H16At4 = D.Token({.Name = "H4", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(0x1111),
                      .Hii = {u"Setup", kSetupGuid, 4}});
    H16At5 = D.Token({.Name = "H5", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(0x2222),
                      .Hii = {u"Setup", kSetupGuid, 5}});
    HPtr = D.Token({.Name = "HP", .Datum = DATUM_PTR, .Storage = STORAGE_HII, .Value = {9, 9, 9, 9},
                    .MaxSize = 16, .Hii = {u"Long", kSetupGuid, 2}});
    HPtrAtEnd = D.Token({.Name = "HE", .Datum = DATUM_PTR, .Storage = STORAGE_HII, .Value = {7, 7},
                         .MaxSize = 4, .Hii = {u"Setup", kSetupGuid, 6}});
    HStr = D.Token({.Name = "HS", .Datum = DATUM_PTR, .Storage = STORAGE_HII_STRING, .Value = Utf16Z(u"en"),
                    .MaxSize = 8, .Hii = {u"Lang", kSetupGuid, 1}});
  }
};

TEST_F(ReadTest, HiiReadsCopyTheVariableIntoTheDefaultArea) {
  HiiDb H;
  ASSERT_EQ(EFI_SUCCESS, Start(H.D));
  Pei.InstallVariablePpi();
  Pei.SetVariable(u"Setup", kSetupGuid, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15});
  Pei.SetVariable(u"Long", kSetupGuid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Pei.SetVariable(u"Lang", kSetupGuid, {0xF0, 'f', 0, 'r', 0, 0, 0});

  EXPECT_EQ(0x1514, Svc().Get16(Local(H.H16At4))) << "bytes 4 and 5 of the variable";
  EXPECT_EQ(Le16(0x1514), ValueBytes(H.H16At4, 2)) << "stored into the default area";
  EXPECT_EQ(0x2222, Svc().Get16(Local(H.H16At5))) << "6 < 5 + 2: the default";

  const Bytes Before = ValueBytes(H.HPtr, 16);
  EXPECT_EQ(Value(H.HPtr), Svc().GetPtr(Local(H.HPtr)));
  Bytes Expect = Before;
  for (int I = 0; I < 8; ++I) Expect[I] = UINT8(2 + I);  // min(MaxSize 16, 10 - 2) bytes
  EXPECT_EQ(Expect, ValueBytes(H.HPtr, 16));
  EXPECT_EQ(4u, Svc().GetSize(Local(H.HPtr))) << "CurSize unchanged by the read";

  EXPECT_EQ(Value(H.HPtrAtEnd), Svc().GetPtr(Local(H.HPtrAtEnd)));
  EXPECT_EQ((Bytes{7, 7}), ValueBytes(H.HPtrAtEnd, 2)) << "variable exactly VarOffset long: nothing copied";

  // HII with a string default: the bytes go to the pool item, the offset word stays.
  const UINT8* Word = Db().data() + R.Tokens[H.HStr].HiiDefaultWord;
  const UINT32 WordBefore = fake_pei::Le32(Word);
  EXPECT_EQ(Value(H.HStr), Svc().GetPtr(Local(H.HStr)));
  EXPECT_EQ((Bytes{'f', 0, 'r', 0, 0, 0}), ValueBytes(H.HStr, 6));
  EXPECT_EQ(WordBefore, fake_pei::Le32(Word));
  EXPECT_EQ(Db().data() + R.Header.StringPoolOffset + WordBefore, Value(H.HStr));
  EXPECT_TRUE(Pei.PoolGuardsIntact());
}

// A 4-byte HII token read with its own width: the 4 variable bytes from
// VarOffset on go into the default area (and nowhere else), once the
// variable holds them all.
TEST_F(ReadTest, Get32OfAnHiiTokenCopiesItsFourBytes) {
  PcdDbDescription D;
  TokenId H = D.Token({.Name = "H32", .Datum = DATUM_32, .Storage = STORAGE_HII, .Value = Le32(0x33333333),
                       .Hii = {u"Word", kSetupGuid, 3}});
  TokenId After = D.Token({.Name = "A", .Datum = DATUM_32, .Value = Le32(0x44444444)});
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  Pei.InstallVariablePpi();
  Pei.SetVariable(u"Word", kSetupGuid, {0, 1, 2, 0x10, 0x11, 0x12});
  EXPECT_EQ(0x33333333u, Svc().Get32(Local(H))) << "6 < 3 + 4: the default";
  Pei.SetVariable(u"Word", kSetupGuid, {0, 1, 2, 0x10, 0x11, 0x12, 0x13});
  EXPECT_EQ(0x13121110u, Svc().Get32(Local(H))) << "bytes 3 to 6 of the variable";
  EXPECT_EQ(Le32(0x13121110), ValueBytes(H, 4));
  Pei.SetVariable(u"Word", kSetupGuid, {0, 1, 2, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25});
  EXPECT_EQ(0x23222120u, Svc().Get32(Local(H)));
  EXPECT_EQ(0x44444444u, Svc().Get32(Local(After)));
  EXPECT_TRUE(Pei.PoolGuardsIntact());
}

// The vendor GUID of an HII read is entry SpaceIndex of the GUID table, and
// only an entry of the table that lies inside the database is taken: an
// index at SpaceGuidCount, or beyond the entries the database holds, reads
// the default without asking for any variable.
TEST_F(ReadTest, HiiVendorGuidIsAnEntryOfTheTableInsideTheDatabase) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  TokenId H = D.Token({.Name = "H", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(0x2222),
                       .Hii = {u"V", kSetupGuid, 0}});
  D.SpaceToken(D.Token({.Name = "X"}), 0, 1);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  Pei.InstallVariablePpi();
  Pei.SetVariable(u"V", kSetupGuid, {0x34, 0x12});
  Pei.SetVariable(u"V", kSpaceA, {0x78, 0x56});
  ASSERT_EQ(1u, R.Tokens[H].HiiSpaceIndex);
  ASSERT_EQ(2u, R.Header.SpaceGuidCount);
  UINT8* const Base = Db().data();
  const UINT32 Size = UINT32(Db().size());
  UINT8* const Index = Base + R.Tokens[H].ValueOffset + offsetof(PCD_HII_DESCRIPTOR, SpaceIndex);
  struct Case {
    const char* Name;
    UINT16 SpaceIndex;
    UINT16 SpaceGuidCount;
    UINT32 SpaceGuidOffset;  // 0: as built
    UINT16 Expect;
    bool Asked;  // a variable was asked for
  };
  const UINT32 Table = R.Header.SpaceGuidOffset;
  const Case Cases[] = {
      {"its own entry", 1, 2, 0, 0x1234, true},
      {"the first entry", 0, 2, 0, 0x5678, true},
      {"index at the count", 2, 2, 0, 0x2222, false},
      {"index above the count", 0xFFFF, 2, 0, 0x2222, false},
      {"count lowered below the index", 1, 1, 0, 0x2222, false},
      {"table moved so that one entry lies inside", 0, 2, Size - 16, 0x2222, true},
      {"table moved so that only that entry lies inside, index 1", 1, 2, Size - 16, 0x2222, false},
      {"table at the end of the database", 0, 2, Size, 0x2222, false},
      {"table beyond the database", 0, 2, Size + 1, 0x2222, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memcpy(Value(H), "\x22\x22", 2);  // the default again
    std::memcpy(Index, &C.SpaceIndex, 2);
    std::memcpy(Base + offsetof(PCD_DB_HEADER, SpaceGuidCount), &C.SpaceGuidCount, 2);
    const UINT32 Offset = C.SpaceGuidOffset != 0 ? C.SpaceGuidOffset : Table;
    std::memcpy(Base + offsetof(PCD_DB_HEADER, SpaceGuidOffset), &Offset, 4);
    const UINT32 Calls = Pei.GetVariableCalls();
    EXPECT_EQ(C.Expect, Svc().Get16(Local(H)));
    EXPECT_EQ(C.Asked, Pei.GetVariableCalls() != Calls);
  }
}

// An HII variable's name must end inside the database: one whose NUL lies
// past it (or that has no whole UTF-16 unit inside) is taken as an absent
// variable, the default read and no variable asked for, since the variable
// service would read the name up to its NUL beyond the HOB.
TEST_F(ReadTest, HiiVariableNameThatDoesNotEndInsideTheDatabaseIsAbsent) {
  PcdDbDescription D;
  TokenId H = D.Token({.Name = "H", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(0x2222),
                       .Hii = {u"V", kSetupGuid, 0}});
  D.ZeroFillSize = 16;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  Pei.InstallVariablePpi();
  Pei.SetVariable(u"X", kSetupGuid, {0x34, 0x12});
  Pei.SetVariable(u"", kSetupGuid, {0x78, 0x56});
  UINT8* const Base = Db().data();
  const UINT32 Size = UINT32(Db().size());
  const UINT32 Pool = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, StringPoolOffset));
  UINT8* const NameField = Base + R.Tokens[H].ValueOffset + offsetof(PCD_HII_DESCRIPTOR, NameOffset);
  struct Case {
    const char* Name;
    UINT32 At;            // the name's database offset
    Bytes Text;           // written there, up to the database's end
    UINT16 Expect;
    bool Asked;
  };
  const Case Cases[] = {
      {"NUL in the last two bytes", Size - 4, {'X', 0, 0, 0}, 0x1234, true},
      {"empty name in the last two bytes", Size - 2, {0, 0}, 0x5678, true},
      {"unterminated in the last two bytes", Size - 2, {'X', 0}, 0x2222, false},
      {"unterminated from four bytes before the end", Size - 4, {'X', 0, 'Y', 0}, 0x2222, false},
      {"only the last byte inside", Size - 1, {0}, 0x2222, false},
      {"at the database's end", Size, {}, 0x2222, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memcpy(Value(H), "\x22\x22", 2);  // the default again
    if (!C.Text.empty()) std::memcpy(Base + C.At, C.Text.data(), C.Text.size());
    const UINT32 NameOffset = C.At - Pool;
    std::memcpy(NameField, &NameOffset, 4);
    const UINT32 Calls = Pei.GetVariableCalls();
    EXPECT_EQ(C.Expect, Svc().Get16(Local(H)));
    EXPECT_EQ(C.Asked, Pei.GetVariableCalls() != Calls);
  }
}

TEST_F(ReadTest, UnusableVariablesLeaveTheDefaultOrTheLastValueRead) {
  HiiDb H;
  ASSERT_EQ(EFI_SUCCESS, Start(H.D));
  const UINT32 N = Local(H.H16At4);
  EXPECT_EQ(0x1111, Svc().Get16(N)) << "no variable PPI";
  Pei.InstallVariablePpi();
  EXPECT_EQ(0x1111, Svc().Get16(N)) << "no variable";
  Pei.SetVariable(u"Setup", kSetupGuid, {});
  EXPECT_EQ(0x1111, Svc().Get16(N)) << "empty variable answers EFI_SUCCESS: absent";
  Pei.SetVariable(u"Setup", kSetupGuid, {0, 0, 0, 0, 0xAB, 0xCD});
  Pei.Fail(Service::AllocatePool, 1);
  EXPECT_EQ(0x1111, Svc().Get16(N)) << "pool refused";
  EXPECT_EQ(0xCDAB, Svc().Get16(N));
  // Later reads that cannot use the variable return the bytes last read.
  Pei.SetVariable(u"Setup", kSetupGuid, {1, 2});
  EXPECT_EQ(0xCDAB, Svc().Get16(N));
  const UINT32 Calls = Pei.GetVariableCalls();
  Pei.SetVariable(u"Setup", kSetupGuid, {0, 0, 0, 0, 0x01, 0x02});
  EXPECT_EQ(0x0201, Svc().Get16(N));
  EXPECT_EQ(Calls + 2, Pei.GetVariableCalls()) << "two GetVariable calls per read";
}

// A second GetVariable call that fails leaves the pool buffer unfilled, and
// one that reports more bytes than the buffer it was given (the variable
// grew between the calls) would hand out pool bytes beyond it: neither may
// reach the database.
TEST(Read, UnusableSecondGetVariableCopiesNothing) {
  struct Case {
    const char* Name;
    EFI_STATUS Status;  // of the second call
    UINT32 Growth;      // bytes reported beyond the buffer
  };
  const Case Cases[] = {
      {"second call fails", EFI_DEVICE_ERROR, 0},
      {"second call reports one byte more than its buffer", 0, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    HiiDb H;
    const BuildResult R = Build(H.D);
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
    const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
    P.InstallVariablePpi();
    P.SetVariable(u"Setup", kSetupGuid, {0, 0, 0, 0, 0xAB, 0xCD});
    P.SetVariable(u"Long", kSetupGuid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    P.FailSecondGetVariable(C.Status);
    P.GrowVariableOnSecondGetVariable(C.Growth);
    const auto Db = P.FirstHobData(PCD_DB_HOB_GUID);
    const Bytes Before(Db.begin(), Db.end());
    EXPECT_EQ(0x1111, Svc->Get16(R.Local(H.H16At4)));
    EXPECT_EQ(Db.data() + R.Tokens[H.HPtr].DataOffset, Svc->GetPtr(R.Local(H.HPtr)));
    EXPECT_EQ(Before, Bytes(Db.begin(), Db.end()));
    P.FailSecondGetVariable(0);
    P.GrowVariableOnSecondGetVariable(0);
    EXPECT_EQ(0xCDAB, Svc->Get16(R.Local(H.H16At4)));
    EXPECT_TRUE(P.PoolGuardsIntact());
  }
}

// A read of another width never copies more than the token's own area.
TEST_F(ReadTest, HiiReadOfAnotherWidthStaysInsideTheDefaultArea) {
  PcdDbDescription D;
  TokenId B = D.Token({.Name = "B", .Datum = DATUM_8, .Storage = STORAGE_HII, .Value = {0x11},
                       .Hii = {u"V", kSetupGuid, 0}});
  TokenId After = D.Token({.Name = "After", .Datum = DATUM_32, .Value = Le32(0x55555555)});
  TokenId P = D.Token({.Name = "P", .Datum = DATUM_PTR, .Value = {1}, .MaxSize = 32});
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  Pei.InstallVariablePpi();
  Pei.SetVariable(u"V", kSetupGuid, Bytes(40, 0xEE));
  (void)P;
  // Whatever follows the one-byte default area keeps its bytes.
  const UINT32 AreaEnd = R.Tokens[B].DataOffset + 1;
  const Bytes Tail(Db().begin() + AreaEnd, Db().end());
  EXPECT_EQ(0xEEu, Svc().Get32(Local(B)) & 0xFF);
  EXPECT_NE(nullptr, Svc().GetPtr(Local(B)));
  EXPECT_EQ(0xEE, Svc().Get8(Local(B)));
  EXPECT_EQ(Tail, Bytes(Db().begin() + AreaEnd, Db().end()));
  EXPECT_EQ(0x55555555u, Svc().Get32(Local(After)));
}

TEST_F(ReadTest, SizesByKind) {
  PcdDbDescription D;
  TokenId B = D.Token({.Name = "B", .Datum = DATUM_8, .Boolean = true});
  TokenId W = D.Token({.Name = "W", .Datum = DATUM_16});
  TokenId Q = D.Token({.Name = "Q", .Datum = DATUM_64});
  TokenId P = D.Token({.Name = "P", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 10});
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("ab"),
                       .MaxSize = 10});
  TokenId H = D.Token({.Name = "H", .Datum = DATUM_PTR, .Storage = STORAGE_HII, .Value = {1, 2, 3, 4, 5},
                       .MaxSize = 10, .Hii = {u"V", kSetupGuid, 0}});
  TokenId V = D.Token({.Name = "V", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 10, .CurSize = 1});
  D.VpdBase(0x1000);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const std::pair<TokenId, UINTN> Cases[] = {{B, 1}, {W, 2}, {Q, 8}, {P, 3}, {S, 3}, {H, 5}, {V, 10}};
  for (auto [T, Size] : Cases) EXPECT_EQ(Size, Svc().GetSize(Local(T))) << T;
}

// Numbers and pairs that name no token read as 0 or null.
TEST_F(ReadTest, ReadsOfNoTokenGiveZeroAndNull) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  D.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(0xFFFFFFFF)});
  D.SpaceToken(D.Token({.Name = "S", .Datum = DATUM_32, .Value = Le32(0xFFFFFFFF)}), 0, 1);
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  for (UINTN N : {UINTN(0), UINTN(3), UINTN(0x10000), UINTN(0xFFFFFFFF)}) {
    SCOPED_TRACE(N);
    EXPECT_EQ(0, Svc().Get8(N));
    EXPECT_EQ(0, Svc().Get16(N));
    EXPECT_EQ(0u, Svc().Get32(N));
    EXPECT_EQ(0u, Svc().Get64(N));
    EXPECT_EQ(nullptr, Svc().GetPtr(N));
    EXPECT_EQ(0u, Svc().GetSize(N));
  }
  struct Pair {
    const EFI_GUID* Guid;
    UINTN Token;
  };
  for (Pair P : {Pair{nullptr, 1}, Pair{&kUnknownGuid, 1}, Pair{&kSpaceA, 2}, Pair{&kSpaceA, 0}}) {
    EXPECT_EQ(0u, Pi().Get32(P.Guid, P.Token));
    EXPECT_EQ(0u, Pi().Get64(P.Guid, P.Token));
    EXPECT_EQ(0, Pi().Get8(P.Guid, P.Token));
    EXPECT_EQ(0, Pi().Get16(P.Guid, P.Token));
    EXPECT_EQ(nullptr, Pi().GetPtr(P.Guid, P.Token));
    EXPECT_EQ(0u, Pi().GetSize(P.Guid, P.Token));
  }
  EXPECT_EQ(0xFFFFFFFFu, Pi().Get32(&kSpaceA, 1));
}

// The typed reads bound a data-kind value and the descriptor table by the
// database HOB's own length: a value whose last byte is the HOB's last byte
// reads, one byte further reads as 0, for every width; a descriptor table
// whose first entry ends at the HOB's end is read, one byte further or an
// offset whose sum with the entry's end carries past 2^32 gives 0.
TEST_F(ReadTest, DataReadsEndAtTheLastByteOfTheDatabase) {
  PcdDbDescription D;
  TokenId T = D.Token({.Name = "T", .Datum = DATUM_32, .Value = Le32(0x01020304)});
  D.ZeroFillSize = 16;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const std::span<UINT8> Data = Db();
  const UINT32 Size = UINT32(Data.size());
  const UINT32 Table = fake_pei::Le32(Data.data() + offsetof(PCD_DB_HEADER, TokenInfoOffset));
  for (UINT32 I = 0; I < 8; ++I) Data[Size - 8 + I] = UINT8(0xA0 + I);
  auto Place = [&](UINT32 Location) {
    const UINT32 Descriptor = (DATUM_32 << TOKEN_DATUM_SHIFT) | Location;
    std::memcpy(Data.data() + Table + (Local(T) - 1) * 4, &Descriptor, 4);
  };
  Place(Size - 4);
  EXPECT_EQ(0xA7A6A5A4u, Svc().Get32(Local(T)));
  Place(Size - 3);
  EXPECT_EQ(0u, Svc().Get32(Local(T)));
  Place(Size - 1);
  EXPECT_EQ(0xA7, Svc().Get8(Local(T)));
  Place(Size);
  EXPECT_EQ(0, Svc().Get8(Local(T)));
  Place(Size - 2);
  EXPECT_EQ(0xA7A6, Svc().Get16(Local(T)));
  Place(Size - 1);
  EXPECT_EQ(0, Svc().Get16(Local(T)));
  Place(Size - 8);
  EXPECT_EQ(0xA7A6A5A4A3A2A1A0ull, Svc().Get64(Local(T)));
  Place(Size - 7);
  EXPECT_EQ(0u, Svc().Get64(Local(T)));

  // Token 1's descriptor in the last 4 bytes, naming the value at offset 8.
  ASSERT_EQ(1u, Local(T));
  const UINT32 Descriptor = (DATUM_32 << TOKEN_DATUM_SHIFT) | 8;
  std::memcpy(Data.data() + Size - 4, &Descriptor, 4);
  const UINT32 ValueAt8 = fake_pei::Le32(Data.data() + 8);
  for (auto [Offset, Expected] : {std::pair{Size - 4, ValueAt8}, std::pair{Size - 3, 0u},
                                  std::pair{0xFFFFFFFCu, 0u}, std::pair{0xFFFFFFE8u, 0u}}) {
    SCOPED_TRACE(Offset);
    std::memcpy(Data.data() + offsetof(PCD_DB_HEADER, TokenInfoOffset), &Offset, 4);
    EXPECT_EQ(Expected, Svc().Get32(1));
    EXPECT_EQ(Expected & 0xFF, Svc().Get8(1));
  }
}

// A string token's offset word and its item are bounded by the database's
// end: a word in the last 4 bytes is read, one byte further gives null; an
// item whose first byte is the database's last is handed out, one that
// starts at the end (no byte inside) gives null. The reads by space bound a data-kind value as the local reads do.
TEST_F(ReadTest, StringAndSpaceReadsEndAtTheLastByteOfTheDatabase) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("ab"), .MaxSize = 4});
  TokenId X = D.Token({.Name = "X", .Datum = DATUM_32, .Value = Le32(7)});
  D.SpaceToken(X, 0, 0x20);
  D.ZeroFillSize = 16;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  const std::span<UINT8> Data = Db();
  UINT8* Base = Data.data();
  const UINT32 Size = UINT32(Data.size());
  const UINT32 Table = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, TokenInfoOffset));
  const UINT32 Pool = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, StringPoolOffset));
  auto Place = [&](TokenId T, UINT32 Descriptor) { std::memcpy(Base + Table + (Local(T) - 1) * 4, &Descriptor, 4); };
  auto Word = [&](UINT32 At, UINT32 V) { std::memcpy(Base + At, &V, 4); };
  const UINT32 StringKind = STORAGE_STRING | (DATUM_PTR << TOKEN_DATUM_SHIFT);

  Place(S, StringKind | (Size - 4));
  Word(Size - 4, 0);
  EXPECT_EQ(Base + Pool, Svc().GetPtr(Local(S)));
  Place(S, StringKind | (Size - 3));
  EXPECT_EQ(nullptr, Svc().GetPtr(Local(S)));
  Place(S, StringKind | (Size - 8));
  Word(Size - 8, Size - Pool - 1);
  EXPECT_EQ(Base + Size - 1, Svc().GetPtr(Local(S)));
  Word(Size - 8, Size - Pool);
  EXPECT_EQ(nullptr, Svc().GetPtr(Local(S)));

  Word(Size - 4, 0x0A0B0C0D);
  Place(X, (DATUM_32 << TOKEN_DATUM_SHIFT) | (Size - 4));
  EXPECT_EQ(0x0A0B0C0Du, Pi().Get32(&kSpaceA, 0x20));
  EXPECT_EQ(0x0D, Pi().Get8(&kSpaceA, 0x20));
  Place(X, (DATUM_32 << TOKEN_DATUM_SHIFT) | (Size - 3));
  EXPECT_EQ(0u, Pi().Get32(&kSpaceA, 0x20));
  EXPECT_EQ(0x0C, Pi().Get8(&kSpaceA, 0x20));
  Place(X, (DATUM_32 << TOKEN_DATUM_SHIFT) | Size);
  EXPECT_EQ(0, Pi().Get8(&kSpaceA, 0x20));
}

// A pointer read hands out the address of a value only when the value's
// first byte lies inside the database, the bound a one-byte SetPtr has: a
// value that starts at the database's end reads as null, for the data kind
// (by number and by space), the string kind and an HII default.
TEST_F(ReadTest, PointerReadsGiveNullForAValueThatStartsAtTheDatabasesEnd) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  TokenId P = D.Token({.Name = "P", .Datum = DATUM_PTR, .Value = {1, 2}, .MaxSize = 4});
  D.SpaceToken(P, 0, 0x30);
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("ab"), .MaxSize = 4});
  TokenId H = D.Token({.Name = "H", .Datum = DATUM_PTR, .Storage = STORAGE_HII, .Value = {7, 7}, .MaxSize = 2,
                       .Hii = {u"V", kSetupGuid, 0}});
  D.ZeroFillSize = 16;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  UINT8* const Base = Db().data();
  const UINT32 Size = UINT32(Db().size());
  const UINT32 Table = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, TokenInfoOffset));
  const UINT32 Pool = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, StringPoolOffset));
  const UINT32 PtrKind = DATUM_PTR << TOKEN_DATUM_SHIFT;
  for (UINT32 At : {Size - 1, Size}) {
    SCOPED_TRACE(At);
    UINT8* const Expect = At < Size ? Base + At : nullptr;
    const UINT32 Data = PtrKind | At;
    std::memcpy(Base + Table + (Local(P) - 1) * 4, &Data, 4);
    EXPECT_EQ(Expect, Svc().GetPtr(Local(P))) << "data kind";
    EXPECT_EQ(Expect, Pi().GetPtr(&kSpaceA, 0x30)) << "data kind, by space";
    UINTN One = 1;
    UINT8 Byte = 0x5A;
    EXPECT_EQ(At < Size ? EFI_SUCCESS : EFI_INVALID_PARAMETER, Svc().SetPtr(Local(P), &One, &Byte))
        << "the write's bound is the same";
    const UINT32 InPool = At - Pool;
    std::memcpy(Base + R.Tokens[S].ValueOffset, &InPool, 4);
    EXPECT_EQ(Expect, Svc().GetPtr(Local(S))) << "string kind";
    std::memcpy(Base + R.Tokens[H].ValueOffset + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset), &At, 4);
    EXPECT_EQ(Expect, Svc().GetPtr(Local(H))) << "HII default";
  }
}

// The typed reads of string-kind and VPD-kind tokens bound the offset word
// at the value location, and a string item, by the database's last byte:
// a word or an item whose last byte is the database's last byte is read,
// one byte further reads as 0, for every width that reaches it.
TEST_F(ReadTest, TypedReadsOfOffsetKindsEndAtTheLastByteOfTheDatabase) {
  alignas(8) static UINT8 Vpd[16];
  for (int I = 0; I < 16; ++I) Vpd[I] = UINT8(0x30 + I);
  PcdDbDescription D;
  TokenId S = D.Token({.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("ab"), .MaxSize = 4});
  TokenId V = D.Token({.Name = "V", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 0});
  D.VpdBase(UINTN(Vpd));
  D.ZeroFillSize = 24;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  UINT8* const Base = Db().data();
  const UINT32 Size = UINT32(Db().size());
  const UINT32 Table = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, TokenInfoOffset));
  const UINT32 Pool = fake_pei::Le32(Base + offsetof(PCD_DB_HEADER, StringPoolOffset));
  const UINT32 StringKind = STORAGE_STRING | (DATUM_PTR << TOKEN_DATUM_SHIFT);
  const UINT32 VpdKind = STORAGE_VPD | (DATUM_8 << TOKEN_DATUM_SHIFT);
  struct Case {
    const char* Name;
    TokenId T;
    UINT32 WordAt;  // the value location, from the database's end
    UINT32 Offset;  // the word: a pool offset (as a database offset from the end) or a VPD offset
    UINT64 Get8, Get16, Get64;
  };
  // Item bytes 0x71, 0x72, ... from ItemAt on, up to the database's end or the word.
  const Case Cases[] = {
      {"string word ends the database", S, 4, 24, 0x71, 0x7271, 0x7877767574737271ull},
      {"string word one byte beyond", S, 3, 24, 0, 0, 0},
      {"string item of one byte at the end", S, 24, 1, 0x71, 0, 0},
      {"string item of two bytes at the end", S, 24, 2, 0x71, 0x7271, 0},
      {"string item of eight bytes at the end", S, 24, 8, 0x71, 0x7271, 0x7877767574737271ull},
      {"string item at the end of the database", S, 24, 0, 0, 0, 0},
      {"VPD word ends the database", V, 4, 2, 0x32, 0x3332, 0x3938373635343332ull},
      {"VPD word one byte beyond", V, 3, 2, 0, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memset(Base + Size - 24, 0, 24);
    const bool String = C.T == S;
    if (String) {
      const UINT32 ItemAt = Size - C.Offset;
      for (UINT32 At = ItemAt, K = 0; At < Size && K < 8; ++At, ++K) Base[At] = UINT8(0x71 + K);
    }
    const UINT32 W = String ? Size - C.Offset - Pool : C.Offset;
    if (C.WordAt >= 4) std::memcpy(Base + Size - C.WordAt, &W, 4);
    const UINT32 Descriptor = (String ? StringKind : VpdKind) | (Size - C.WordAt);
    std::memcpy(Base + Table + (Local(C.T) - 1) * 4, &Descriptor, 4);
    EXPECT_EQ(C.Get8, Svc().Get8(Local(C.T)));
    EXPECT_EQ(C.Get16, Svc().Get16(Local(C.T)));
    EXPECT_EQ(C.Get64, Svc().Get64(Local(C.T)));
  }
}

// Storage-bit combinations that name no kind, and VPD tokens whose base
// cannot be had, resolve to nothing.
TEST_F(ReadTest, UnknownStorageAndUnusableVpdBaseReadAsNothing) {
  PcdDbDescription D;
  std::vector<TokenId> Odd;
  for (int I = 0; I < 3; ++I) Odd.push_back(D.Token({.Name = "Odd", .Datum = DATUM_32, .Value = Le32(0x12345678)}));
  TokenId V = D.Token({.Name = "V", .Datum = DATUM_32, .Storage = STORAGE_VPD, .VpdOffset = 4});
  R = Build(D);  // for the value offsets
  const UINT32 Storages[] = {0x50000000u, 0xC0000000u, 0xD0000000u};
  for (size_t I = 0; I < Odd.size(); ++I)
    D.Tokens[Odd[I]].RawDescriptor = Storages[I] | (DATUM_32 << TOKEN_DATUM_SHIFT) | R.Tokens[Odd[I]].ValueOffset;
  ASSERT_EQ(EFI_SUCCESS, Start(D));
  for (TokenId T : Odd) {
    EXPECT_EQ(nullptr, Svc().GetPtr(Local(T)));
    EXPECT_EQ(0u, Svc().Get32(Local(T)));
  }
  EXPECT_EQ(0u, Svc().Get32(Local(V))) << "no base token";
  EXPECT_EQ(nullptr, Svc().GetPtr(Local(V)));
}

// The reads of every width load the value of a string-kind or VPD-kind
// token, and of a token whose storage bits name no kind, at the address the
// pointer read resolves: that many bytes of it, little-endian, by number and
// by (space, space token); an address that cannot be resolved reads as 0.
TEST_F(ReadTest, EveryWidthLoadsAtTheResolvedAddressOfEachKind) {
  alignas(8) static UINT8 Vpd[32];
  for (int I = 0; I < 32; ++I) Vpd[I] = UINT8(0xC0 + I);
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  D.VpdBase(UINTN(Vpd));
  struct Case {
    const char* Name;
    TokenSpec Spec;
    UINT32 Storage = 0;  // storage bits written over the descriptor when not 0
    TokenId Plain = 0, InSpace = 0;
  };
  const Bytes Text = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0};
  std::vector<Case> Cases = {
      {"string", {.Name = "S", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = Text}},
      {"VPD pointer", {.Name = "VP", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 8, .VpdOffset = 3}},
      {"VPD 64", {.Name = "V64", .Datum = DATUM_64, .Storage = STORAGE_VPD, .VpdOffset = 11}},
      {"no kind", {.Name = "N", .Datum = DATUM_64, .Value = Le64(0x1122334455667788ull)}, 0x50000000u},
  };
  UINT32 Number = 0x200;
  for (Case& C : Cases) {
    C.Plain = D.Token(C.Spec);
    D.SpaceToken(C.InSpace = D.Token(C.Spec), 0, Number++);
  }
  if (Cases.back().Storage != 0) {
    R = Build(D);  // for the value offsets
    for (TokenId T : {Cases.back().Plain, Cases.back().InSpace})
      D.Tokens[T].RawDescriptor = Cases.back().Storage | (DATUM_64 << TOKEN_DATUM_SHIFT) | R.Tokens[T].ValueOffset;
  }
  ASSERT_EQ(EFI_SUCCESS, Start(D));

  auto Le = [](const UINT8* P, int Width) {
    UINT64 V = 0;
    for (int I = Width - 1; I >= 0; --I) V = V << 8 | P[I];
    return V;
  };
  Number = 0x200;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const UINT32 N = Local(C.Plain);
    const UINT32 S = Number++;
    const UINT8* At = static_cast<const UINT8*>(Svc().GetPtr(N));
    const UINT8* AtInSpace = static_cast<const UINT8*>(Pi().GetPtr(&kSpaceA, S));
    EXPECT_EQ(C.Storage != 0, At == nullptr);
    EXPECT_EQ(C.Storage != 0, AtInSpace == nullptr);
    if (C.Spec.Storage == STORAGE_VPD) {
      EXPECT_EQ(Vpd + C.Spec.VpdOffset, At);
      EXPECT_EQ(At, AtInSpace);
    }
    auto Expect = [&](const UINT8* P, int Width) { return P != nullptr ? Le(P, Width) : 0; };
    EXPECT_EQ(Expect(At, 1), Svc().Get8(N));
    EXPECT_EQ(Expect(At, 2), Svc().Get16(N));
    EXPECT_EQ(Expect(At, 4), Svc().Get32(N));
    EXPECT_EQ(Expect(At, 8), Svc().Get64(N));
    EXPECT_EQ(Expect(AtInSpace, 1), Pi().Get8(&kSpaceA, S));
    EXPECT_EQ(Expect(AtInSpace, 2), Pi().Get16(&kSpaceA, S));
    EXPECT_EQ(Expect(AtInSpace, 4), Pi().Get32(&kSpaceA, S));
    EXPECT_EQ(Expect(AtInSpace, 8), Pi().Get64(&kSpaceA, S));
  }
  // The string's bytes themselves, so the rows above compare with the pool.
  EXPECT_EQ(0x8887868584838281ull, Svc().Get64(Local(Cases[0].Plain)));
  EXPECT_EQ(0xC4C3u, Svc().Get16(Local(Cases[1].Plain)));
}

TEST(Read, VpdBaseTokenThatIsItselfVpdIsRefusedWithoutRecursion) {
  PcdDbDescription D;
  TokenId V = D.Token({.Name = "V", .Datum = DATUM_32, .Storage = STORAGE_VPD, .VpdOffset = 4});
  TokenId B = D.VpdBase(0x1000);
  D.Tokens[B].Storage = STORAGE_VPD;
  D.Tokens[B].Value = {};
  fake_pei::FakePei P;
  const BuildResult R = Build(D);
  ASSERT_EQ(EFI_SUCCESS, StartIn(P, R.Image));
  const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
  EXPECT_EQ(nullptr, Svc->GetPtr(R.Local(V)));
  EXPECT_EQ(0u, Svc->Get32(R.Local(V)));
  EXPECT_EQ(0u, Svc->Get64(R.Local(B)));
}

}  // namespace
}  // namespace pcd_test
