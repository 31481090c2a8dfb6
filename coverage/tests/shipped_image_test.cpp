// The report on the real status-code image: its symbol file's listing is in
// step with the code, and a recorded placement counts only when it holds
// exactly the shipped image, in either form, wherever it was placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "coverage/branch_coverage.h"
#include "coverage/image_listing.h"
#include "host_fv/pe32_image.h"
#include "host_pi/file_io.h"

namespace coverage {
namespace {

const std::string kImage = std::string(PEI_IMAGE_DIR) + "/status_code_dispatch_pei.efi";
const std::string kSymbols = std::string(PEI_IMAGE_DIR) + "/status_code_dispatch_pei.debug";

TEST(ShippedImage, ListingOfTheSymbolFileIsInStep) {
  const ShippedImage Image(kImage);
  const auto L = ListImage(kSymbols, Image.Machine(), PEI_SOURCE_ROOT, kImage + ".map");
  ASSERT_FALSE(L.empty());
  std::set<uint64_t> Starts;
  std::set<std::string> Functions;
  for (const auto& I : L) {
    Starts.insert(I.Address);
    Functions.insert(I.Function);
    EXPECT_EQ(std::string::npos, I.File.find(PEI_SOURCE_ROOT)) << I.File;
  }
  EXPECT_TRUE(Functions.count("StatusCodeDispatchEntry"));
  EXPECT_TRUE(Functions.count("ReportStatusCode"));
  EXPECT_TRUE(Functions.count("DispatchReportIa32"));  // from the linker map
  // Every conditional branch lands on an instruction start of the listing:
  // a decoder that ran out of step through data would break this.
  unsigned Branches = 0;
  for (const auto& I : L) {
    if (!I.Condition) continue;
    ++Branches;
    EXPECT_TRUE(Starts.count(I.Target)) << std::hex << I.Address << " " << I.Mnemonic << " -> " << I.Target;
    EXPECT_TRUE(Starts.count(I.Address + I.Length)) << std::hex << I.Address;
  }
  EXPECT_GT(Branches, 20u);
}

RecordedImage Placed(const emu::Bytes& File, uint32_t FirstByte) {
  const emu::PeImage I = emu::ParsePe(File);
  const emu::Bytes B = emu::LoadPe(File, I, FirstByte);
  return RecordedImage{"status_code_dispatch_pei", FirstByte, FirstByte - I.HeaderRva, {B.begin(), B.end()}, {}};
}

TEST(ShippedImage, MatchesItsPlacementsOnly) {
  const ShippedImage Image(kImage);
  const emu::Bytes Pe32 = emu::ReadFileBytes(kImage);
  const emu::Bytes Te = emu::ConvertToTe(Pe32);
  const RecordedImage InFlash = Placed(Pe32, 0xFFFC2140), InMemory = Placed(Pe32, 0x01000000),
                      AsTe = Placed(Te, 0xFFFC3000);
  EXPECT_TRUE(Image.Matches(InFlash));
  EXPECT_TRUE(Image.Matches(InMemory));
  EXPECT_TRUE(Image.Matches(AsTe));

  RecordedImage Damaged = InFlash;
  Damaged.Bytes[0x200] ^= 1;  // in the code
  EXPECT_FALSE(Image.Matches(Damaged));
  RecordedImage Moved = InFlash;  // the bytes of one place said to lie at another
  Moved.Base += 0x1000;
  Moved.RvaZero += 0x1000;
  EXPECT_FALSE(Image.Matches(Moved));
  // A recording that ends one byte short of the last section's end.
  const emu::PeImage Pe = emu::ParsePe(Pe32);
  uint32_t End = 0;
  for (const auto& S : Pe.Sections) End = std::max(End, S.VirtualAddress + S.VirtualSize);
  RecordedImage Cut = InFlash;
  ASSERT_LE(End, Cut.Bytes.size());
  Cut.Bytes.resize(End - 1);
  EXPECT_FALSE(Image.Matches(Cut));
}

}  // namespace
}  // namespace coverage
