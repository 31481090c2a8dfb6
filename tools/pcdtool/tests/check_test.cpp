// CheckImage: silent on what the builder makes, one exact line per broken rule.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <tuple>

#include "check_fixture.h"
#include "pei_support/unaligned.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

namespace {

using namespace check_fixture;
using pcd_image::CheckImage;
using pcd_image::FormatProblem;

// Puts one formatted problem on a line of its own. A list without problems gives the empty string,
// so the tests compare the result with "" and a mismatch prints the complete findings instead of a
// bare count.
std::string Lines(const std::vector<pcd_image::Problem>& Ps) {
  std::string S;
  for (const auto& P : Ps) S += FormatProblem(P) + "\n";
  return S;
}

// Counts errors and leaves warnings out, adding the comparison as 0 or 1. The broken cases need
// this split: some replace the SKU list with {9}, which leaves the fixture's own record for SKU 3
// unlisted, and an unlisted record is worth a warning but not an error.
size_t Errors(const std::vector<pcd_image::Problem>& Ps) {
  size_t N = 0;
  for (const auto& P : Ps) N += P.Kind == pcd_image::Severity::Error;
  return N;
}

// Builds a SKU record that writes V over the four image bytes at Offset.
RawDeltaRecord Rewrite32(UINT64 SkuId, UINT32 Offset, UINT32 V) {
  // A delta entry packs the database offset into its low 24 bits and the new byte into its top 8,
  // so one 32-bit write takes four entries.
  RawDeltaRecord R{.SkuId = SkuId};
  // Goes from the low byte up, to match the little-endian image. Offset 0x100 with V 0x11223344
  // gives 0x44000100, 0x33000101, 0x22000102 and 0x11000103. Offset + 3 must stay below 0x1000000,
  // or its high bits would be ORed into the byte value. The shift binds tighter than the mask, so
  // V is shifted first and then cut to 8 bits.
  for (UINT32 I = 0; I < 4; ++I) R.Entries.push_back((Offset + I) | (V >> (8 * I) & 0xFF) << 24);
  return R;
}

// Guards against false alarms. Each case changes the sound description through its callback, and
// the resulting image must give no line at all, so a mere warning fails the test too.
TEST(ImageCheck, SilentOnBuilderImages) {
  const std::pair<const char*, std::function<void(Sound&)>> Cases[] = {
      {"sound fixture", [](Sound&) {}},
      {"no names", [](Sound& S) { S.Db.Names = false; }},
      {"values in the zero tail",
       [](Sound& S) {
         // Takes the token's value out of the stored bytes and puts it into the zero-filled area
         // behind them. MaxSize 9 also gives it an odd length.
         TokenId T = S.Db.Token({.Name = "Tail", .Datum = DATUM_PTR, .MaxSize = 9, .InZeroFill = true});
         S.Db.Token({.Name = "TailHii", .Datum = DATUM_64, .Storage = STORAGE_HII, .Hii = {u"V", kGfxGuid, 0},
                     .InZeroFill = true});
         // The tail has to hold both values placed there, 9 bytes for Tail and 8 for the 64-bit
         // default of TailHii; 100 leaves plenty of room.
         S.Db.ZeroFillSize = 100;
         // The SKU supplies 3 of the 9 bytes. Its entries address the zero tail, so the limit for
         // delta offsets must include ZeroFillSize and not stop at DbLength.
         S.Db.Sku(4, {{T, {1, 2, 3}}});
       }},
      {"unaligned values and leading bytes",
       [](Sound& S) {
         // An odd number of leading bytes, together with the 3 bytes of padding before each
         // token's value, upsets natural alignment. The checker must therefore not demand aligned
         // positions.
         S.Db.PreTableBytes = Bytes(5, 0xCC);
         for (TokenSpec& T : S.Db.Tokens) T.PadBefore = 3;
       }},
      {"hii string default and many SKUs",
       [](Sound& S) {
         // The default "en" takes 6 bytes with its UTF-16 terminator, below the MaxSize of 8. It
         // combines an HII variable with a default held as a string, a pairing that the fixture's
         // fixed-size HII token does not cover.
         TokenId T = S.Db.Token({.Name = "Lang", .Datum = DATUM_PTR, .Storage = STORAGE_HII_STRING,
                                 .Value = Utf16Z(u"en"), .MaxSize = 8, .Hii = {u"Lang", kSetupGuid, 0}});
         // One SKU changes three storage kinds at once: an HII string default, a string-pool value
         // and a plain boolean.
         S.Db.Sku(5, {{T, Utf16Z(u"fr")}, {S.Str, AsciiZ("x")}, {S.Debug, {0}}});
         // A SKU that changes nothing is legitimate and must pass without a warning.
         S.Db.Sku(6, {});
       }},
  };
  for (const auto& [Name, Change] : Cases) {
    SCOPED_TRACE(Name);
    // Comparing the text rather than testing for emptiness makes a failure show which rule fired
    // and where.
    EXPECT_EQ(Lines(CheckImage(Described(Change))), "");
  }
  // The smallest input: no tokens, names or SKUs. Rules that walk tables must cope with counts of
  // zero.
  EXPECT_EQ(Lines(CheckImage(Build(PcdDbDescription{}).Image)), "");
}

// Make is a function, so an image is built when its case runs. The expected line is split in two
// because image offsets stand between the parts: Line has to match from the first character, while
// Text may sit anywhere in the same line. Set Alone to false when the damage breaks further rules
// as well.
struct BrokenCase {
  const char* Name;
  std::function<Bytes()> Make;
  const char* Line;  // the start of the one expected line, then a part of its message
  const char* Text;
  bool Alone = true;  // the fault causes no other error
};

// Offsets of a token's pieces in the sound image.
UINT32 Desc(const BuildResult& R, TokenId T) { return R.Header.TokenInfoOffset + 4 * (R.Local(T) - 1); }
UINT32 ExEntry(const BuildResult& R, UINT32 I) { return R.Header.ExMapOffset + 8 * I; }

// Described changes the description before the image is built. Patched also hands the callback a
// BuildResult, so that a case can aim at real offsets. Those offsets hold just as long as the
// change keeps the layout: a patched word must replace one of the same width, and a replaced table
// must keep its length.
std::vector<BrokenCase> BrokenCases() {
  return {
      {"image shorter than the header", [] { return Bytes(40, 0); }, "image: PCD_DB_HEADER at 0x0:", "40 bytes"},
      {"DbLength beyond the image", [] { return Described([](Sound& S) { S.Db.Header.DbLength = 0x9000; }); },
       "header: DbLength at 0x14:", "beyond the image"},
      {"DbLength inside the header", [] { return Described([](Sound& S) { S.Db.Header.DbLength = 60; }); },
       "header: DbLength at 0x14:", "shorter than the 74-byte header", false},
      {"FullImageLength beyond the image",
       [] { return Described([](Sound& S) { S.Db.Header.FullImageLength = 0x9000; }); },
       "header: FullImageLength at 0x20:", "beyond the image"},
      {"database HOB above 65528 bytes",
       [] { return Described([](Sound& S) { S.Db.Header.ZeroFillSize = 65500; }); },
       "header: ZeroFillSize at 0x24:", "exceeds 65528"},
      {"ExMapCount above TokenCount", [] { return Described([](Sound& S) { S.Db.Header.ExMapCount = 7; }); },
       "header: ExMapCount at 0x46:", "exceeds TokenCount 6", false},
      {"ActiveSku already set", [] { return Described([](Sound& S) { S.Db.Header.ActiveSku = 3; }); },
       "header: ActiveSku at 0x18:", "is not 0"},
      {"descriptor table beyond DbLength",
       [] { return Described([](Sound& S) { S.Db.Header.TokenInfoOffset = 0x3000; }); },
       "header: TokenInfoOffset at 0x28:", "does not fit DbLength"},
      {"GUID table over the header",
       [] { return Described([](Sound& S) { S.Db.Header.SpaceGuidOffset = 16; }); },
       "header: SpaceGuidOffset at 0x30:", "overlaps the header"},
      {"size pairs over the SKU list",
       [] {
         // Makes two tables start at the same place. The complaint is expected on SkuListOffset,
         // naming PtrSizeOffset as the table already there, although PtrSizeOffset is the field
         // that was changed.
         return Patched([](Sound& S, const BuildResult& R) { S.Db.Header.PtrSizeOffset = R.Header.SkuListOffset; });
       },
       "header: SkuListOffset at 0x3c:", "overlaps the table of PtrSizeOffset"},
      {"SKU count running past DbLength",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put64(S, R.Header.SkuListOffset, 5000); }); },
       "header: SkuListOffset at 0x3c:", "table of 40008 bytes"},
      {"value location beyond the database",
       [] {
         // Turns the one-byte boolean into a 64-bit datum at 0xfff0. The offset fits the
         // descriptor's low 24 bits, so the rule that must catch it is the one comparing the
         // 8-byte value with the end of the database.
         return Described([](Sound& S) { S.Db.Tokens[S.Debug].RawDescriptor = 0xFFF0 | DATUM_64 << 24; });
       },
       "token 1 (Core.Debug): TokenDescriptor at ", "value of 8 bytes at 0xfff0 does not fit"},
      {"datum kind 3",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put32(S, Desc(R, S.Debug), R.Tokens[S.Debug].Descriptor | 3u << 24); }); },
       "token 1 (Core.Debug): TokenDescriptor at ", "datum kind 3 is not"},
      {"storage bits of no kind",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put32(S, Desc(R, S.Debug), R.Tokens[S.Debug].Descriptor | 0x40000000u | 0x10000000u); }); },
       "token 1 (Core.Debug): TokenDescriptor at ", "storage kind 0x50000000"},
      {"fixed-size string-kind token",
       [] { return Described([](Sound& S) { S.Db.Token({.Name = "Fixed", .SpaceName = "Core", .Storage = STORAGE_STRING}); }); },
       "token 5 (Core.Fixed): TokenDescriptor at ", "string-kind token of fixed size 4"},
      {"CurSize above MaxSize", [] { return Described([](Sound& S) { S.Db.Tokens[S.Str].CurSize = 9; }); },
       "token 2 (Core.Str): PCD_SIZE_PAIR.CurSize at ", "CurSize 9 exceeds MaxSize 8"},
      {"string value beyond the database",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put32(S, R.Tokens[S.Str].ValueOffset, 0x8000); }); },
       "token 2 (Core.Str): string-pool offset word at ", "string-pool item of 8 bytes"},
      {"HII vendor GUID index out of the table",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put16(S, R.Tokens[S.Hii].ValueOffset + 8, 9); }); },
       "token 3 (Core.Hii): PCD_HII_DESCRIPTOR.SpaceIndex at ", "vendor GUID index 9 is not below SpaceGuidCount 3"},
      {"HII variable name not terminated",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put32(S, R.Tokens[S.Hii].ValueOffset, 0x7000); }); },
       "token 3 (Core.Hii): PCD_HII_DESCRIPTOR.NameOffset at ", "not a NUL-terminated UTF-16 text"},
      {"HII default area beyond the database",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put32(S, R.Tokens[S.Hii].ValueOffset + 4, 0xFFFF); }); },
       "token 3 (Core.Hii): PCD_HII_DESCRIPTOR.DefaultOffset at ", "default area of 2 bytes at 0xffff"},
      {"ex map entry naming a local-only token",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put16(S, ExEntry(R, 0) + 4, 2); }); },
       "ex map entry 0: PCD_EX_MAP_ENTRY.LocalToken at ", "local token 2 is outside 5..6"},
      {"ex map space index out of the table",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put16(S, ExEntry(R, 0) + 6, 3); }); },
       "token 5 (Gfx.Width), ex map entry 0: PCD_EX_MAP_ENTRY.SpaceIndex at ", "space index 3 is not below"},
      {"duplicate space token",
       [] { return Described([](Sound& S) { S.Db.SpaceToken(S.Db.Token({.Name = "Again"}), S.Gfx, 0x1001); }); },
       "token 7 (Gfx.Again), ex map entry 2: PCD_EX_MAP_ENTRY.SpaceToken at ", "repeats ex map entry 0"},
      {"space token 0", [] { return Described([](Sound& S) { S.Db.Tokens[S.Width].SpaceToken = 0; }); },
       "token 5 (Gfx.Width), ex map entry 0: PCD_EX_MAP_ENTRY.SpaceToken at ", "space token 0"},
      {"VPD token without a base",
       [] { return Described([](Sound& S) { S.Db.Tokens[S.VpdBase].SpaceToken = 0x30007; }); },
       "token 4 (Core.Serial): TokenDescriptor at ", "no VPD base token"},
      {"VPD base of the VPD kind",
       [] { return Described([](Sound& S) { S.Db.Tokens[S.VpdBase].Storage = STORAGE_VPD; }); },
       "token 6 (VpdBaseSpace.VpdBase), VPD base token: TokenDescriptor at ", "itself VPD-kind"},
      {"VPD base of 32 bits",
       [] { return Described([](Sound& S) { S.Db.Tokens[S.VpdBase].Datum = DATUM_32; S.Db.Tokens[S.VpdBase].Value = Le32(1); }); },
       "token 6 (VpdBaseSpace.VpdBase), VPD base token: TokenDescriptor at ", "datum kind 4"},
      {"name outside the string pool",
       [] { return Patched([](Sound& S, const BuildResult& R) { Put32(S, R.Header.NamePairOffset + 8 + 4, 0x100000); }); },
       "token 2: PCD_NAME_PAIR.TokenNameOffset at ", "not a NUL-terminated text inside the string pool"},
      {"name byte outside printable ASCII",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           // Name pairs are 8 bytes long: + 8 skips token 1's pair and + 4 reaches TokenNameOffset
           // in token 2's. The word read here is relative to the string pool, not to the start of
           // the image.
           const UINT32 Name = ReadLe32(R.Image.data() + R.Header.NamePairOffset + 8 + 4);
           // Overwrites the first character of the name. The text stays terminated and inside the
           // pool, so the character rule is the one left to fire.
           S.Db.Patches.push_back({R.Header.StringPoolOffset + Name, {0x95}});
         });
       },
       "token 2: PCD_NAME_PAIR.TokenNameOffset at ", "holds byte 0x95 at 0x"},
      {"name moved beyond the database by a SKU",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           S.Db.SkuList = std::vector<UINT64>{9};  // as long as the list it replaces: the layout stays
           // Changes one byte of token 2's name offset, the third. There 0x10 stands for 0x10 <<
           // 16 = 0x100000, which carries the name far beyond the pool. The stored image itself
           // stays sound, so the fault shows up after the record is applied, and the expected line
           // has to say "under SKU 9".
           S.Db.RawRecord({.SkuId = 9, .Entries = {(R.Header.NamePairOffset + 8 + 4 + 2) | 0x10u << 24}});
         });
       },
       "token 2, under SKU 9: PCD_NAME_PAIR.TokenNameOffset at ", "not a NUL-terminated text inside the string pool"},
      {"GUID listed twice",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           const UINT8* First = R.Image.data() + R.Header.SpaceGuidOffset;
           // GUIDs take 16 bytes each, so + 32 is the third, at index 2. The later of two equal
           // GUIDs is the one reported.
           S.Db.Patches.push_back({R.Header.SpaceGuidOffset + 32, Bytes(First, First + 16)});  // over the HII GUID
         });
       },
       "token-space GUID 2: EFI_GUID at ", "11111111-2222-3333-4455-66778899AABB repeats token-space GUID 0"},
      {"record shorter than its header",
       [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 9, .RecordLength = 12}); }); },
       "SKU record at ", "RecordLength at 0x"},
      {"record length not 20 + 4n",
       [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 9, .Entries = {0, 0}, .RecordLength = 26}); }); },
       "SKU record at ", "26 is not 20 + 4n"},
      {"record beyond FullImageLength",
       [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 9, .RecordLength = 64}); }); },
       "SKU record at ", "ends beyond FullImageLength"},
      {"record header cut by FullImageLength",
       [] {
         // Ends the declared image 12 bytes into the added record. A record header needs 20, so
         // RecordLength must not be relied on before the whole header is known to fit.
         return Patched([](Sound& S, const BuildResult& R) { S.Db.Header.FullImageLength = R.FullImageLength + 12; S.Db.RawRecord({.SkuId = 9}); });
       },
       "SKU record at ", "record header of 20 bytes does not fit"},
      {"delta bytes outside the database",
       [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 9, .Entries = {3, 0x00FFFF00, 0x00010000, 4}}); }); },
       "SKU record at ", " bytes (1 more entries of the record as well)"},
      {"delta byte outside the database",
       [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 9, .Entries = {0x00FFFF00}}); }); },
       "SKU record at ", "ByteOffset 0xffff00 is outside the database"},
      // Value areas: what the module writes must not lie on what it reads to find values.
      {"value on a VPD offset word",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           // Points the 32-bit token at the word that says where Serial lies in the VPD area. A
           // write to Width would then redirect later reads of Serial.
           Put32(S, Desc(R, S.Width), R.Tokens[S.Serial].ValueOffset | DATUM_32 << 24);
         });
       },
       "token 5 (Gfx.Width): TokenDescriptor at ", "value of 4 bytes at 0x", false},
      {"two values on one place",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           // Width takes 4 bytes and Debug one, so sharing the first byte is enough. The token
           // with the higher number gets the line and the other one is named in it.
           Put32(S, Desc(R, S.Width), R.Tokens[S.Debug].ValueOffset | DATUM_32 << 24);
         });
       },
       "token 5 (Gfx.Width): TokenDescriptor at ", "overlaps the value of token 1 (Core.Debug) at 0x"},
      {"value on the header",
       [] {
         // The header is 74 (0x4a) bytes long, so a value at 0x40 to 0x43 lies wholly within it.
         return Patched([](Sound& S, const BuildResult& R) { Put32(S, Desc(R, S.Width), 0x40 | DATUM_32 << 24); });
       },
       "token 5 (Gfx.Width): TokenDescriptor at ", "value of 4 bytes at 0x40 overlaps the header at 0x0"},
      {"value on a table",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           // Starts 2 bytes into the first map entry, which shows that the check compares ranges
           // and does not just look for equal start offsets.
           Put32(S, Desc(R, S.Width), (R.Header.ExMapOffset + 2) | DATUM_32 << 24);
         });
       },
       "token 5 (Gfx.Width): TokenDescriptor at ", "overlaps the table of ExMapOffset at 0x"},
      {"string item on an HII variable name",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           // Both offsets count from the string pool. The 8-byte item starts at the second
           // character of "Setup" and covers "etup", so storing a new string would rename the
           // variable.
           Put32(S, R.Tokens[S.Str].ValueOffset, R.Tokens[S.Hii].HiiNameOffset + 2);
         });
       },
       "token 2 (Core.Str): string-pool offset word at ", "overlaps the HII variable name of token 3 (Core.Hii)"},
      {"HII default on its own descriptor",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           // DefaultOffset is the word at + 4 of the HII descriptor, and + 8 is its SpaceIndex.
           // Writing the 2-byte default would thus replace the index that selects the vendor GUID.
           Put32(S, R.Tokens[S.Hii].ValueOffset + 4, R.Tokens[S.Hii].ValueOffset + 8);
         });
       },
       "token 3 (Core.Hii): PCD_HII_DESCRIPTOR.DefaultOffset at ",
       "default area of 2 bytes at 0x", false},
      {"value on a name text",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           const UINT32 Name = ReadLe32(R.Image.data() + R.Header.NamePairOffset + 8 + 4);
           // A descriptor holds a database offset while Name is relative to the pool, hence the
           // added StringPoolOffset.
           Put32(S, Desc(R, S.Width), (R.Header.StringPoolOffset + Name) | DATUM_32 << 24);
         });
       },
       "token 5 (Gfx.Width): TokenDescriptor at ", "overlaps the name text of token 2 (Core.Str) at 0x"},
      {"value moved onto another by a SKU",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           S.Db.SkuList = std::vector<UINT64>{9};
           // The stored descriptor of Width is sound, and applying SKU 9 moves it onto Debug.
           // Value areas therefore have to be compared again for the database as each SKU leaves
           // it.
           S.Db.RawRecord(Rewrite32(9, Desc(R, S.Width), R.Tokens[S.Debug].ValueOffset | DATUM_32 << 24));
         });
       },
       "token 5 (Gfx.Width), under SKU 9: TokenDescriptor at ", "overlaps the value of token 1 (Core.Debug)"},
  };
}

