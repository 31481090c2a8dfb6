// Token information queries: type, size, composed names, refusals.
#include "pcd_service_pei/pcd_service.h"
#include "pcd_test.h"

namespace pcd_test {
namespace {

using fake_pei::Service;

// 10 tokens, the last 4 in spaces: by number 1-6 only.
class InfoTest : public PcdTest {
 protected:
  // Creation order matters here: the tests also use plain numbers, so 1 to 6 must stay the tokens
  // without a space entry, 7 the first space token and 11 the first number past the table.
  TokenId Bool, Byte, Ptr, VpdPtr, Word, Quad, InA1, InA2, InB, Empty;
  void SetUp() override {
    PcdDbDescription D;
    D.Space("Gfx", kSpaceA);
    D.Space("", kSpaceB);
    D.Space("Unused", kSpaceC);
    Bool = D.Token({.Name = "Flag", .SpaceName = "Board", .Datum = DATUM_8, .Boolean = true});
    Byte = D.Token({.Name = "Byte", .SpaceName = "Board", .Datum = DATUM_8});
    // The value has 3 bytes and MaxSize is 9, so the size of 3 expected later can only be the
    // current one.
    Ptr = D.Token({.Name = "Ptr", .SpaceName = "Board", .Datum = DATUM_PTR, .Value = {1, 2, 3}, .MaxSize = 9});
    // CurSize 1 and MaxSize 7 differ on purpose: for this storage the tests expect 7, the maximum,
    // to be reported.
    VpdPtr = D.Token({.Name = "Vpd", .SpaceName = "Board", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 7,
                      .CurSize = 1});
    Word = D.Token({.Name = "Word", .SpaceName = "Board", .Datum = DATUM_16});
    Quad = D.Token({.Name = "Quad", .SpaceName = "Board", .Datum = DATUM_64});
    InA1 = D.Token({.Name = "Width", .Datum = DATUM_32});
    InA2 = D.Token({.Name = "Depth", .Datum = DATUM_16});
    InB = D.Token({.Name = "Nameless", .Datum = DATUM_8});
    Empty = D.Token({.Name = "Last", .Datum = DATUM_32});
    // The second argument is the index of the space in declaration order: 0 is kSpaceA, 1 is the
    // empty-named kSpaceB. kSpaceC gets no entry, which the refusal cases rely on.
    D.SpaceToken(InA1, 0, 0x51);
    D.SpaceToken(InA2, 0, 0x52);
    D.SpaceToken(InB, 1, 0x61);
    D.SpaceToken(Empty, 0, 0x53);
    ASSERT_EQ(EFI_SUCCESS, Start(D));
  }
  // Each field gets its own marker, so that a partly written answer can be told from an untouched
  // one. The name is a made-up address: it may be compared but never read through.
  static EFI_PCD_INFO Sentinel() { return {0xEEEEEEEE, 0xDDDDDDDD, reinterpret_cast<CHAR8*>(UINTN(0xCCCCCCCC))}; }
  static bool IsSentinel(const EFI_PCD_INFO& I) {
    return I.PcdType == 0xEEEEEEEE && I.PcdSize == 0xDDDDDDDD && UINTN(I.PcdName) == 0xCCCCCCCC;
  }
};

TEST_F(InfoTest, TypeSizeAndNameOfEachToken) {
  struct Case {
    TokenId T;
    EFI_PCD_TYPE Type;
    UINTN Size;
    const char* Name;
  };
  const Case Cases[] = {
      {Bool, EFI_PCD_TYPE_BOOL, 1, "Board.Flag"}, {Byte, EFI_PCD_TYPE_8, 1, "Board.Byte"},
      {Ptr, EFI_PCD_TYPE_PTR, 3, "Board.Ptr"},    {VpdPtr, EFI_PCD_TYPE_PTR, 7, "Board.Vpd"},
      {Word, EFI_PCD_TYPE_16, 2, "Board.Word"},   {Quad, EFI_PCD_TYPE_64, 8, "Board.Quad"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both answers start from markers, so a field that a query failed to write cannot pass by
    // holding an earlier result.
    EFI_PCD_INFO I = Sentinel(), J = Sentinel();
    ASSERT_EQ(EFI_SUCCESS, Info().GetInfo(Local(C.T), &I));
    EXPECT_EQ(C.Type, I.PcdType);
    EXPECT_EQ(C.Size, I.PcdSize);
    ASSERT_NE(nullptr, I.PcdName);
    EXPECT_STREQ(C.Name, I.PcdName);
    // A null GUID asks by number: the same answer, in a new buffer.
    ASSERT_EQ(EFI_SUCCESS, Info().GetInfoInSpace(nullptr, Local(C.T), &J));
    EXPECT_EQ(I.PcdType, J.PcdType);
    EXPECT_EQ(I.PcdSize, J.PcdSize);
    EXPECT_STREQ(I.PcdName, J.PcdName);
    // The texts match but the pointers must differ: each query composes its name in a buffer of
    // its own, and a second one must not overwrite the first.
    EXPECT_NE(I.PcdName, J.PcdName);
  }
  // Checked after the loop, so it covers all twelve composed names, two for each of the six
  // tokens.
  EXPECT_TRUE(Pei.PoolGuardsIntact());
}

TEST_F(InfoTest, ComposedNameFillsItsBufferExactly) {
  // Pool use is taken as the difference around a single query, because starting the service may
  // already have used some.
  const UINT32 Before = Pei.PoolBytes();
  EFI_PCD_INFO I = Sentinel();
  ASSERT_EQ(EFI_SUCCESS, PiInfo().GetInfo(&kSpaceA, 0x51, &I));
  EXPECT_STREQ("Gfx.Width", I.PcdName);
  EXPECT_EQ(10u, Pei.PoolBytes() - Before) << "3 + 1 + 5 + NUL";
  EXPECT_EQ(EFI_PCD_TYPE_32, I.PcdType);
  EXPECT_EQ(4u, I.PcdSize);
  ASSERT_EQ(EFI_SUCCESS, Info().GetInfoInSpace(&kSpaceB, 0x61, &I));
  // The separator is written even when the space name is empty, unlike the answer for token 0,
  // which is the bare space name.
  EXPECT_STREQ(".Nameless", I.PcdName) << "an empty space name";
  EXPECT_TRUE(Pei.PoolGuardsIntact());
}

// Token 0 names no token. Without a GUID the answer is a success with nothing in it; with a GUID
// it carries the name of that space and still a zero type and size.
TEST_F(InfoTest, TokenZeroGivesTheSpaceNameOrNothing) {
  EFI_PCD_INFO I = Sentinel();
  ASSERT_EQ(EFI_SUCCESS, Info().GetInfo(0, &I));
  EXPECT_EQ(0u, I.PcdType);
  EXPECT_EQ(0u, I.PcdSize);
  EXPECT_EQ(nullptr, I.PcdName);
  // The previous query left zeros behind; without this reset, the zero type and size expected next
  // would also hold if nothing were written.
  I = Sentinel();
  const UINT32 Before = Pei.PoolBytes();
  ASSERT_EQ(EFI_SUCCESS, PiInfo().GetInfo(&kSpaceA, 0, &I));
  EXPECT_EQ(0u, I.PcdType);
  EXPECT_EQ(0u, I.PcdSize);
  EXPECT_STREQ("Gfx", I.PcdName);
  // Three letters of "Gfx" and the terminator, with no separator allocated.
  EXPECT_EQ(4u, Pei.PoolBytes() - Before);
  // An empty space name is the terminator alone: no '.' is left in front of it.
  I = Sentinel();
  const UINT32 BeforeEmpty = Pei.PoolBytes();
  ASSERT_EQ(EFI_SUCCESS, PiInfo().GetInfo(&kSpaceB, 0, &I));
  ASSERT_NE(nullptr, I.PcdName);
  EXPECT_EQ('\0', I.PcdName[0]);
  EXPECT_EQ(1u, Pei.PoolBytes() - BeforeEmpty);
  EXPECT_TRUE(Pei.PoolGuardsIntact());
}

TEST_F(InfoTest, RefusalsLeaveTheInfoUntouched) {
  struct Case {
    const char* Name;
    const EFI_GUID* Guid;
    UINTN Token;
  };
  // The numbers sit on the borders: 7 is the first space token, 11 is one past the ten tokens.
  // 0x61 does exist, but in space B, so a lookup that ignored the space would wrongly find it.
  // kSpaceC has a name in the table, yet token 0 is refused because no entry belongs to it.
  const Case Cases[] = {
      {"local number of a space token", nullptr, 7},  // exists, but answered only through its pair
      {"beyond TokenCount", nullptr, 11},
      {"huge", nullptr, 0xFFFFFFFF},
      {"GUID not in the table", &kSetupGuid, 0x51},
      {"space without entries", &kSpaceC, 0x51},
      {"space without entries, token 0", &kSpaceC, 0},
      {"no such space token", &kSpaceA, 0x61},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_PCD_INFO I = Sentinel();
    // This call takes a null GUID for a query by number, so one loop serves both kinds of refusal.
    EXPECT_EQ(EFI_NOT_FOUND, Info().GetInfoInSpace(C.Guid, C.Token, &I));
    EXPECT_TRUE(IsSentinel(I));
  }
  EFI_PCD_INFO I = Sentinel();
  // The counterpart of the refused 7: it shows that the border lies exactly between 6 and 7.
  EXPECT_EQ(EFI_SUCCESS, Info().GetInfo(6, &I)) << "the last token by number";
  // Token 1 and the pair below are both valid, so the null result pointer alone causes the error.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Info().GetInfo(1, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, PiInfo().GetInfo(&kSpaceA, 0x51, nullptr));
}

// A map entry naming a local token beyond TokenCount answers nothing, whether
// it is asked for by its space token or names its space as the first entry.
TEST_F(InfoTest, EntryBeyondTheTokenTableIsNotFound) {
  UINT8* First = Db().data() + R.Header.ExMapOffset;  // space A's first entry, space token 0x51
  // Confirms that the offset really leads to the 0x51 entry before its bytes are overwritten in
  // the running database.
  ASSERT_EQ(0x51u, ReadLe32(First));
  // The 16-bit local token number follows the 32-bit space token, hence offset 4. With ten tokens,
  // 11 is the smallest number that is out of range.
  WriteLe16(First + 4, 11);
  for (UINTN Token : {UINTN(0), UINTN(0x51)}) {
    SCOPED_TRACE(Token);
    EFI_PCD_INFO I = Sentinel();
    EXPECT_EQ(EFI_NOT_FOUND, PiInfo().GetInfo(&kSpaceA, Token, &I));
    EXPECT_TRUE(IsSentinel(I));
  }
  EFI_PCD_INFO I = Sentinel();
  ASSERT_EQ(EFI_SUCCESS, PiInfo().GetInfo(&kSpaceA, 0x52, &I)) << "the space's other entries still answer";
  EXPECT_STREQ("Gfx.Depth", I.PcdName);
}

TEST_F(InfoTest, NameThatCannotBeAllocatedIsNull) {
  EFI_PCD_INFO I = Sentinel();
  // Arms a failure for one allocation only, so it has to be armed again before the second query. A
  // missing name does not fail the query: type and status are still delivered.
  Pei.Fail(Service::AllocatePool, 1);
  ASSERT_EQ(EFI_SUCCESS, Info().GetInfo(Local(Word), &I));
  EXPECT_EQ(nullptr, I.PcdName);
  EXPECT_EQ(EFI_PCD_TYPE_16, I.PcdType);
  Pei.Fail(Service::AllocatePool, 1);
  ASSERT_EQ(EFI_SUCCESS, PiInfo().GetInfo(&kSpaceA, 0, &I));
  EXPECT_EQ(nullptr, I.PcdName);
}

// The byte right behind the database is the first byte of the HOB that
// follows it (the notification table's type). Made 0, so that a name scan
// that read one byte past the database would find a terminator there and
// hand out a name the database does not hold. The queries below walk the
// list only as far as the database.
void ZeroTheByteBehindTheDatabase(fake_pei::FakePei& P) {
  UINT8* Behind = P.FirstHobData(PCD_DB_HOB_GUID).data() + P.FirstHobData(PCD_DB_HOB_GUID).size();
  ASSERT_EQ(Behind, P.HobsNamed(PCD_NOTIFY_TABLE_HOB_GUID).at(0));
  ASSERT_NE(0, Behind[0]);
  Behind[0] = 0;
}

// Names the database cannot give come back null, with the query answered
// and no pool taken for them.
TEST(Info, NamesThatCannotBeHadAreNull) {
  struct Case {
    const char* Name;
    bool Names;
    bool CutLastNul;  // DbLength ends just before the last name's NUL
    // Names of local token 1, of space token 5 and of space A (token 0).
    const char* Local1;
    const char* Space5;
    const char* SpaceA;
  };
  const Case Cases[] = {
      {"database without names", false, false, nullptr, nullptr, nullptr},
      {"last name of the pool runs to the database's end unterminated", true, true, "Sp.T", nullptr, "A"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription D;
    D.Names = C.Names;
    D.Space("A", kSpaceA);
    D.Token({.Name = "T", .SpaceName = "Sp", .Datum = DATUM_16});
    D.SpaceToken(D.Token({.Name = "S"}), 0, 5);
    if (C.CutLastNul) {
      const BuildResult Plain = Build(D);
      ASSERT_EQ(0u, Plain.ZeroFillSize);
      ASSERT_EQ(0, Plain.Image[Plain.DbLength - 1]);
      ASSERT_EQ('S', Plain.Image[Plain.DbLength - 2]) << "the last pool item: the space token's own name";
      D.Header.DbLength = Plain.DbLength - 1;
    }
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
    ZeroTheByteBehindTheDatabase(P);
    const auto& Info = *PpiIn<PCD_INFO_SERVICE_PPI>(P, PCD_INFO_SERVICE_PPI_GUID);
    const UINT32 Before = P.PoolBytes();
    UINT32 Taken = 0;
    auto ExpectName = [&](const char* Want, const EFI_PCD_INFO& I) {
      if (Want == nullptr) {
        EXPECT_EQ(nullptr, I.PcdName);
        return;
      }
      ASSERT_NE(nullptr, I.PcdName);
      EXPECT_STREQ(Want, I.PcdName);
      Taken += UINT32(std::strlen(Want) + 1);
    };
    EFI_PCD_INFO I{};
    ASSERT_EQ(EFI_SUCCESS, Info.GetInfo(1, &I));
    ExpectName(C.Local1, I);
    EXPECT_EQ(2u, I.PcdSize);
    ASSERT_EQ(EFI_SUCCESS, Info.GetInfoInSpace(&kSpaceA, 5, &I));
    ExpectName(C.Space5, I);
    EXPECT_EQ(4u, I.PcdSize);
    ASSERT_EQ(EFI_SUCCESS, Info.GetInfoInSpace(&kSpaceA, 0, &I));
    ExpectName(C.SpaceA, I);
    EXPECT_EQ(Before + Taken, P.PoolBytes());
    EXPECT_TRUE(P.PoolGuardsIntact());
  }
}

// The name scan's two ends: a name whose terminator is the database's last
// byte is whole; a name that starts at the database's end (no byte of it
// inside) is null, and so is one whose only byte is the last, unterminated.
TEST(Info, NameScanEndsAtTheDatabasesLastByte) {
  PcdDbDescription D;
  D.Space("A", kSpaceA);
  D.Token({.Name = "T", .SpaceName = "Sp", .Datum = DATUM_16});
  D.SpaceToken(D.Token({.Name = "S"}), 0, 5);
  const BuildResult Plain = Build(D);
  ASSERT_EQ(0u, Plain.ZeroFillSize);
  ASSERT_EQ(0, Plain.Image[Plain.DbLength - 1]);
  ASSERT_EQ('S', Plain.Image[Plain.DbLength - 2]) << "the last pool item: the space token's own name";
  struct Case {
    const char* Name;
    UINT32 Cut;         // bytes taken off DbLength
    const char* Space5;  // name of space token 5
  };
  const Case Cases[] = {
      {"terminator is the last byte", 0, "A.S"},
      {"only the name's first byte inside, unterminated", 1, nullptr},
      {"name starts at the database's end", 2, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdDbDescription Cut = D;
    Cut.Header.DbLength = Plain.DbLength - C.Cut;
    fake_pei::FakePei P;
    ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(Cut).Image));
    ZeroTheByteBehindTheDatabase(P);
    const auto& Info = *PpiIn<PCD_INFO_SERVICE_PPI>(P, PCD_INFO_SERVICE_PPI_GUID);
    EFI_PCD_INFO I{};
    ASSERT_EQ(EFI_SUCCESS, Info.GetInfoInSpace(&kSpaceA, 5, &I));
    EXPECT_EQ(4u, I.PcdSize);
    if (C.Space5 == nullptr) {
      EXPECT_EQ(nullptr, I.PcdName);
    } else {
      ASSERT_NE(nullptr, I.PcdName);
      EXPECT_STREQ(C.Space5, I.PcdName);
    }
    ASSERT_EQ(EFI_SUCCESS, Info.GetInfo(1, &I));
    ASSERT_NE(nullptr, I.PcdName);
    EXPECT_STREQ("Sp.T", I.PcdName);
    EXPECT_TRUE(P.PoolGuardsIntact());
  }
}

TEST(Info, DescriptorToPcdTypeByDatumBits) {
  // Bits 24 to 27 hold the kind and bit 20 the boolean flag. The flag matters only beside kind 1:
  // 0x01100000 is BOOL, but 0x02100000 stays 16-bit. Kind 0 is a pointer, and mixed kinds such as
  // 3 fall back to 8-bit. The 0xD0EFFFFF entry sets many bits outside these two fields to show
  // that they are ignored.
  const std::pair<UINT32, EFI_PCD_TYPE> Cases[] = {
      {0x00000000, EFI_PCD_TYPE_PTR},  {0x00100000, EFI_PCD_TYPE_PTR},   {0x01000000, EFI_PCD_TYPE_8},
      {0x01100000, EFI_PCD_TYPE_BOOL}, {0x02100000, EFI_PCD_TYPE_16},    {0x04000000, EFI_PCD_TYPE_32},
      {0x08000000, EFI_PCD_TYPE_64},   {0x03000000, EFI_PCD_TYPE_8},     {0x0F000000, EFI_PCD_TYPE_8},
      {0xD0EFFFFF | 0x04000000, EFI_PCD_TYPE_32},
      // Every kind that names no type, and the boolean flag beside every other kind.
      {0x05000000, EFI_PCD_TYPE_8},    {0x06000000, EFI_PCD_TYPE_8},     {0x07000000, EFI_PCD_TYPE_8},
      {0x09000000, EFI_PCD_TYPE_8},    {0x0C100000, EFI_PCD_TYPE_8},     {0x04100000, EFI_PCD_TYPE_32},
      {0x08100000, EFI_PCD_TYPE_64},   {0x0F100000, EFI_PCD_TYPE_8},     {0x03100000, EFI_PCD_TYPE_8},
  };
  for (auto [Descriptor, Type] : Cases) EXPECT_EQ(Type, DescriptorToPcdType(Descriptor)) << std::hex << Descriptor;
}

// GetSku answers in a UINTN: ActiveSku's low 32 bits on IA-32, all of it on X64.
TEST(Info, GetSkuReportsActiveSkuAtTheInterfacesWidth) {
  PcdDbDescription D;
  D.Header.ActiveSku = 0x0000000500000007ull;
  fake_pei::FakePei P;
  ASSERT_EQ(EFI_SUCCESS, StartIn(P, Build(D).Image));
  EXPECT_EQ(sizeof(UINTN) == 4 ? UINTN(7) : UINTN(0x0000000500000007ull),
            PpiIn<EFI_GET_PCD_INFO_PPI>(P, EFI_GET_PCD_INFO_PPI_GUID)->GetSku());
}

}  // namespace
}  // namespace pcd_test
