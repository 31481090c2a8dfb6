// Description errors: each names the file, the line and column of the
// offending node, and the token.
#include <gtest/gtest.h>

#include "tools/pcdtool/description/yaml_description.h"

namespace {

using pcdtool::DescriptionError;
using pcdtool::LoadDescription;

constexpr const char* kSpaces =
    "spaces:\n"
    "  - name: Video\n"
    "    guid: 8F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F7\n";  // lines 1-3

// One faulty description and the error it must give. The table is walked by
// ErrorsNameFileLineColumnAndToken, so a new case needs only a new entry.
struct ErrorCase {
  const char* Name;
  // A std::string and not a char pointer because the NUL byte case holds a zero in its middle,
  // which would end a C string early.
  std::string Text;      // appended to kSpaces
  // Compared as a prefix, so an entry may stop before wording it does not want to pin, as "YAML
  // syntax: " does. An empty string here would match any error.
  const char* Expected;  // the start of the error text
};

const ErrorCase kErrors[] = {
    {"unknown type", "tokens:\n  - name: A\n    type: uint24\n", "t.yaml:6:11: token 'A': unknown type 'uint24'"},
    {"token name not ASCII", "tokens:\n  - name: \"A\\u00e9\"\n    type: uint8\n",
     "t.yaml:5:11: name must be printable ASCII (0x20 to 0x7e)"},
    {"space name not ASCII", "tokens:\n  - {name: A, space: \"V\\t\", type: uint8}\n",
     "t.yaml:5:22: token 'A': space must be printable ASCII (0x20 to 0x7e)"},
    {"value too wide", "tokens:\n  - name: A\n    type: uint8\n    value: 300\n",
     "t.yaml:7:12: token 'A': a uint8 value 300 is above the largest allowed, 255"},
    {"not a number", "tokens:\n  - name: A\n    type: uint32\n    value: 12z\n",
     "t.yaml:7:12: token 'A': a uint32 value must be a decimal or 0x-hexadecimal number, not '12z'"},
    {"misspelt key", "tokens:\n  - name: A\n    type: uint8\n    vaule: 3\n",
     "t.yaml:7:5: unknown key 'vaule' in a token"},
    {"number taken", "tokens:\n  - {name: A, space: Video, number: 5, type: uint8}\n"
                     "  - {name: B, space: Video, number: 0x5, type: uint8}\n",
     "t.yaml:6:37: token 'Video.B': number 0x5 is already taken by 'Video.A'"},
    {"number 0", "tokens:\n  - {name: A, space: Video, number: 0, type: uint8}\n",
     "t.yaml:5:37: token 'Video.A': number 0 is reserved"},
    {"number in an undescribed space", "tokens:\n  - {name: A, space: Audio, number: 1, type: uint8}\n",
     "t.yaml:5:37: token 'Audio.A': a token with a 'number' needs its space in 'spaces'"},
    {"string storage of a fixed type", "tokens:\n  - name: A\n    type: uint32\n    storage: string\n",
     "t.yaml:7:14: token 'A': string storage holds ptr tokens only"},
    {"value above max-size", "tokens:\n  - name: A\n    type: ptr\n    max-size: 3\n    value: \"abc\"\n",
     "t.yaml:8:12: token 'A': value of 4 bytes exceeds max-size 3"},
    {"ptr without size", "tokens:\n  - name: A\n    type: ptr\n", "t.yaml:5:5: token 'A': a ptr token needs"},
    {"vpd without the base", "tokens:\n  - name: S\n    type: ptr\n    storage: vpd\n    max-size: 4\n    vpd-offset: 0\n",
     "t.yaml:7:14: token 'S': vpd tokens need the VPD base"},
    {"vpd value too wide",
     "vpd-base: 0x1000\ntokens:\n  - {name: S, type: uint8, storage: vpd, vpd-offset: 0, value: 256}\n",
     "t.yaml:6:64: token 'S': a uint8 value 256 is above the largest allowed, 255"},
    {"hii without a guid", "tokens:\n  - name: H\n    type: uint8\n    storage: hii\n    hii: {variable: Setup}\n",
     "t.yaml:8:10: token 'H': hii needs 'variable' and 'guid'"},
    {"bad guid", "tokens:\n  - name: H\n    type: uint8\n    storage: hii\n    hii: {variable: V, guid: 1234}\n",
     "t.yaml:8:30: token 'H': guid '1234' is not of the form"},
    {"misspelt space as the hii guid",
     "tokens:\n  - name: H\n    type: uint8\n    storage: hii\n    hii: {variable: V, guid: Vidoe}\n",
     "t.yaml:8:30: token 'H': guid 'Vidoe' is not a described space (Video) nor a GUID; did you mean 'Video'?"},
    {"unknown space as the hii guid",
     "tokens:\n  - name: H\n    type: uint8\n    storage: hii\n    hii: {variable: V, guid: Setup}\n",
     "t.yaml:8:30: token 'H': guid 'Setup' is not a described space (Video) nor a GUID"},
    {"sku of an unknown token",
     "tokens:\n  - {name: A, type: uint8}\nskus:\n  - id: 1\n    values:\n      B: 1\n",
     "t.yaml:9:7: token 'B': no such token"},
    {"sku of an ambiguous name",
     "tokens:\n  - {name: A, space: Video, type: uint8}\n  - {name: A, space: Audio, type: uint8}\n"
     "skus:\n  - id: 1\n    values:\n      A: 1\n",
     "t.yaml:10:7: token 'A': several tokens have this name; write Space.Name"},
    {"sku value too wide",
     "tokens:\n  - {name: A, type: uint8}\nskus:\n  - id: 1\n    values:\n      A: 0x100\n",
     "t.yaml:9:10: token 'A': a uint8 value 0x100 is above"},
    {"sku id 0", "skus:\n  - id: 0\n", "t.yaml:5:9: sku id 0 stands for no SKU"},
    {"token twice", "tokens:\n  - {name: A, space: Video, type: uint8}\n  - {name: A, space: Video, type: uint16}\n",
     "t.yaml:6:12: token 'Video.A': described twice (first at line 5)"},
    {"space twice", "  - {name: Video, guid: 8F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F8}\n",
     "t.yaml:4:12: space 'Video' is described twice (first at line 2)"},
    {"space GUID twice", "  - {name: Audio, guid: 8F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F7}\n",
     "t.yaml:4:25: space 'Audio' has the GUID of 'Video' (line 2)"},
    {"sku twice", "skus:\n  - id: 1\n  - id: 0x1\n", "t.yaml:6:9: sku 1 is described twice (first at line 5)"},
    {"YAML syntax", "tokens:\n  - {name: A, type: uint8\n", "t.yaml:6:1: YAML syntax: "},
    // What the YAML library would take in silence.
    {"NUL byte", std::string("tokens:\n  - {name: A, type: uint8}\n\0\n", 36),
     "t.yaml:6:1: byte 0x00 is not allowed in a YAML text (is this a binary file?)"},
    {"control byte", "tokens:\n  - {name: A\x01, type: uint8}\n", "t.yaml:5:13: byte 0x01 is not allowed"},
    {"key twice in a token", "tokens:\n  - name: A\n    type: uint8\n    value: 1\n    value: 2\n",
     "t.yaml:8:5: key 'value' appears twice in this mapping (first at line 7)"},
    {"section twice", "tokens:\n  - {name: A, type: uint8}\ntokens:\n  - {name: B, type: uint8}\n",
     "t.yaml:6:1: key 'tokens' appears twice in this mapping (first at line 4)"},
    {"key twice in a SKU", "tokens:\n  - {name: A, type: uint8}\nskus:\n  - id: 1\n    values: {A: 1, A: 2}\n",
     "t.yaml:8:20: key 'A' appears twice"},
    {"a token twice in a SKU",
     "tokens:\n  - {name: A, space: Video, number: 1, type: uint8}\nskus:\n  - id: 1\n    values: {A: 1, Video.A: 2}\n",
     "t.yaml:8:20: token 'Video.A': this SKU gives the token a value twice (also as 'A')"},
    {"second document", "tokens:\n  - {name: A, type: uint8}\n---\ntokens: []\n",
     "t.yaml:6:1: a second YAML document: a description is one document"},
    {"empty token name", "tokens:\n  - {name: \"\", type: uint8}\n", "t.yaml:5:12: name must not be empty"},
    {"empty space name", "tokens:\n  - {name: A, space: '', type: uint8}\n",
     "t.yaml:5:22: token 'A': space must not be empty"},
    {"empty space entry name", "  - {name: '', guid: 8F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F8}\n",
     "t.yaml:4:12: name must not be empty"},
    {"empty variable name",
     "tokens:\n  - {name: H, type: uint8, storage: hii, hii: {variable: '', guid: Video}}\n",
     "t.yaml:5:58: token 'H': the variable name must not be empty"},
    {"vpd-base at 4 GiB", "vpd-base: 0x100000000\n", "t.yaml:4:11: vpd-base 0x100000000 is at or above 4 GiB"},
    {"described VPD base above 4 GiB",
     "  - {name: VpdBaseSpace, guid: A1AFF049-FDEB-442A-B320-13AB4CB72BBC}\n"
     "tokens:\n  - {name: Base, space: VpdBaseSpace, number: 0x30006, type: uint64, value: 0x1FFFC0060}\n",
     "t.yaml:6:77: token 'VpdBaseSpace.Base': value 0x1FFFC0060 is at or above 4 GiB"},
    {"VPD base in the zero tail",
     "  - {name: VpdBaseSpace, guid: A1AFF049-FDEB-442A-B320-13AB4CB72BBC}\n"
     "tokens:\n  - {name: Base, space: VpdBaseSpace, number: 0x30006, type: uint64, zero-fill: true}\n",
     "t.yaml:6:81: token 'VpdBaseSpace.Base': the VPD base token keeps its value in the image"},
    {"SKU moving the VPD base above 4 GiB",
     "vpd-base: 0x1000\nskus:\n  - id: 1\n    values: {VpdBase: 0x100001000}\n",
     "t.yaml:7:23: token 'VpdBaseSpace.VpdBase': value 0x100001000 is at or above 4 GiB"},
};

// Texts that hold no description at all build nothing.
TEST(PcdtoolDescription, EmptyTextsAreRefused) {
  // These texts are loaded without kSpaces in front, which would already make them a description.
  // The 64 zero bytes stand for a binary file given by mistake.
  for (const std::string& Text : {std::string(), std::string("# only a comment\n"), std::string("\n\n"),
                                 std::string(64, '\0')}) {
    // The sizes 0, 17, 2 and 64 all differ, so the size alone tells which text failed.
    SCOPED_TRACE(Text.size());
    try {
      // Reaching the next statement means that nothing was thrown. ADD_FAILURE records this
      // without leaving the loop, so the remaining texts still run.
      LoadDescription(Text, "t.yaml");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& E) {
      // Just the position is compared, since the reason may be worded differently for a blank text
      // and for zero bytes.
      EXPECT_EQ(std::string(E.what()).rfind("t.yaml:1:1: ", 0), 0u) << E.what();
    }
  }
  // The boundary to the texts above: a tokens key with an empty list is a description, although it
  // describes no token.
  EXPECT_NO_THROW(LoadDescription("tokens: []\n", "t.yaml"));  // an empty database, asked for
}

TEST(PcdtoolDescription, ErrorsNameFileLineColumnAndToken) {
  // Failures in the body are non-fatal, so one run reports every case that gives a wrong message.
  // An exception of another type is not caught here and ends the whole test.
  for (const ErrorCase& C : kErrors) {
    SCOPED_TRACE(C.Name);
    try {
      // Joining through std::string keeps a zero byte inside Text; the file name given here is
      // what each Expected starts with.
      LoadDescription(kSpaces + C.Text, "t.yaml");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& E) {
      // With a start position of 0, rfind can match at index 0 only, which makes this a prefix
      // test; the full message is printed when it fails.
      EXPECT_EQ(std::string(E.what()).rfind(C.Expected, 0), 0u) << E.what();
    }
  }
}

// The good path through the same loader: tokens with and without a space or number, and SKU values
// keyed by full name (Video.A) and by bare name (C). The bare C resolves because a single token
// has that name; the ambiguous case in kErrors shows the refusal otherwise.
TEST(PcdtoolDescription, ShortNamesAndSpacesResolve) {
  const auto D = LoadDescription(std::string(kSpaces) +
                                     "tokens:\n"
                                     "  - {name: A, space: Video, number: 9, type: uint16, value: 0x1234}\n"
                                     "  - {name: B, type: bool, value: true}\n"
                                     "  - {name: C, space: Video, type: ptr, value: {utf16: \"hi\"}}\n"
                                     "skus:\n"
                                     "  - id: 4\n"
                                     "    values: {Video.A: 7, B: false, C: [1, 2]}\n",
                                 "t.yaml");
  // Fatal on purpose, as the checks below index into Tokens.
  ASSERT_EQ(D.Db.Tokens.size(), 3u);
  // Labels follow the order of the description. A token without a space is labelled by its name
  // alone.
  EXPECT_EQ(D.TokenLabels, (std::vector<std::string>{"Video.A", "B", "Video.C"}));
  EXPECT_EQ(D.TokenMarks[1].Line, 6);
  EXPECT_EQ(D.Db.Tokens[0].SpaceToken, 9u);
  // Values are held little-endian at the width of the type, so the uint16 0x1234 becomes 34 12.
  EXPECT_EQ(D.Db.Tokens[0].Value, (pcd_db_builder::Bytes{0x34, 0x12}));
  EXPECT_FALSE(D.Db.Tokens[2].Space);  // no number: named by the space, reached by local number
  EXPECT_EQ(D.Db.Tokens[2].SpaceName, "Video");
  // Two bytes for each character, low byte first, plus a two-byte terminator: "hi" takes 6 bytes.
  EXPECT_EQ(D.Db.Tokens[2].Value, (pcd_db_builder::Bytes{'h', 0, 'i', 0, 0, 0}));
  // One record for the one SKU; fatal because Records[0] is read next.
  ASSERT_EQ(D.Db.Records.size(), 1u);
  EXPECT_EQ(D.Db.Records[0].Values.size(), 3u);
  // The values keep the order in which the SKU lists them, so index 1 is B, and false is stored as
  // a single zero byte.
  EXPECT_EQ(D.Db.Records[0].Values[1].Value, pcd_db_builder::Bytes{0});
}

}  // namespace
