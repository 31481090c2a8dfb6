#include "host_fv/variable_store.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(VariableFile, ParsesNamesGuidsAndBytes) {
  const auto V = ParseVariableFile(
      "# comment line\n"
      "Setup 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 01 02 ff  # trailing comment\n"
      "\n"
      "Empty 1C6E8A42-5B3D-47F1-9A2C-640EB835D791\n"
      "Packed 9D27F5C3-8E41-4A06-B37F-21C54D986A0E 0a0B0c\n",
      "vars.txt");
  ASSERT_EQ(V.size(), 3u);
  EXPECT_EQ(V[0].Name, u"Setup");
  EXPECT_EQ(GuidText(V[0].Vendor), "1C6E8A42-5B3D-47F1-9A2C-640EB835D791");
  EXPECT_EQ(V[0].Data, (Bytes{1, 2, 0xFF}));
  EXPECT_TRUE(V[1].Data.empty());
  EXPECT_EQ(V[2].Data, (Bytes{0x0A, 0x0B, 0x0C}));
}

TEST(VariableFile, ErrorsNameTheLine) {
  const struct {
    const char* Text;
    const char* Message;
  } Cases[] = {
      {"A\n", "vars.txt:1: variable 'A' has no vendor GUID"},
      {"\nA not-a-guid 00\n", "vars.txt:2: 'not-a-guid' is not a GUID"},
      {"A 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 012\n", "vars.txt:1: odd number of hex digits"},
      {"A 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 zz\n", "vars.txt:1: 'zz' is not a hex byte"},
      {"A 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 00\nA 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 01\n",
       "vars.txt:2: variable 'A' given twice"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    try {
      ParseVariableFile(C.Text, "vars.txt");
      ADD_FAILURE() << "accepted";
    } catch (const VariableFileError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
}

}  // namespace
}  // namespace emu
