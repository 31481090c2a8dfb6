// An image made by pcdtool from the example description (checked in as
// data/platform.pcd; the CLI test keeps it equal to what the tool builds)
// served by the PCD module on the fake foundation: every token reads back as
// the decoder reads the image, and the SKUs switch as described.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "fake_pei/pei_test.h"
#include "pcd_service_pei/service_tables.h"
#include "pi/ppi/pcd.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/pcd_image_decode.h"

namespace {

using pcd_image::Bytes;

// From the example description.
constexpr EFI_GUID kVideo = {0x8F1E2D3C, 0x4B5A, 0x4978, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF7}};
constexpr EFI_GUID kBootConfig = {0x6E2D9F0A, 0x3B41, 0x4C55, {0x9A, 0x77, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}};

Bytes ReadGolden() {
  std::ifstream F(PCDTOOL_GOLDEN_IMAGE, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

class ToolImageInModule : public PeiTest {
 protected:
  Bytes Image = ReadGolden();
  pcd_image::DecodedImage D;
  const PCD_SERVICE_PPI* Svc = nullptr;
  const EFI_PEI_PCD_PPI* Pi = nullptr;
  const PCD_INFO_SERVICE_PPI* Info = nullptr;

  void SetUp() override {
    ASSERT_FALSE(Image.empty());
    ASSERT_TRUE(pcd_image::CheckImage(Image).empty());
    D = pcd_image::Decode(Image);
    Pei.InstallVariablePpi();
    Pei.SetVariable(u"BootConfig", kBootConfig, {0x01, 0x00, 0x2A, 0x00, 0x10, 0x27});
    EFI_PEI_FILE_HANDLE File = Pei.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, Image}}, 3);
    ASSERT_EQ(EFI_SUCCESS, PcdServiceEntry(File, Pei.Services()));
    Svc = static_cast<const PCD_SERVICE_PPI*>(Pei.FindPpi(PCD_SERVICE_PPI_GUID));
    Pi = static_cast<const EFI_PEI_PCD_PPI*>(Pei.FindPpi(EFI_PEI_PCD_PPI_GUID));
    Info = static_cast<const PCD_INFO_SERVICE_PPI*>(Pei.FindPpi(PCD_INFO_SERVICE_PPI_GUID));
    ASSERT_TRUE(Svc && Pi && Info);
  }

  // The token's current value as the module hands it out, by local number or
  // by (space GUID, space token) for the tokens of the ex map.
  Bytes Read(const pcd_image::DecodedToken& T) const {
    const EFI_GUID* G = T.SpaceToken ? &D.Guids.at(*T.SpaceIndex) : nullptr;
    const UINTN N = T.SpaceToken ? *T.SpaceToken : T.Number;
    const UINT32 Size = UINT32(G ? Pi->GetSize(G, N) : Svc->GetSize(N));
    Bytes V(Size);
    UINT64 X = 0;
    switch (T.Datum) {
      case DATUM_PTR: {
        const UINT8* P = static_cast<const UINT8*>(G ? Pi->GetPtr(G, N) : Svc->GetPtr(N));
        if (P) std::memcpy(V.data(), P, Size);
        return V;
      }
      case DATUM_8: X = G ? Pi->Get8(G, N) : Svc->Get8(N); break;
      case DATUM_16: X = G ? Pi->Get16(G, N) : Svc->Get16(N); break;
      case DATUM_32: X = G ? Pi->Get32(G, N) : Svc->Get32(N); break;
      default: X = G ? Pi->Get64(G, N) : Svc->Get64(N);
    }
    for (UINT32 I = 0; I < Size; ++I) V[I] = UINT8(X >> (8 * I));
    return V;
  }

  const pcd_image::DecodedToken& Named(const std::string& Label) const {
    for (const auto& T : D.Tokens)
      if (T.SpaceName + "." + T.Name == Label) return T;
    throw std::runtime_error("no token " + Label);
  }
};

TEST_F(ToolImageInModule, EveryTokenReadsAsTheImageHoldsIt) {
  for (const pcd_image::DecodedToken& T : D.Tokens) {
    SCOPED_TRACE(T.SpaceName + "." + T.Name);
    if (T.Storage == STORAGE_VPD) {  // its bytes lie at the VPD base address, not in this process
      EXPECT_EQ(Svc->GetSize(T.Number), T.Size);
      continue;
    }
    if (T.Storage == STORAGE_HII) continue;  // reads the variable; below
    EXPECT_EQ(Read(T), T.Value);
    EFI_PCD_INFO I{};
    if (!T.SpaceToken) {
      ASSERT_EQ(EFI_SUCCESS, Info->GetInfo(T.Number, &I));
      ASSERT_NE(I.PcdName, nullptr);
      EXPECT_EQ(std::string(I.PcdName), T.SpaceName + "." + T.Name);
      EXPECT_EQ(I.PcdSize, T.Size);
    }
  }
  // The HII token takes bytes 2 and 3 of its variable.
  EXPECT_EQ(Read(Named("Board.BootFlags")), (Bytes{0x2A, 0x00}));
}

TEST_F(ToolImageInModule, SkusSwitchAsDescribed) {
  EXPECT_EQ(Pi->Get32(&kVideo, 0x1001), 800u);
  Pi->SetSku(1);
  EXPECT_EQ(Info->GetSku(), 1u);
  EXPECT_EQ(Pi->Get32(&kVideo, 0x1001), 1024u);
  EXPECT_EQ(Pi->Get32(&kVideo, 0x1002), 768u);
  EXPECT_EQ(Pi->Get8(&kVideo, 7), 32u);  // SKU 2's value, not SKU 1's
  const auto& Name = Named("Board.BoardName");
  EXPECT_EQ(Svc->GetSize(Name.Number), 13u);
  EXPECT_STREQ(static_cast<const char*>(Svc->GetPtr(Name.Number)), "Emu Board XL");
  // Every change the dump lists for SKU 1 is what the module now serves.
  for (const pcd_image::SkuChange& C : D.Skus.at(0).Changes) EXPECT_EQ(Read(D.Tokens.at(C.Token - 1)), C.After);
}

}  // namespace
