#include "pcd_service_pei/image_tests/pcd_image.h"

#include <gtest/gtest.h>

#include "emulator/guest_layout.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/hob.h"
#include "pi/ppi/pcd.h"

namespace pcd_image {

BootPlan WithImage(const Bytes& Image) {
  BootPlan Plan;
  Plan.Sections.push_back({EFI_SECTION_RAW, Image});
  return Plan;
}

uint32_t ReplaceService(emu::PeiFoundation& Pei, unsigned Slot, const std::string& Name, emu::Cpu::Service S) {
  emu::Cpu& C = Pei.Machine();
  const uint32_t At = emu::kServicesTable + 4 * Slot;
  const uint32_t Old = C.Read32(At);
  C.Write32(At, C.AddService(Name, std::move(S)));
  return Old;
}

PcdImage::PcdImage(const BootPlan& Plan) {
  emu::PackFile F;
  F.Name = emu::GuidFromPi(PCD_MODULE_FILE_GUID);
  F.Type = emu::kFileTypePeim;
  F.Sections.push_back({EFI_SECTION_PE32, emu::ReadFileBytes(std::string(PEI_IMAGE_DIR) + "/pcd_service_pei.efi")});
  F.Sections.insert(F.Sections.end(), Plan.Sections.begin(), Plan.Sections.end());
  F.Sections.push_back(emu::UserInterfaceSection("pcd_service_pei"));
  Pei_ = std::make_unique<emu::PeiFoundation>(emu::PackVolume({F}), Plan.Variables, Plan.Options,
                                               [this](const std::string& S) { Log_ += S; });
  if (Plan.BeforeBoot) Plan.BeforeBoot(*Pei_);
  Report_ = Pei_->Boot();
  EXPECT_FALSE(Report_.Faulted) << Report_.Fault << Log_;
}

bool PcdImage::Published() const { return Pei_->Locate(emu::GuidFromPi(PCD_SERVICE_PPI_GUID)).has_value(); }

EFI_STATUS PcdImage::Status(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint32_t>& Args) {
  const emu::CallOutcome Out = Pei_->CallPpi(Ppi, Slot, Args);
  EXPECT_TRUE(Out.Completed) << Out.Fault;
  return EfiStatusFrom32(Out.Eax);
}

uint64_t PcdImage::Value(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint32_t>& Args, unsigned Bytes) {
  const emu::CallOutcome Out = Pei_->CallPpi(Ppi, Slot, Args);
  EXPECT_TRUE(Out.Completed) << Out.Fault;
  const uint64_t Both = uint64_t(Out.Edx) << 32 | Out.Eax;
  return Bytes >= 8 ? Both : Both & ((uint64_t(1) << 8 * Bytes) - 1);
}

uint32_t PcdImage::HobNamed(const EFI_GUID& Name) const {
  for (const auto& H : Pei_->Hobs())
    if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Name == emu::GuidFromPi(Name)) return H.Address;
  return 0;
}

uint32_t PcdImage::DbData() const {
  const uint32_t Hob = HobNamed(PCD_DB_HOB_GUID);
  return Hob != 0 ? Hob + 24 : 0;
}

Bytes PcdImage::Read(uint32_t Address, size_t Size) const {
  Bytes B(Size);
  Pei_->Machine().Read(Address, B.data(), Size);
  return B;
}

}  // namespace pcd_image
