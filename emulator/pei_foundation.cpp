// The foundation's set-up (flash with the images rebased in place, temporary
// RAM, the services table, the HOB list, its own PPIs), the boot, and the
// library surface for benchmarks and tests. Services, dispatch and the log
// are in foundation_services.cpp, foundation_dispatch.cpp and boot_log.cpp.
#include "emulator/pei_foundation.h"

#include <algorithm>
#include <cstring>

#include "emulator/foundation_module.h"
#include "emulator/guest_layout.h"
#include "emulator/guest_width.h"
#include "host_fv/ppi_names.h"
#include "fv_format/fv_format.h"
#include "host_pi/foundation_rules.h"
#include "host_pi/hex_text.h"
#include "host_pi/service_slots.h"
#include "pi/hob.h"
#include "pi/ppi_descriptor.h"
#include "pi/status.h"

namespace emu {
namespace {

// SetUpHobList writes the fields at fixed offsets that assume this size: the last one starts at
// 48, takes eight bytes and ends at 56.
constexpr uint32_t kHandoffLength = 56;  // EFI_HOB_HANDOFF_INFO_TABLE
constexpr uint32_t kEndHobLength = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr uint64_t kServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
// The major revision is in the upper 16 bits and the minor in the lower, so this is 0x00010046.
constexpr uint32_t kServicesRevision = (1u << 16) | 70;

}  // namespace

namespace {

// The width the volume's code is for: X64 when every PEIM image the reader
// takes is an x64 one (fvpack packs one machine's images in a volume), else
// IA-32, the processor a volume of both machines' images, or of none, gets.
GuestWidth WidthOfVolume(const Bytes& Original, const FirmwareVolume& Fv) {
  // Stays false until an x64 image has been read, which tells a volume of x64 images from one with
  // no readable image. An image that ParsePe refuses has no vote; reporting it is left to the
  // constructor.
  bool X64 = false;
  for (const auto& F : Fv.Files) {
    if (F.Type != kFileTypePeim && F.Type != kFileTypeCombinedPeimDriver) continue;
    const FvSection* Pe = F.FirstSection(EFI_SECTION_PE32);
    // The constructor makes the same choice, PE32 before TE. If the two differed, the width would
    // be judged from an image other than the one that runs.
    if (!Pe) Pe = F.FirstSection(EFI_SECTION_TE);
    if (!Pe) continue;
    try {
      const PeImage I = ParsePe(Bytes(Original.begin() + Pe->DataOffset, Original.begin() + Pe->DataOffset + Pe->DataSize));
      if (WidthOfMachine(I.Machine) != GuestWidth::X64) return GuestWidth::Ia32;
      X64 = true;
    } catch (const PeError&) {
    }
  }
  return X64 ? GuestWidth::X64 : GuestWidth::Ia32;
}

}  // namespace

// The order of the steps matters. The CPU width is settled before images are parsed for it, images
// are rebased in the host copy of the flash before that copy is written to the guest, and memory
// is mapped before anything is written there. Damaged files and images do not throw: they are
// collected in Report_.Refused, which Boot logs.
PeiFoundation::PeiFoundation(Bytes Volume, std::vector<Variable> Variables, BootOptions Options,
                             std::function<void(const std::string&)> SerialOut)
    : Original_(std::move(Volume)),
      Variables_(std::move(Variables)),
      Options_(Options),
      Out_(std::move(SerialOut)) {
  // A broken volume header refuses the whole volume (FvError); a damaged
  // file is refused and left out, as the ROM foundation leaves it out.
  Fv_ = ReadVolume(Original_);
  if (Fv_.Length > kFlashWindow)
    throw std::runtime_error("volume of " + std::to_string(Fv_.Length) + " bytes exceeds the 16 MiB flash window");
  // A width from the options overrides the one found in the volume.
  Cpu_ = std::make_unique<Cpu>(Options_.Width ? *Options_.Width : WidthOfVolume(Original_, Fv_));
  // The volume is placed so that its rounded-up length ends at kFlashEnd. If the alignment were
  // 0x1000, a volume of 0x12340 bytes would start 0x13000 below the end, with a gap above its last
  // byte.
  FlashBase_ = uint32_t(kFlashEnd - AlignUp(Fv_.Length, kFlashAlignment));
  // The fix-ups go into this copy, so Original_ keeps the images as they were linked. Bytes of the
  // input past the volume's own length are left out.
  Bytes Flash(Original_.begin(), Original_.begin() + Fv_.Length);
  // Modules keep pointers to entries of Fv_.Files, so entries are removed before the first pointer
  // is taken.
  std::erase_if(Fv_.Files, [this](const FvFile& F) {
    if (F.Fault.Kind == FV_FAULT_NONE) return false;
    Report_.Refused.push_back("file " + F.Label() + ": " + FvFaultText(F.Fault.Kind) + " (volume offset " +
                              HexWide(F.Fault.Offset, 1) + ")");
    return true;
  });
  if (Fv_.End.Kind != FV_FAULT_NONE)
    Report_.Refused.push_back("the file header at volume offset " + HexWide(Fv_.EndAt, 1) +
                              " and every file after it: " + FvFaultText(Fv_.End.Kind));
  for (const auto& F : Fv_.Files) {
    // A combined PEIM/driver file is dispatched in PEI as a PEIM.
    if (F.Type != kFileTypePeim && F.Type != kFileTypeCombinedPeimDriver) continue;
    auto M = std::make_unique<Module>();
    M->File = &F;
    M->Name = F.UiName.empty() ? GuidText(F.Name) : F.UiName;
    // The handle is the guest address of the file in flash, the value ModuleByHandle compares.
    M->FileHandle = FlashBase_ + F.Offset;
    const FvSection* Pe = F.FirstSection(EFI_SECTION_PE32);
    if (!Pe) Pe = F.FirstSection(EFI_SECTION_TE);
    if (!Pe) {
      Report_.Refused.push_back("file " + F.Label() + ": no PE32 or TE section");
      continue;
    }
    M->PeFile.assign(Original_.begin() + Pe->DataOffset, Original_.begin() + Pe->DataOffset + Pe->DataSize);
    try {
      M->Pe = ParsePe(M->PeFile, MachineOf(Cpu_->Width()));
    } catch (const PeError& E) {
      Report_.Refused.push_back("file " + F.Label() + ": its " + SectionTypeName(Pe->Type) +
                                " image at volume offset " + HexWide(Pe->DataOffset, 1) + ": " + E.what());
      continue;
    }
    if (const FvSection* D = F.FirstSection(EFI_SECTION_PEI_DEPEX)) {
      // This points into Original_, so those bytes must not be moved or replaced while modules
      // exist.
      M->Depex = &Original_[D->DataOffset];
      M->DepexSize = D->DataSize;
    }
    // An image that cannot run in place gets no XipBase, no rebasing and no registered address
    // range, but its module is still kept.
    if (M->Pe.ExecutesInPlace) {
      M->XipBase = FlashBase_ + Pe->DataOffset;
      // What a firmware build's rebasing does: the image in flash is fixed
      // up for the address it executes at.
      RebaseInPlace(&Flash[Pe->DataOffset], Pe->DataSize, M->Pe, M->XipBase);
      // Reports count offsets from RVA 0, as the link map and the symbol
      // file do; for TE it lies HeaderRva bytes in front of the TE header.
      Cpu_->AddImage(M->Name, M->XipBase, M->Pe.SizeOfImage, M->Pe.HeaderRva);
    }
    Modules_.push_back(std::move(M));
  }
  SetUpMemory();
  Cpu_->Write(FlashBase_, Flash.data(), Flash.size());
  SetUpServices();
  SetUpHobList();
  InstallFoundationPpis();
  Cpu_->OnSerial = [this](char C) { this->Serial(C); };
  // The counts are kept whether or not tracing is on. Calls and Instructions add up, while the
  // other two hold the worst single call: calls of 100 and 300 instructions give Instructions 400
  // and MaxInstructions 300.
  Cpu_->OnCall = [this](const ObservedCall& C) {
    auto& T = Report_.PpiCalls[C.Name];
    ++T.Calls;
    T.Instructions += C.Stats.Instructions;
    T.MaxInstructions = std::max(T.MaxInstructions, C.Stats.Instructions);
    T.PeakStack = std::max(T.PeakStack, C.Stats.PeakStack);
    Report_.Calls.push_back(C);
    if (!Options_.TracePpi) return;
    // Nested calls are indented by two spaces per level, so a call at Depth 2 starts four spaces
    // in.
    std::string Line = "ppi: " + std::string(2 * C.Depth, ' ') + C.Name + "(";
    for (size_t I = 0; I < C.Args.size(); ++I) Line += (I ? ", " : "") + HexWide(C.Args[I], 1);
    Line += ") = " + HexWide(C.Returns64 ? C.Result : C.Word, 1);
    Line += "  [" + std::to_string(C.Stats.Instructions) + " instructions, " + std::to_string(C.Stats.PeakStack) +
            " bytes of stack] from " + C.Caller;
    Log(Line);
  };
}

PeiFoundation::~PeiFoundation() = default;

// Guest code finds the services from the IDT register: the word below the IDT base holds
// kServicesPointer, and the word there holds kServicesTable. The regions are mapped first, because
// these writes go into them. The table itself is filled in later by SetUpServices.
void PeiFoundation::SetUpMemory() {
  Cpu_->Map(FlashBase_, uint32_t(kFlashEnd - FlashBase_), kPermRead | kPermExec, "flash");
  Cpu_->Map(kTempRamBase, kTempRamSize, kPermRead | kPermWrite, "temporary RAM");
  Cpu_->Map(kScratchBase, kScratchSize, kPermRead | kPermWrite, "host scratch");
  // The services pointer lies in the word below the IDT base.
  Cpu_->WriteWord(kIdtBase - ServicesPointerBelowIdt(Cpu_->Width()), kServicesPointer);
  Cpu_->WriteWord(kServicesPointer, kServicesTable);
  Cpu_->SetIdtr(kIdtBase, kIdtLimit);
}

// The table is built in host memory and written to the guest in one piece. Each service word gets
// a thunk, so a call of a service without a handler returns a status instead of jumping to address
// zero.
void PeiFoundation::SetUpServices() {
  using Handler = void (PeiFoundation::*)(Cpu&);
  struct Slot {
    uint32_t Word;
    const char* Name;
    Handler H;
  };
  // PEI_SERVICE_WORD gives each row its place in the table, so the order of the rows does not
  // matter.
  const Slot Provided[] = {
      {PEI_SERVICE_WORD(InstallPpi), "InstallPpi", &PeiFoundation::InstallPpi},
      {PEI_SERVICE_WORD(ReInstallPpi), "ReInstallPpi", &PeiFoundation::ReInstallPpi},
      {PEI_SERVICE_WORD(LocatePpi), "LocatePpi", &PeiFoundation::LocatePpi},
      {PEI_SERVICE_WORD(GetBootMode), "GetBootMode", &PeiFoundation::GetBootMode},
      {PEI_SERVICE_WORD(SetBootMode), "SetBootMode", &PeiFoundation::SetBootMode},
      {PEI_SERVICE_WORD(GetHobList), "GetHobList", &PeiFoundation::GetHobList},
      {PEI_SERVICE_WORD(CreateHob), "CreateHob", &PeiFoundation::CreateHobService},
      {PEI_SERVICE_WORD(FfsFindNextVolume), "FfsFindNextVolume", &PeiFoundation::FfsFindNextVolume},
      {PEI_SERVICE_WORD(FfsFindNextFile), "FfsFindNextFile", &PeiFoundation::FfsFindNextFile},
      {PEI_SERVICE_WORD(FfsFindSectionData), "FfsFindSectionData", &PeiFoundation::FfsFindSectionData},
      {PEI_SERVICE_WORD(AllocatePool), "AllocatePool", &PeiFoundation::AllocatePool},
      {PEI_SERVICE_WORD(CopyMem), "CopyMem", &PeiFoundation::CopyMem},
      {PEI_SERVICE_WORD(SetMem), "SetMem", &PeiFoundation::SetMem},
      {PEI_SERVICE_WORD(ReportStatusCode), "ReportStatusCode", &PeiFoundation::ReportStatusCode},
      {PEI_SERVICE_WORD(ResetSystem), "ResetSystem", &PeiFoundation::ResetSystem},
      {PEI_SERVICE_WORD(FfsFindFileByName), "FfsFindFileByName", &PeiFoundation::FfsFindFileByName},
      {PEI_SERVICE_WORD(RegisterForShadow), "RegisterForShadow", &PeiFoundation::RegisterForShadow},
  };
  // Indexed by table word, with InstallPpi at index 6 behind the header's empty names. When
  // kServiceWords grows, a name must be added here: a missing one is a null pointer, from which
  // the std::string below cannot be built.
  static const char* const SlotNames[kServiceWords] = {
      "", "", "", "", "", "", "InstallPpi", "ReInstallPpi", "LocatePpi", "NotifyPpi", "GetBootMode",
      "SetBootMode", "GetHobList", "CreateHob", "FfsFindNextVolume", "FfsFindNextFile", "FfsFindSectionData",
      "InstallPeiMemory", "AllocatePages", "AllocatePool", "CopyMem", "SetMem", "ReportStatusCode",
      "ResetSystem", "CpuIo", "PciCfg", "FfsFindFileByName", "FfsGetFileInfo", "FfsGetVolumeInfo",
      "RegisterForShadow", "FindSectionData3", "FfsGetFileInfo2", "ResetSystem2", "FreePages"};
  const GuestWidth W = Cpu_->Width();
  Bytes Table(ServiceSlotOffset(W, kServiceWords), 0);
  WriteLe64(Table.data(), kServicesSignature);
  WriteLe32(Table.data() + 8, kServicesRevision);
  WriteLe32(Table.data() + 12, uint32_t(Table.size()));
  for (uint32_t Word = kServicesHeaderWords; Word < kServiceWords; ++Word) {
    Handler H = nullptr;
    for (const auto& P : Provided)
      if (P.Word == Word) H = P.H;
    const std::string Name = SlotNames[Word];
    uint32_t Thunk;
    if (H) {
      // H is captured by value, because the guest calls the thunk long after this pass of the loop
      // has ended.
      Thunk = Cpu_->AddService(Name, [this, H](Cpu& C) { (this->*H)(C); });
    } else {
      // Not provided here: the caller gets EFI_UNSUPPORTED and the log says so.
      Thunk = Cpu_->AddService(Name, [this, Name](Cpu& C) {
        Log("service " + Name + " is not provided; " + C.CallerModule() + " gets EFI_UNSUPPORTED");
        C.ReturnStatus(EFI_UNSUPPORTED);
      });
    }
    // Thunk addresses are 32 bits wide and are zero-extended for x64. An eight-byte write into an
    // IA-32 table would run over the next slot.
    if (W == GuestWidth::X64)
      WriteLe64(&Table[ServiceSlotOffset(W, Word)], Thunk);
    else
      WriteLe32(&Table[ServiceSlotOffset(W, Word)], Thunk);
  }
  Cpu_->Write(kServicesTable, Table.data(), Table.size());
}

// The list starts as a handoff HOB with the end marker right behind it. EndOfHobs_ is the address
// of that marker, not of the byte after it: it begins at kHobBase + 56, and free memory begins
// behind the 8-byte marker at kHobBase + 64.
void PeiFoundation::SetUpHobList() {
  uint8_t H[kHandoffLength + kEndHobLength] = {};
  WriteLe16(H, EFI_HOB_TYPE_HANDOFF);
  WriteLe16(H + 2, kHandoffLength);
  WriteLe32(H + 8, 9);   // handoff table version
  WriteLe32(H + 12, 0);  // boot with full configuration
  EndOfHobs_ = kHobBase + kHandoffLength;
  WriteLe64(H + 16, kHobLimit);                         // EfiMemoryTop
  WriteLe64(H + 24, kHobBase);                          // EfiMemoryBottom
  WriteLe64(H + 32, kHobLimit);                         // EfiFreeMemoryTop
  WriteLe64(H + 40, EndOfHobs_ + kEndHobLength);        // EfiFreeMemoryBottom
  WriteLe64(H + 48, EndOfHobs_);                        // EfiEndOfHobList
  WriteLe16(H + kHandoffLength, EFI_HOB_TYPE_END_OF_HOB_LIST);
  WriteLe16(H + kHandoffLength + 2, kEndHobLength);
  Cpu_->Write(kHobBase, H, sizeof H);
}

// The new HOB overwrites the end marker and a fresh marker is written behind it, so the list is
// terminated again on return. Only type and length are set; the rest of the HOB is zero for the
// caller to fill. A refusal comes before the first write and leaves the list as it was.
std::optional<uint32_t> PeiFoundation::CreateHob(uint16_t Type, uint32_t Asked) {
  // Unless exact lengths were chosen, an asked length of 26 becomes 32.
  const uint64_t Length = Options_.ExactHobLengths ? Asked : RoundedHobLength(Asked);
  // The length is stored in a 16-bit field, so it is limited before the cast below. The sum is
  // taken in 64 bits so that it cannot wrap, and it includes the new end marker, which must also
  // fit under kHobLimit.
  if (Length > kMaxHobLength || uint64_t(EndOfHobs_) + Length + kEndHobLength > kHobLimit) return std::nullopt;
  const uint32_t At = EndOfHobs_;
  Bytes Zero(Length, 0);
  WriteLe16(Zero.data(), Type);
  WriteLe16(Zero.data() + 2, uint16_t(Length));
  Cpu_->Write(At, Zero.data(), Zero.size());
  EndOfHobs_ += uint32_t(Length);
  uint8_t End[kEndHobLength] = {};
  WriteLe16(End, EFI_HOB_TYPE_END_OF_HOB_LIST);
  WriteLe16(End + 2, kEndHobLength);
  Cpu_->Write(EndOfHobs_, End, sizeof End);
  // The handoff fields at offsets 40 and 48 lie side by side and are refreshed in one write. After
  // a first HOB of 32 bytes the marker is at kHobBase + 88 and free memory starts at kHobBase +
  // 96.
  uint8_t Phit[16];
  WriteLe64(Phit, EndOfHobs_ + kEndHobLength);
  WriteLe64(Phit + 8, EndOfHobs_);
  Cpu_->Write(kHobBase + 40, Phit, sizeof Phit);
  return At;
}

// The buffer starts zeroed, so in the wider x64 form the bytes behind the 32-bit Flags are zero
// too. The addresses are 32 bits wide and are zero-extended there.
void PeiFoundation::WriteDescriptor(uint32_t At, uint32_t Flags, uint32_t GuidAt, uint32_t Ppi) {
  const GuestWidth W = Cpu_->Width();
  Bytes D(PpiDescriptorSize(W), 0);
  WriteLe32(D.data(), Flags);
  if (W == GuestWidth::X64) {
    WriteLe64(&D[PpiDescriptorGuid(W)], GuidAt);
    WriteLe64(&D[PpiDescriptorPpi(W)], Ppi);
  } else {
    WriteLe32(&D[PpiDescriptorGuid(W)], GuidAt);
    WriteLe32(&D[PpiDescriptorPpi(W)], Ppi);
  }
  Cpu_->Write(At, D.data(), D.size());
}

void PeiFoundation::InstallFoundationPpis() {
  // The read-only variable PPI: {GetVariable, NextVariableName}, descriptor, GUID.
  const GuestWidth W = Cpu_->Width();
  // Three pieces lie back to back: two function words, the descriptor and the GUID. On IA-32 the
  // descriptor is at offset 8 and the GUID at 20; on x64 they are at 16 and 40.
  const uint32_t Table = kFoundationData, Descriptor = Table + 2 * WordBytes(W);
  const uint32_t Name = Descriptor + PpiDescriptorSize(W);
  Cpu_->WriteWord(Table, Cpu_->AddService("GetVariable", [this](Cpu& C) { GetVariable(C); }));
  Cpu_->WriteWord(Table + PpiSlotOffset(W, 1),
                  Cpu_->AddService("NextVariableName", [this](Cpu& C) { NextVariableName(C); }));
  WriteDescriptor(Descriptor, EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Name, Table);
  Cpu_->Write(Name, kReadOnlyVariable2Ppi.data(), 16);
  // Host-side lookups such as Locate go through Ppis_ and not through the descriptor in guest
  // memory, so both must be made. The watch points are derived from this list and are rebuilt
  // after it changes.
  Ppis_.push_back({kReadOnlyVariable2Ppi, Descriptor, Table, "foundation"});
  RefreshWatchPoints();
}

// The map is rebuilt from nothing, so functions of an interface no longer in Ppis_ drop out. It
// has to run again after each change to Ppis_ or Described_. A description given through
// DescribePpi takes precedence over the built-in name and slots.
void PeiFoundation::RefreshWatchPoints() {
  std::unordered_map<uint64_t, WatchPoint> Points;
  const uint32_t WordSize = Cpu_->Word();
  for (const auto& P : Ppis_) {
    std::span<const PpiSlot> Slots = PpiSlots(P.Name);
    std::string Name = PpiName(P.Name);
    if (auto D = Described_.find(P.Name); D != Described_.end()) {
      Name = D->second.first;
      Slots = D->second.second;
    }
    for (size_t I = 0; I < Slots.size(); ++I) {
      uint64_t Fn = 0;
      try {
        Fn = Cpu_->ReadWord(P.Interface + WordSize * I);
      } catch (const GuestAccessError&) {
        break;
      }
      // One operation may fill several slots; the first name found stays.
      Points.emplace(Fn, WatchPoint{Name + "." + Slots[I].Name, Slots[I].Words(WordSize), Slots[I].Returns64});
    }
  }
  Cpu_->SetWatchPoints(std::move(Points));
}

std::string PeiFoundation::NameOf(const Guid& G) const {
  if (auto D = Described_.find(G); D != Described_.end()) return D->second.first;
  return PpiName(G);
}

// A second description of the same GUID replaces the first. The refresh applies the new names at
// once to a PPI that is already installed.
void PeiFoundation::DescribePpi(const Guid& Name, const std::string& PpiName, std::vector<PpiSlot> Slots) {
  Described_[Name] = {PpiName, std::move(Slots)};
  RefreshWatchPoints();
}

// Instance is counted down only on entries whose name matches, because the name is tested first;
// Instance 1 gives the second match. The result is a copy, so it stays usable when Ppis_ changes.
std::optional<PpiEntry> PeiFoundation::Locate(const Guid& Name, unsigned Instance) const {
  for (const auto& P : Ppis_)
    if (P.Name == Name && Instance-- == 0) return P;
  return std::nullopt;
}

// Returns null for a handle that belongs to no module. The modules are held through unique_ptr, so
// the pointer stays good even if the vector grows.
PeiFoundation::Module* PeiFoundation::ModuleByHandle(uint64_t H) {
  for (auto& M : Modules_)
    if (M->FileHandle == H) return M.get();
  return nullptr;
}


// Allocation only moves forward. From a RamNext_ of 0x1005, a request for 0x20 bytes aligned to
// 0x10 returns 0x1010 and leaves RamNext_ at 0x1030. The limit keeps allocations below the stack
// at the top, and a request that does not fit throws before RamNext_ changes.
uint32_t PeiFoundation::RamAllocate(uint32_t Size, uint32_t Align) {
  const uint32_t At = uint32_t(AlignUp(RamNext_, Align));
  if (uint64_t(At) + Size > kRamStackTop - kRamStackSize) throw std::runtime_error("permanent memory exhausted");
  RamNext_ = At + Size;
  return At;
}

// Reads the list from guest memory, where modules can change it, so the walk does not rely on
// finding an end marker: kHobLimit also ends it. The end marker is part of the result.
std::vector<HobView> PeiFoundation::Hobs() const {
  std::vector<HobView> Out;
  for (uint32_t At = kHobBase; At < kHobLimit;) {
    HobView H;
    H.Address = At;
    uint8_t B[24] = {};
    Cpu_->Read(At, B, 8);
    H.Type = ReadLe16(B);
    H.Length = ReadLe16(B + 2);
    // The GUID lies behind the 8-byte header and takes 16 bytes, so a shorter HOB has none to read
    // and keeps its default Name.
    if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Length >= 24) {
      Cpu_->Read(At + 8, B + 8, 16);
      H.Name = GuidAt(B + 8);
    }
    Out.push_back(H);
    // A length below the header size ends the walk; with a length of zero, At would never advance.
    if (H.Type == EFI_HOB_TYPE_END_OF_HOB_LIST || H.Length < 8) break;
    At += H.Length;
  }
  return Out;
}

