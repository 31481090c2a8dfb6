// The built image's start-up: the database built from the module's first
// RAW section and the services published, or a start refused with nothing
// published; and the start from memory after shadowing, which publishes
// again only over a database the first start left. Foundations that fail a
// HOB, have no RAW section to give, or hand out section data behind bytes
// that are no RAW section header are among the cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/guest_layout.h"
#include "host_pi/service_slots.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "emulator/tests/test_images.h"
#include "pcd_service_pei/image_tests/pcd_image.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/ppi/pcd.h"

namespace {

using pcd_db_builder::Le32;
using pcd_image::Bytes;
using pcd_image::PcdImage;

const emu::Guid kSvc = emu::GuidFromPi(PCD_SERVICE_PPI_GUID);

pcd_db_builder::BuildResult OneToken() {
  pcd_db_builder::PcdDbDescription D;
  D.Token({.Name = "L32", .Datum = DATUM_32, .Value = Le32(0x600DF00D)});
  return pcd_db_builder::Build(D);
}

// The section data the foundation hands out, behind the header bytes a
// case writes in front of it and a word of erased flash before those, as a
// file's bytes lie in front of its sections (in scratch memory, set up
// before the boot).
pcd_image::BootPlan HandingOut(Bytes Header, const Bytes& Image, emu::GuestWidth W) {
  pcd_image::BootPlan Plan = pcd_image::WithImage(Image, W);
  Plan.BeforeBoot = [Header, Image](emu::PeiFoundation& Pei) {
    Bytes Bytes_(4, 0xFF);
    Bytes_.insert(Bytes_.end(), Header.begin(), Header.end());
    Bytes_.insert(Bytes_.end(), Image.begin(), Image.end());
    const uint32_t Data = Pei.Scratch(Bytes_.data(), Bytes_.size()) + 4 + uint32_t(Header.size());
    pcd_image::ReplaceService(Pei, PEI_SERVICE_WORD(FfsFindSectionData), "FfsFindSectionData, handing out " +
                              std::to_string(Data), [Data](emu::Cpu& C) {
                                C.WriteWord(C.Arg(3), Data);
                                C.ReturnStatus(EFI_SUCCESS);
                              });
  };
  return Plan;
}

Bytes Concat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class ImageStart : public pcd_image::WidthTest {};
INSTANTIATE_TEST_SUITE_P(Widths, ImageStart, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

TEST_P(ImageStart, BuildsThePublishedDatabaseOrRefusesWithNothingPublished) {
  const pcd_db_builder::BuildResult R = OneToken();
  const uint32_t Size = uint32_t(R.Image.size());
  // An image whose DbLength (and section) is longer than the largest HOB's data.
  Bytes Long = R.Image;
  Long.resize(65512, 0);
  const Bytes LongLength = Le32(65512);
  std::copy(LongLength.begin(), LongLength.end(), Long.begin() + offsetof(PCD_DB_HEADER, DbLength));

  struct Case {
    const char* Name;
    pcd_image::BootPlan Plan;
    EFI_STATUS Status;
    bool DatabaseHob;  // left behind, published or not
  };
  pcd_image::BootPlan NoRaw;
  NoRaw.Width = W;
  pcd_image::BootPlan FailDb = pcd_image::WithImage(R.Image, W);
  FailDb.Options.FailCreateHob = 1;
  pcd_image::BootPlan FailTable = pcd_image::WithImage(R.Image, W);
  FailTable.Options.FailCreateHob = 2;
  pcd_image::BootPlan NullData = pcd_image::WithImage(R.Image, W);
  NullData.BeforeBoot = [](emu::PeiFoundation& Pei) {
    pcd_image::ReplaceService(Pei, PEI_SERVICE_WORD(FfsFindSectionData), "FfsFindSectionData, no address",
                              [](emu::Cpu& C) {
                                C.WriteWord(C.Arg(3), 0);
                                C.ReturnStatus(EFI_SUCCESS);
                              });
  };
  pcd_image::BootPlan NullHob = pcd_image::WithImage(R.Image, W);
  NullHob.BeforeBoot = [](emu::PeiFoundation& Pei) {
    pcd_image::ReplaceService(Pei, PEI_SERVICE_WORD(CreateHob), "CreateHob, no address", [](emu::Cpu& C) {
      C.WriteWord(C.Arg(3), 0);
      C.ReturnStatus(EFI_SUCCESS);
    });
  };
  const uint32_t RawHeader = 0x19000000u;  // the RAW type in the top byte
  const Case Cases[] = {
      {"the image", pcd_image::WithImage(R.Image, W), EFI_SUCCESS, true},
      {"no RAW section", NoRaw, EFI_NOT_FOUND, false},
      {"a database longer than a HOB holds", pcd_image::WithImage(Long, W), EFI_BAD_BUFFER_SIZE, false},
      {"CreateHob fails for the database", FailDb, EFI_OUT_OF_RESOURCES, false},
      {"CreateHob fails for the notification table", FailTable, EFI_OUT_OF_RESOURCES, true},
      {"CreateHob succeeds without an address", NullHob, EFI_OUT_OF_RESOURCES, false},
      {"section data at address 0", NullData, EFI_NOT_FOUND, false},
      // Bytes in front of the data that the foundation hands out.
      {"behind a 4-byte RAW header", HandingOut(Le32(RawHeader | (Size + 4)), R.Image, W), EFI_SUCCESS, true},
      {"behind an 8-byte RAW header", HandingOut(Concat(Le32(RawHeader | 0xFFFFFF), Le32(Size + 8)), R.Image, W),
       EFI_SUCCESS, true},
      {"behind a PE32 section header", HandingOut(Le32(0x10000000u | (Size + 4)), R.Image, W), EFI_NOT_FOUND, false},
      {"behind a RAW header shorter than itself", HandingOut(Le32(RawHeader | 3), R.Image, W), EFI_NOT_FOUND, false},
      {"behind an 8-byte RAW header shorter than itself",
       HandingOut(Concat(Le32(RawHeader | 0xFFFFFF), Le32(7)), R.Image, W), EFI_NOT_FOUND, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PcdImage P(C.Plan);
    ASSERT_EQ(1u, P.Report().Runs.size());
    EXPECT_EQ(C.Status, P.Report().Runs[0].Status) << P.Log();
    EXPECT_EQ(C.Status == EFI_SUCCESS, P.Published());
    EXPECT_EQ(C.DatabaseHob, P.DbData() != 0);
    EXPECT_EQ(C.Status == EFI_SUCCESS, P.HobNamed(PCD_NOTIFY_TABLE_HOB_GUID) != 0);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(0x600DF00Du, P.Value(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32), {1}));
    }
  }
}

// The start after shadowing (RegisterForShadow answering EFI_ALREADY_STARTED)
// publishes the services again only over the first start's database and
// the PPIs it installed: after a first start that left no database, or one
// that left a database but installed nothing, it publishes nothing and says
// EFI_NOT_FOUND. The emulated foundation shadows only a module whose first
// start succeeded, so the second start is made here as a foundation that
// shadows every registered module would make it.
TEST_P(ImageStart, TheStartAfterShadowingPublishesOnlyOverTheFirstStartsServices) {
  const pcd_db_builder::BuildResult R = OneToken();
  struct Case {
    const char* Name;
    Bytes Image;
    uint32_t FailCreateHob;
    EFI_STATUS First, Second;
  };
  const Case Cases[] = {
      {"a first start that published", R.Image, 0, EFI_SUCCESS, EFI_SUCCESS},
      {"a first start that left no database", Bytes(8, 0), 0, EFI_BAD_BUFFER_SIZE, EFI_NOT_FOUND},
      {"a first start that left a database only", R.Image, 2, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    pcd_image::BootPlan Plan = pcd_image::WithImage(C.Image, W);
    Plan.Options.FailCreateHob = C.FailCreateHob;
    PcdImage P(Plan);
    ASSERT_EQ(1u, P.Report().Runs.size());
    EXPECT_EQ(C.First, P.Report().Runs[0].Status);
    pcd_image::ReplaceService(P.Pei(), PEI_SERVICE_WORD(RegisterForShadow), "RegisterForShadow, started",
                              [](emu::Cpu& Cpu) { Cpu.ReturnStatus(EFI_ALREADY_STARTED); });
    const emu::CallOutcome Again =
        P.Cpu().Call(P.Report().Runs[0].Entry, {0, emu::kServicesPointer}, emu::kTempStackTop, 1'000'000);
    ASSERT_TRUE(Again.Completed) << Again.Fault;
    EXPECT_EQ(C.Second, Again.Status);
    EXPECT_EQ(C.First == EFI_SUCCESS, P.Published());
    if (C.First == EFI_SUCCESS) {
      EXPECT_EQ(0x600DF00Du, P.Value(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32), {1}));
    }
  }
  // The real shadowing: the memory copy's services over the first start's.
  pcd_image::BootPlan Plan = pcd_image::WithImage(R.Image, W);
  Plan.Options.DiscoverMemory = true;
  PcdImage P(Plan);
  ASSERT_EQ(2u, P.Report().Runs.size());
  EXPECT_EQ("memory", P.Report().Runs[1].From);
  EXPECT_EQ(EFI_SUCCESS, P.Report().Runs[1].Status);
  EXPECT_EQ(0x600DF00Du, P.Value(kSvc, PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32), {1}));
}

}  // namespace
