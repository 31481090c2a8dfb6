// The GUID-HOB search of pei_support, for a name and least length fixed when
// it is built: the HOB it must find on every list (odd lengths,
// GUID-extension HOBs too short for a name, lists that end at once, names
// that miss the wanted one by a byte). The database search's hand-scheduled
// form is held to the same cases in pcd_service_pei's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guard_page.h"
#include "pei_support/hob.h"
#include "pei_support/tests/laid_hob_list.h"

namespace {

constexpr EFI_GUID kName = {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
constexpr GUID_WORDS kWords = WordsOf(kName);

constexpr UINT16 kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr UINT16 kMemory = EFI_HOB_TYPE_MEMORY_ALLOCATION;
constexpr UINT16 kEnd = EFI_HOB_TYPE_END_OF_HOB_LIST;

using namespace laid_hob_list;

const EFI_GUID kFirstByte = Miss(kName, 0), kLastByte = Miss(kName, 15), kSecondWord = Miss(kName, 5),
               kThirdWord = Miss(kName, 10);

TEST(FindGuidHob, FindsTheFirstNamedHobOfTheLeastLength) {
  struct Case {
    const char* Name;
    std::vector<Hob> Hobs;
    int Found;  // index in Hobs, or kNone
    UINT32 MinLength = GUID_HOB_MIN_LENGTH;
  };
  const Case Cases[] = {
      {"the first HOB", {{kGuidHob, 24, &kName}}, 0},
      {"an empty list: the end HOB at once", {}, kNone},
      {"behind other types of odd lengths", {{kMemory, 48}, {0x0003, 13}, {0x1234, 9}, {kGuidHob, 31, &kName}}, 3},
      {"behind other names", {{kGuidHob, 24, &kFirstByte}, {kGuidHob, 40, &kLastByte}, {kGuidHob, 27, &kName}}, 2},
      {"every near miss and no match",
       {{kGuidHob, 24, &kFirstByte}, {kGuidHob, 24, &kSecondWord}, {kGuidHob, 24, &kThirdWord}, {kGuidHob, 24, &kLastByte}},
       kNone},
      {"the first of two", {{kGuidHob, 24, &kName}, {kGuidHob, 24, &kName}}, 0},
      {"over GUID-extension HOBs of 8 to 23 bytes",
       {{kGuidHob, 8}, {kGuidHob, 12, &kName}, {kGuidHob, 16, &kName}, {kGuidHob, 23, &kName}, {kGuidHob, 24, &kName}},
       4},
      {"the name in a HOB of another type", {{kMemory, 40, &kName}}, kNone},
      {"HobLength 0 ends the walk", {{kMemory, 0}, {kGuidHob, 24, &kName}}, kNone},
      {"HobLength 7 of a GUID-extension HOB ends the walk", {{kGuidHob, 7}, {kGuidHob, 24, &kName}}, kNone},
      {"an end HOB of 48 bytes ends the walk", {{kEnd, 48, &kName}, {kGuidHob, 24, &kName}}, kNone},
      {"the longest HOB", {{kMemory, 0xFFFF}, {kGuidHob, 24, &kName}}, 1},
      // A caller that needs room for its data behind the name.
      {"a named HOB one byte short of the least length is passed over",
       {{kGuidHob, 283, &kName}, {kGuidHob, 24, &kName}, {kGuidHob, 284, &kName}}, 2, 284},
      {"no named HOB of the least length", {{kGuidHob, 24, &kName}, {kGuidHob, 200, &kName}}, kNone, 284},
  };
  for (const Case& C : Cases) {
    for (size_t Offset : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(C.Name) + ", list at offset " + std::to_string(Offset));
      std::vector<size_t> Starts;
      const std::vector<UINT8> List = Lay(C.Hobs, Offset, &Starts);
      const UINT8* First = List.data() + Offset;
      EXPECT_EQ(C.Found, IndexOf(List.data(), Starts, FindGuidHobWords(First, kWords, C.MinLength)));
      UINT32 Length = 0;
      const UINT8* Found = C.MinLength == 284 ? FindGuidHob<kWords, 284>(First, &Length)
                                              : FindGuidHob<kWords>(First, &Length);
      EXPECT_EQ(C.Found, IndexOf(List.data(), Starts, Found)) << "with the name as constant words";
      if (Found != nullptr) {
        EXPECT_EQ(HobLengthOf(Found), Length) << "the found HOB's length, handed back";
      }
    }
  }
  EXPECT_EQ(nullptr, FindGuidHobWords(nullptr, kWords));
}

// A GUID-extension HOB too short for a name, then the end HOB, against the
// end of a readable page: the bytes that could be read there spell the wanted
// name as far as they go, so only the length test keeps the search from
// comparing past the list.
TEST(FindGuidHob, ReadsNoNameAShortHobCannotHold) {
  GuardPage Page;
  ASSERT_TRUE(Page.Ok());
  for (UINT16 Length : {8, 12, 16, 20, 23}) {
    SCOPED_TRACE(Length);
    UINT8* Hob = Page.Tail(Length + 8u);
    std::memcpy(Hob + 8, &kName, Length - 8u);
    std::memcpy(Hob, &kGuidHob, 2);
    std::memcpy(Hob + 2, &Length, 2);
    const UINT16 End[4] = {kEnd, 8, 0, 0};
    std::memcpy(Hob + Length, End, 8);
    EXPECT_EQ(nullptr, FindGuidHobWords(Hob, kWords));
  }
}

}  // namespace
