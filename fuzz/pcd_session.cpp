// The session's public face: the start plan decoded from the input, the
// module started on the fake foundation with its checks, the calls run.
#include "fuzz/pcd_session_state.h"

namespace pcd_fuzz {

Session::State* detail::gState = nullptr;

StartPlan StartPlan::Decode(fuzz::FuzzInput& In) {
  StartPlan P;
  const uint8_t A = In.U8();
  const uint8_t B = In.U8();
  P.Misalign = A & 7;
  P.VariablePpi = (A & 8) != 0;
  P.FailSecondGetVariable = (A & 0x10) != 0;
  P.ShadowStart = (A & 0x20) != 0;
  P.OtherSectionFirst = (A & 0x40) != 0;
  if (A & 0x80) {
    if (B & 0x80) P.FailCreateHob = 1 + (B & 1);
    else {
      P.FailAllocatePool = 1 + (B & 7);
      P.FailAllocateTimes = 1 + ((B >> 3) & 7);
    }
  } else {
    // Without a failure plan, the low bits of B place a short GUID HOB and
    // make GetHobList fail.
    if (B & 0x0F) P.ShortGuidHob = uint16_t(8 + (B & 0x0F));
    P.NoHobList = (B & 0x30) == 0x30;
  }
  // Bit 6 of B: the section's size and header form follow.
  if (B & 0x40) {
    P.SectionBytes = In.U16();
    P.ExtendedHeader = In.Bit();
  }
  return P;
}

Session::Session() : S_(std::make_unique<State>()) { gState = S_.get(); }

Session::~Session() {
  S_->Poison(false);
  gState = nullptr;
}

uint32_t Session::VpdBase() const { return uint32_t(uintptr_t(S_->Vpd.get())); }

bool Session::Start(const std::vector<uint8_t>& Image, const StartPlan& Plan) {
  State& S = *S_;
  if (Plan.VariablePpi) S.Pei.InstallVariablePpi();
  for (const Variable& V : Plan.Variables) S.Pei.SetVariable(V.Name, V.Vendor, V.Data);
  if (Plan.FailSecondGetVariable) S.Pei.FailSecondGetVariable(EFI_NOT_FOUND);
  if (Plan.ShortGuidHob != 0) S.Pei.AppendShortGuidHob(PCD_DB_HOB_GUID, Plan.ShortGuidHob);
  std::vector<fake_pei::Section> Sections;
  if (Plan.OtherSectionFirst) Sections.push_back({EFI_SECTION_PEI_DEPEX, {1, 2, 3}});
  // The section holds exactly the image, or as many bytes as the plan says
  // (the image cut, or zero-padded); the fake puts the section header in
  // front, and the module reads nothing of the image beyond the section.
  std::vector<uint8_t> Section = Image;
  if (Plan.SectionBytes) Section.resize(*Plan.SectionBytes, 0);
  const std::vector<uint8_t> Held = Section;
  Sections.push_back({EFI_SECTION_RAW, std::move(Section), Plan.ExtendedHeader});
  S.File = S.Pei.AddFile(0, PCD_MODULE_FILE_GUID, std::move(Sections), Plan.Misalign);
  if (Plan.FailCreateHob) S.Pei.Fail(fake_pei::Service::CreateHob, Plan.FailCreateHob);
  if (Plan.FailAllocatePool)
    S.Pei.Fail(fake_pei::Service::AllocatePool, Plan.FailAllocatePool, EFI_OUT_OF_RESOURCES, Plan.FailAllocateTimes);

  const EFI_STATUS St = PcdServiceEntry(S.File, S.Pei.Services());
  FUZZ_CHECK(IsStatus(St), "the entry returned something that is not a status");
  FUZZ_CHECK(S.Pei.HobGuardIntact(), "the start wrote behind the HOB list");
  const bool Published = S.Pei.FindPpi(PCD_SERVICE_PPI_GUID) != nullptr;
  FUZZ_CHECK(Published == (S.Pei.FindPpi(EFI_PEI_PCD_PPI_GUID) != nullptr) &&
                 Published == (S.Pei.FindPpi(PCD_INFO_SERVICE_PPI_GUID) != nullptr) &&
                 Published == (S.Pei.FindPpi(EFI_GET_PCD_INFO_PPI_GUID) != nullptr),
             "some of the four PPIs published, not all");
  FUZZ_CHECK(Published == (St == EFI_SUCCESS), "the entry status does not say whether the services are published");
  if (!Published) return false;
  // What was published is a copy of bytes the section holds.
  FUZZ_CHECK(Held.size() >= sizeof(PCD_DB_HEADER), "a database published from a section too short for a header");
  const uint32_t DbLength = ReadLe32(Held.data() + offsetof(PCD_DB_HEADER, DbLength));
  FUZZ_CHECK(DbLength <= Held.size(), "a database published from an image that claims more than its section holds");
  const auto Built = S.Pei.FirstHobData(PCD_DB_HOB_GUID);
  FUZZ_CHECK(Built.size() >= DbLength && std::memcmp(Built.data(), Held.data(), DbLength) == 0,
             "the database is not a copy of the section's image");

  if (Plan.ShadowStart) {
    S.Pei.Shadow();
    FUZZ_CHECK(PcdServiceEntry(S.File, S.Pei.Services()) == EFI_SUCCESS, "the start from memory failed");
  }
  S.Svc = static_cast<const PCD_SERVICE_PPI*>(S.Pei.FindPpi(PCD_SERVICE_PPI_GUID));
  S.Pi = static_cast<const EFI_PEI_PCD_PPI*>(S.Pei.FindPpi(EFI_PEI_PCD_PPI_GUID));
  S.Info = static_cast<const PCD_INFO_SERVICE_PPI*>(S.Pei.FindPpi(PCD_INFO_SERVICE_PPI_GUID));
  S.PiInfo = static_cast<const EFI_GET_PCD_INFO_PPI*>(S.Pei.FindPpi(EFI_GET_PCD_INFO_PPI_GUID));
  S.Snapshot();
  S.Poison(true);
  S.PinVpd();
  S.CheckAfterCall();
  // Every call finds no list, so calls that are compared with each other see
  // the same foundation.
  if (Plan.NoHobList) S.Pei.Fail(fake_pei::Service::GetHobList, 1, EFI_NOT_FOUND, 1u << 30);
  return true;
}

void Session::RunCalls(fuzz::FuzzInput& In) {
  State& S = *S_;
  S.In = &In;
  while (!In.Empty() && S.Calls < kMaxCalls) S.One();
  S.In = nullptr;
}

}  // namespace pcd_fuzz
