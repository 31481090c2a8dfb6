#include "pcd_service_pei/image_tests/pcd_image.h"

#include <gtest/gtest.h>

#include "emulator/guest_layout.h"
#include "emulator/tests/test_images.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/hob.h"
#include "pi/ppi/pcd.h"

namespace pcd_image {

BootPlan WithImage(const Bytes& Image, emu::GuestWidth Width) {
  BootPlan Plan;
  Plan.Width = Width;
  Plan.Sections.push_back({EFI_SECTION_RAW, Image});
  return Plan;
}

uint64_t ReplaceService(emu::PeiFoundation& Pei, unsigned Slot, const std::string& Name, emu::Cpu::Service S) {
  emu::Cpu& C = Pei.Machine();
  const uint64_t At = emu::kServicesTable + emu::ServiceSlotOffset(Pei.Width(), Slot);
  const uint64_t Old = C.ReadWord(At);
  C.WriteWord(At, C.AddService(Name, std::move(S)));
  return Old;
}

PcdImage::PcdImage(const BootPlan& Plan) {
  emu::PackFile F;
  F.Name = emu::GuidFromPi(PCD_MODULE_FILE_GUID);
  F.Type = emu::kFileTypePeim;
  F.Sections.push_back({EFI_SECTION_PE32, emu::test::ModuleImage("pcd_service_pei", Plan.Width)});
  F.Sections.insert(F.Sections.end(), Plan.Sections.begin(), Plan.Sections.end());
  F.Sections.push_back(emu::UserInterfaceSection("pcd_service_pei"));
  Pei_ = std::make_unique<emu::PeiFoundation>(emu::PackVolume({F}), Plan.Variables, Plan.Options,
                                               [this](const std::string& S) { Log_ += S; });
  if (Plan.BeforeBoot) Plan.BeforeBoot(*Pei_);
  Report_ = Pei_->Boot();
  EXPECT_FALSE(Report_.Faulted) << Report_.Fault << Log_;
  EXPECT_EQ(Plan.Width, Pei_->Width());
}

bool PcdImage::Published() const { return Pei_->Locate(emu::GuidFromPi(PCD_SERVICE_PPI_GUID)).has_value(); }

EFI_STATUS PcdImage::Status(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args) {
  const emu::CallOutcome Out = Pei_->CallPpi(Ppi, Slot, Args);
  EXPECT_TRUE(Out.Completed) << Out.Fault;
  return Out.Status;
}

uint64_t PcdImage::Value(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args, unsigned Bytes) {
  const emu::CallOutcome Out = Pei_->CallPpi(Ppi, Slot, Args);
  EXPECT_TRUE(Out.Completed) << Out.Fault;
  if (Bytes == 0) return Out.Word;
  return Bytes >= 8 ? Out.Result : Out.Result & ((uint64_t(1) << 8 * Bytes) - 1);
}

std::vector<uint64_t> PcdImage::ValueArgs(uint64_t Value, unsigned Bytes) const {
  if (Width() == emu::GuestWidth::Ia32 && Bytes == 8) return {uint32_t(Value), uint32_t(Value >> 32)};
  return {Value};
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
