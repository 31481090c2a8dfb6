// Fuzz target: pcdtool's image check and decoder (and, in host64, the dumps)
// on arbitrary bytes taken as a RAW-section image.
//
// Besides running without a crash on any bytes:
//   - every problem is reported as a non-empty line;
//   - the decoder accepts exactly the images in which the check finds no error
//     (warnings allowed);
//   - the dumps of a decoded image are non-empty texts;
//   - in host32, where the module links, an image the check passes is one the
//     PCD module builds and publishes.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/pcd_image_decode.h"
#if PCDTOOL_FUZZ_DUMP
#include "tools/pcdtool/dump/dump.h"
#endif
#if PCDTOOL_FUZZ_MODULE
#include "fake_pei/fake_pei.h"
#include "pcd_service_pei/service_tables.h"
#endif

namespace {
constexpr const char* kTargetName = "pcdtool_check_fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::span<const UINT8> Image(Data, Size);
  const std::vector<pcd_image::Problem> Problems = pcd_image::CheckImage(Image);
  for (const pcd_image::Problem& P : Problems)
    FUZZ_CHECK(!pcd_image::FormatProblem(P).empty(), "an empty problem line");

  bool Decoded = false;
  pcd_image::DecodedImage D;
  try {
    D = pcd_image::Decode(Image);
    Decoded = true;
  } catch (const std::runtime_error&) {
  } catch (const std::exception& E) {
    fuzz::Fail(kTargetName, (std::string("the decoder threw something other than its refusal: ") + E.what()).c_str());
  }
  FUZZ_CHECK(Decoded == !pcd_image::HasErrors(Problems), "the decoder and the check disagree about an image");
  if (!Decoded) return 0;
#if PCDTOOL_FUZZ_DUMP
  FUZZ_CHECK(!pcdtool::DumpText(D).empty(), "an empty text dump");
  FUZZ_CHECK(!pcdtool::DumpJson(D).empty(), "an empty JSON dump");
#endif
#if PCDTOOL_FUZZ_MODULE
  fake_pei::FakePei Pei;
  EFI_PEI_FILE_HANDLE File = Pei.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, {Data, Data + Size}}});
  FUZZ_CHECK(PcdServiceEntry(File, Pei.Services()) == EFI_SUCCESS, "the module refused an image the check passed");
  FUZZ_CHECK(Pei.HobGuardIntact(), "the module wrote behind the HOB list");
#endif
  return 0;
}