// A case with Alone set must give exactly one error; the others need just the expected line among
// their errors. Warnings are not counted in either case.
TEST(ImageCheck, EachBrokenRuleGivesItsLine) {
  for (const BrokenCase& C : BrokenCases()) {
    SCOPED_TRACE(C.Name);
    const auto Problems = CheckImage(C.Make());
    if (C.Alone) {
      // ASSERT leaves the whole test at the first wrong count, so the cases after it do not run
      // until that one passes.
      ASSERT_EQ(Errors(Problems), 1u) << Lines(Problems);
    }
    bool Found = false;
    for (const auto& P : Problems) {
      const std::string Line = FormatProblem(P);
      // rfind with position 0 matches at the start only, which makes it a prefix test. Both parts
      // must hit the same problem, and the result is accumulated because cases that break several
      // rules may report the expected one at any position.
      Found |= Line.rfind(C.Line, 0) == 0 && Line.find(C.Text) != std::string::npos;
    }
    EXPECT_TRUE(Found) << Lines(Problems);
  }
}

// Valid images with something that can never take effect: one warning line
// each, and no error, so check passes them.
TEST(ImageCheck, SuspectButValidGivesOneWarning) {
  const std::tuple<const char*, std::function<Bytes()>, const char*> Cases[] = {
      {"SKU id with a high half",
       [] { return Described([](Sound& S) { S.Db.SkuList = std::vector<UINT64>{3, 0x100000003ull}; }); },
       "warning: SKU list: PCD_SKU_LIST.SkuIds at 0x"},
      {"SKU id 0 listed", [] { return Described([](Sound& S) { S.Db.SkuList = std::vector<UINT64>{3, 0}; }); },
       "SKU id 0 stands for no SKU"},
      {"SKU id listed twice", [] { return Described([](Sound& S) { S.Db.SkuList = std::vector<UINT64>{3, 3}; }); },
       "SKU id 3 repeats entry 0 of the list"},
      {"listed SKU without a record",
       [] { return Described([](Sound& S) { S.Db.SkuList = std::vector<UINT64>{3, 4}; }); },
       "SKU 4 has no delta record with BaseSku 0"},
      {"record with a BaseSku", [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 3, .BaseSku = 1}); }); },
       "PCD_SKU_DELTA_RECORD.BaseSku at 0x"},
      {"record of an unlisted SKU", [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 9}); }); },
       "SKU id 0x9 is not a selectable id of the SKU list"},
      {"second record of a SKU", [] { return Described([](Sound& S) { S.Db.RawRecord({.SkuId = 3}); }); },
       "for SKU 3 comes first: SetSku never applies this one"},
      {"boolean flag on a uint32",
       [] {
         return Patched([](Sound& S, const BuildResult& R) {
           Put32(S, Desc(R, S.Width), R.Tokens[S.Width].Descriptor | TOKEN_BOOL_FLAG);
         });
       },
       "warning: token 5 (Gfx.Width): TokenDescriptor at 0x"},
      {"boolean of byte 2", [] { return Described([](Sound& S) { S.Db.Tokens[S.Debug].Value = {2}; }); },
       "warning: token 1 (Core.Debug): value at 0x"},
      {"boolean made 2 by a SKU", [] { return Described([](Sound& S) { S.Db.Sku(4, {{S.Debug, {2}}}); }); },
       "warning: token 1 (Core.Debug), under SKU 4: value at 0x"},
      {"VPD base left at the packer's placeholder",
       [] { return Described([](Sound& S) { S.Db.Tokens[S.VpdBase].Value = Le64(0); }); },
       "the VPD base is 0, the packer's placeholder"},
  };
  for (const auto& [Name, Make, Text] : Cases) {
    SCOPED_TRACE(Name);
    const auto Problems = CheckImage(Make());
    ASSERT_EQ(Problems.size(), 1u) << Lines(Problems);
    EXPECT_EQ(Problems[0].Kind, pcd_image::Severity::Warning);
    EXPECT_FALSE(pcd_image::HasErrors(Problems));
    const std::string Line = FormatProblem(Problems[0]);
    EXPECT_EQ(Line.rfind("warning: ", 0), 0u) << Line;
    EXPECT_NE(Line.find(Text), std::string::npos) << Line;
  }
}

