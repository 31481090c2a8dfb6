// The volume run_sample.sh packs, built through the emulator's packer: the
// VPD file first, the demo (waiting for the console), the console (waiting
// for the status-code handler PPI), the PCD module with the sample database
// and the status-code module, from the images of one width. Needs
// SAMPLE_BUILD_DIR and the image folders of emulator/tests/test_images.h.
#pragma once

#include <string>
#include <vector>

#include "emulator/tests/test_images.h"
#include "host_fv/depex.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "host_pi/guid_text.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "sample_platform/sample_ids.h"

namespace sample_test {

using namespace emu;

inline std::string Image(const std::string& Relative, GuestWidth W = GuestWidth::Ia32) {
  return test::ImageDir(W) + "/" + Relative;
}

inline Bytes SampleVolume(GuestWidth W = GuestWidth::Ia32) {
  auto Image = [W](const std::string& Relative) { return sample_test::Image(Relative, W); };
  auto Peim = [](const EFI_GUID& Name, const std::string& Path, const std::string& Ui, const std::string& Depex) {
    PackFile F;
    F.Name = GuidFromPi(Name);
    if (!Depex.empty()) F.Sections.push_back({EFI_SECTION_PEI_DEPEX, CompileDepex(Depex)});
    F.Sections.push_back(UserInterfaceSection(Ui));
    F.Sections.push_back({EFI_SECTION_PE32, ReadFileBytes(Path)});
    return F;
  };
  std::vector<PackFile> Files;
  Files.push_back({GuidFromPi(SAMPLE_VPD_FILE_GUID), kFileTypeRaw, {}, ReadFileBytes(std::string(SAMPLE_BUILD_DIR) + "/vpd.bin")});
  Files.push_back(Peim(SAMPLE_DEMO_FILE_GUID, Image("sample_platform/sample_demo_pei.efi"), "sample_demo_pei",
                       GuidText(GuidFromPi(SAMPLE_CONSOLE_READY_PPI_GUID))));
  Files.push_back(Peim(SAMPLE_CONSOLE_FILE_GUID, Image("sample_platform/sample_console_pei.efi"), "sample_console_pei",
                       "EFI_PEI_RSC_HANDLER_PPI"));
  PackFile Pcd = Peim(PCD_MODULE_FILE_GUID, Image("pcd_service_pei.efi"), "pcd_service_pei", "");
  Pcd.Sections.push_back({EFI_SECTION_RAW, ReadFileBytes(std::string(SAMPLE_BUILD_DIR) + "/pcd_db.bin")});
  Files.push_back(std::move(Pcd));
  Files.push_back(Peim(SAMPLE_STATUS_CODE_FILE_GUID, Image("status_code_dispatch_pei.efi"), "status_code_dispatch_pei", ""));
  return PackVolume(Files, kSampleVolumeSize);
}

}  // namespace sample_test