// Modules are dispatched once before memory is discovered and, if that went well, again after
// shadowing. A fault during shadowing prevents the second pass. The HOB dump, the summary and
// Conclude follow in either case, so a faulted boot still gets its report.
BootReport PeiFoundation::Boot() {
  Log("PEI foundation: temporary RAM " + HexWide(kTempRamBase) + "-" + HexWide(kTempRamBase + kTempRamSize - 1) +
      ", HOB list " + HexWide(kHobBase) + ", IDT " + HexWide(kIdtBase) + ", services table " + HexWide(kServicesTable));
  Log("Firmware volume at " + HexWide(FlashBase_) + ", " + std::to_string(Fv_.Length) + " bytes, " +
      std::to_string(Fv_.Files.size()) + " files" + (Options_.VolumeName.empty() ? "" : ", from " + Options_.VolumeName));
  Log("PPI installed: EFI_PEI_READ_ONLY_VARIABLE2_PPI at " + HexWide(kFoundationData) + " by foundation (" +
      std::to_string(Variables_.size()) + " variables)");
  for (const auto& R : Report_.Refused) Log("Refused " + R);
  bool Ok = Dispatch(false);
  if (Ok && Options_.DiscoverMemory) {
    DiscoverMemory();
    Shadow();
    Ok = !Report_.Faulted && Dispatch(true);
  }
  // A fault cuts the boot short, so modules not started and calls not made would say nothing about
  // dependencies or injection points.
  if (!Report_.Faulted) {
    for (const auto& M : Modules_)
      if (!M->Started) Report_.NotDispatched.push_back(M->Name + ": dependencies never satisfied");
    const struct {
      const char* Service;
      uint32_t Asked, Made;
    } Injections[] = {{"CreateHob", Options_.FailCreateHob, Report_.CreateHobCalls},
                      {"AllocatePool", Options_.FailAllocatePool, Report_.AllocatePoolCalls}};
    for (const auto& I : Injections) {
      // Zero means that no injection was asked for. With five calls made, asking for call 5 was
      // reached and asking for call 6 was not.
      if (!I.Asked || I.Asked <= I.Made) continue;
      Report_.UnreachedInjections.push_back(std::string(I.Service) + " call " + std::to_string(I.Asked) +
                                            " (the boot made " + std::to_string(I.Made) + ")");
      Log("fault injection: " + std::string(I.Service) + " call " + std::to_string(I.Asked) +
          " was never reached; the boot made " + std::to_string(I.Made) + " and nothing was injected");
    }
  }
  DumpHobs();
  Summarise();
  (void)Ok;
  Conclude();
  return Report_;
}