// The foundation rounds HOB lengths up to 8, so a database HOB holds at most
// 65528 - 24 bytes of data.
TEST(ImageCheck, DatabaseHobLimitIsRoundedTo8) {
  // DbLength covers the stored bytes without the zero tail, so it can be measured once and
  // ZeroFillSize can then make up the rest of any total.
  const UINT32 DbLength = Build(Sound().Db).DbLength;
  // With the 24 bytes in front of the data, 65504 gives 65528, already a multiple of 8 and just
  // allowed. 65505 gives 65529 and 65511 gives 65535; both round up to 65536. Without the
  // rounding, the limit would be judged on the wrong length near this edge.
  for (const auto& Case : {std::pair{65504u, false}, {65505u, true}, {65511u, true}}) {
    const UINT32 Total = Case.first;
    SCOPED_TRACE(Total);
    const auto Problems = CheckImage(Described([&](Sound& S) { S.Db.ZeroFillSize = Total - DbLength; }));
    EXPECT_EQ(Errors(Problems), Case.second ? 1u : 0u) << Lines(Problems);
    if (Case.second) {
      EXPECT_EQ(FormatProblem(Problems[0]).rfind("header: ZeroFillSize at 0x24: database HOB of ", 0), 0u);
    }
  }
}

// The damaged image of the report: token 3's value lay on token 9's VPD offset
// word, so Set32 on token 3 moved token 9 and its next read faulted.
TEST(ImageCheck, ValueOnAVpdOffsetWordFromTheField) {
  // PCDTOOL_TEST_DATA must expand to a string literal, since it is joined to the file name by
  // placing the two side by side. Binary mode keeps the image bytes unchanged on every platform.
  std::ifstream F(PCDTOOL_TEST_DATA "/overlapping-value.bin", std::ios::binary);
  ASSERT_TRUE(F);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const Bytes Image((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  // Compares the full output, offsets included. The value starts 2 bytes behind the start of the
  // VPD word, 0x1bb against 0x1b9. The descriptor at 0x52 is token 3's: 4 * (3 - 1) bytes into a
  // table starting at 0x4a.
  EXPECT_EQ(Lines(CheckImage(Image)),
            "token 3 (Plat.Baud): TokenDescriptor at 0x52: value of 4 bytes at 0x1bb overlaps the VPD offset word of "
            "token 9 (Plat.VRev) at 0x1b9\n");
}

// Tests the limit on the token count from both sides. The expected 65560 bytes are 24 + 2048 * 32;
// with one token fewer it is 24 + 2047 * 32 = 65528, which is just allowed.
TEST(ImageCheck, TooManyTokensForTheNotificationHob) {
  PcdDbDescription Db;
  Db.Names = false;
  // One-byte values keep the database itself far below its own HOB limit, so the notification HOB
  // is the one thing that can be too large.
  for (int I = 0; I < 2048; ++I) Db.Token({.Name = "T", .Datum = DATUM_8});
  const auto Problems = CheckImage(Build(Db).Image);
  ASSERT_EQ(Problems.size(), 1u) << Lines(Problems);
  EXPECT_EQ(FormatProblem(Problems[0]).rfind("header: TokenCount at 0x44: set-notification HOB of 65560 bytes", 0), 0u);
  Db.Tokens.pop_back();
  EXPECT_EQ(Lines(CheckImage(Build(Db).Image)), "");
}

// The rules that differ by the processor of the module that serves the
// image: the notification table (8 callback addresses a token: 32 bytes on
// IA-32, 64 on X64) and a VPD base above 4 GiB (an error for IA-32, which
// takes its low half, so every VPD read would land elsewhere).
TEST(ImageCheck, EachProcessorsModuleByItsOwnRules) {
  using pcd_image::Arch;
  auto Tokens = [](int N) {
    PcdDbDescription Db;
    Db.Names = false;
    for (int I = 0; I < N; ++I) Db.Token({.Name = "T", .Datum = DATUM_8});
    return Build(Db).Image;
  };
  const std::string X64Refuses =
      "header: TokenCount at 0x44: set-notification HOB of 65560 bytes (TokenCount x 64 + 24, 8-byte callback "
      "addresses) exceeds 65528, the largest HOB (16-bit lengths rounded up to 8): the X64 module refuses the image "
      "at its start; it serves at most 1023 tokens\n";
  const Bytes HighVpd = Described([](Sound& S) { S.Db.Tokens[S.VpdBase].Value = Le64(0x1FFFC0060ull); });
  const struct {
    const char* Name;
    Bytes Image;
    std::string Ia32, X64;  // the lines of each check
  } Cases[] = {
      {"1023 tokens", Tokens(1023), "", ""},
      {"1024 tokens", Tokens(1024), "", X64Refuses},
      {"2047 tokens", Tokens(2047), "", "header: TokenCount at 0x44: set-notification HOB of 131032 bytes"},
      {"VPD base above 4 GiB", HighVpd, "token 6 (VpdBaseSpace.VpdBase), VPD base token: value at 0x", ""},
      {"VPD base of 4 GiB exactly", Described([](Sound& S) { S.Db.Tokens[S.VpdBase].Value = Le64(0x100000000ull); }),
       "token 6 (VpdBaseSpace.VpdBase), VPD base token: value at 0x", ""},
      {"VPD base just below 4 GiB", Described([](Sound& S) { S.Db.Tokens[S.VpdBase].Value = Le64(0xFFFFFF00ull); }),
       "", ""},
      {"SKU id above 32 bits",
       Described([](Sound& S) {
         S.Db.Sku(0x100000003ull, {{S.Width, Le32(640)}});
       }),
       "warning: SKU list: PCD_SKU_LIST.SkuIds at 0x", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    constexpr auto kRaw = pcd_image::ImageForm::RawSection;
    const std::string Ia32 = Lines(CheckImage(C.Image, kRaw, Arch::Ia32));
    const std::string X64 = Lines(CheckImage(C.Image, kRaw, Arch::X64));
    EXPECT_EQ(Lines(CheckImage(C.Image)), Ia32) << "IA-32 is the default";
    EXPECT_EQ(Ia32.rfind(C.Ia32, 0), 0u) << Ia32;
    EXPECT_EQ(Ia32.empty(), C.Ia32.empty()) << Ia32;
    EXPECT_EQ(X64.rfind(C.X64, 0), 0u) << X64;
    EXPECT_EQ(X64.empty(), C.X64.empty()) << X64;
  }
  // The IA-32 refusal names the value and the address the module would take.
  const std::string HighLine = Lines(CheckImage(HighVpd));
  EXPECT_NE(HighLine.find(": 0x1fffc0060 is at or above 4 GiB: the IA-32 module takes its low 32 bits, 0xfffc0060"),
            std::string::npos)
      << HighLine;
  EXPECT_TRUE(pcd_image::HasErrors(CheckImage(HighVpd)));
}

// Every truncation of a sound image loses bytes the header promises.
TEST(ImageCheck, EveryTruncationIsCaught) {
  const Bytes Image = Build(Sound().Db).Image;
  // Runs from the empty image to one byte short of the full size. The complete image is left out
  // because it is sound and would give no problem.
  for (size_t Size = 0; Size < Image.size(); ++Size)
    EXPECT_FALSE(CheckImage(Bytes(Image.begin(), Image.begin() + Size)).empty()) << Size;
}

}  // namespace
