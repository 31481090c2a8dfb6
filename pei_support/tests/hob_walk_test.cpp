// The GUID-HOB search in both its forms: the portable one the host builds run
// and the hand-scheduled IA-32 one the target images run. Both must find the
// same HOB on every list: odd lengths, GUID-extension HOBs too short for a
// name, lists that end at once, names that miss the wanted one by a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guard_page.h"
#include "pei_support/hob.h"
#include "pei_support/hob_walk_ia32.h"

namespace {

constexpr EFI_GUID kName = {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
constexpr GUID_WORDS kWords = WordsOf(kName);

constexpr UINT16 kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr UINT16 kMemory = EFI_HOB_TYPE_MEMORY_ALLOCATION;
constexpr UINT16 kEnd = EFI_HOB_TYPE_END_OF_HOB_LIST;

// kName with byte I of its 16 flipped.
EFI_GUID Miss(size_t I) {
  EFI_GUID G = kName;
  reinterpret_cast<UINT8*>(&G)[I] ^= 0x01;
  return G;
}
const EFI_GUID kFirstByte = Miss(0), kLastByte = Miss(15), kSecondWord = Miss(5), kThirdWord = Miss(10);

struct Hob {
  UINT16 Type;
  UINT16 Length;
  const EFI_GUID* Name = nullptr;  // as much of it as fits behind the header
};

// Lays the HOBs out one after another from Offset bytes into the buffer, with
// an end HOB of 8 bytes behind them (also when the list holds an end HOB of
// its own, which then ends the walk first); the starts of the HOBs in Starts.
std::vector<UINT8> Lay(const std::vector<Hob>& Hobs, size_t Offset, std::vector<size_t>* Starts) {
  std::vector<UINT8> B(Offset, 0x5A);
  for (const Hob& H : Hobs) {
    Starts->push_back(B.size());
    const size_t At = B.size();
    // A HOB claiming less than its header still has its header laid out.
    B.resize(At + (H.Length < 8 ? 8 : H.Length), 0xA5);
    std::memcpy(&B[At], &H.Type, 2);
    std::memcpy(&B[At + 2], &H.Length, 2);
    if (H.Name != nullptr && H.Length > 8)
      std::memcpy(&B[At + 8], H.Name, std::min<size_t>(16, H.Length - 8u));
  }
  const UINT16 End[4] = {kEnd, 8, 0, 0};
  B.insert(B.end(), reinterpret_cast<const UINT8*>(End), reinterpret_cast<const UINT8*>(End) + 8);
  return B;
}

constexpr int kNone = -1;

int IndexOf(const UINT8* Base, const std::vector<size_t>& Starts, const UINT8* Found) {
  if (Found == nullptr) return kNone;
  for (size_t I = 0; I < Starts.size(); ++I)
    if (Base + Starts[I] == Found) return int(I);
  return -2;
}

TEST(FindGuidHob, BothFormsFindTheSameHob) {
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
      EXPECT_EQ(C.Found, IndexOf(List.data(), Starts, FindGuidHobWords(First, kWords, C.MinLength)))
          << "portable form";
      UINT32 Length = 0;
      const UINT8* Ia32 = C.MinLength == 284 ? FindGuidHobIa32<kWords, 284>(First, &Length)
                                             : FindGuidHobIa32<kWords, 24>(First, &Length);
      EXPECT_EQ(C.Found, IndexOf(List.data(), Starts, Ia32)) << "IA-32 form";
      if (Ia32 != nullptr) {
        EXPECT_EQ(HobLengthOf(Ia32), Length) << "the found HOB's length, as the IA-32 form hands it back";
      }
    }
  }
  EXPECT_EQ(nullptr, FindGuidHobWords(nullptr, kWords));
  UINT32 Length;
  EXPECT_EQ(nullptr, (FindGuidHobIa32<kWords, 24>(nullptr, &Length)));
}

// A GUID-extension HOB too short for a name, then the end HOB, against the
// end of a readable page: the bytes that could be read there spell the wanted
// name as far as they go, so only the length test keeps either form from
// comparing past the list.
TEST(FindGuidHob, NeitherFormReadsANameAShortHobCannotHold) {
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
    UINT32 Found;
    EXPECT_EQ(nullptr, (FindGuidHobIa32<kWords, 24>(Hob, &Found)));
  }
}

}  // namespace