// Calls the first installed instance of the PPI and throws when there is none. The call starts at
// the top of the permanent stack once memory is found, else of the temporary one, so it must not
// be made while guest code is still using that stack.
CallOutcome PeiFoundation::CallPpi(const Guid& Name, unsigned Slot, const std::vector<uint64_t>& Args) {
  const auto P = Locate(Name);
  if (!P) throw std::runtime_error("PPI " + NameOf(Name) + " is not installed");
  const uint64_t Fn = Cpu_->ReadWord(P->Interface + PpiSlotOffset(Cpu_->Width(), Slot));
  return Cpu_->Call(Fn, Args, MemoryFound_ ? kRamStackTop : kTempStackTop, Options_.InstructionLimit);
}

// Each piece of code gets pages of its own, as it is mapped separately: 0x1001 bytes take 0x2000,
// and empty code still takes one page. The pages are read and execute only for the guest, so
// planted code cannot keep variables in them.
uint32_t PeiFoundation::PlantCode(const Bytes& Code, const std::string& Name) {
  const uint64_t Size = AlignUp(std::max<size_t>(Code.size(), 1), 0x1000);
  if (PlantedUsed_ + Size > kPlantedCodeSize) throw std::runtime_error("planted-code area exhausted");
  const uint32_t At = kPlantedCodeBase + PlantedUsed_;
  PlantedUsed_ += uint32_t(Size);
  Cpu_->Map(At, uint32_t(Size), kPermRead | kPermExec, Name);
  Cpu_->Write(At, Code.data(), Code.size());
  Cpu_->AddImage(Name, At, uint32_t(Size));
  return At;
}

// Data is placed at 16-byte boundaries: with 5 bytes used, 10 more go to offset 16 and leave
// ScratchUsed_ at 26. Earlier data is not overwritten, so its addresses stay good across calls,
// but the area fills up and then this throws.
uint32_t PeiFoundation::Scratch(const void* Data, size_t Size) {
  const uint32_t At = kScratchBase + uint32_t(AlignUp(ScratchUsed_, 16));
  if (uint64_t(At) + Size > kScratchBase + kScratchSize) throw std::runtime_error("host scratch area exhausted");
  Cpu_->Write(At, Data, Size);
  ScratchUsed_ = At + uint32_t(Size) - kScratchBase;
  return At;
}

}  // namespace emu
