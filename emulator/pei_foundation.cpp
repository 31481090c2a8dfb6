#include "emulator/pei_foundation.h"
#include "emulator/hex_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emulator/depex.h"
#include "emulator/fv_format.h"
#include "emulator/guest_layout.h"
#include "emulator/ppi_names.h"

namespace emu {
namespace {

constexpr uint32_t kSuccess = 0, kInvalidParameter = 0x80000002, kUnsupported = 0x80000003;
constexpr uint32_t kBufferTooSmall = 0x80000005, kNotReady = 0x80000006, kOutOfResources = 0x80000009;
constexpr uint32_t kNotFound = 0x8000000E, kAlreadyStarted = 0x80000014;
constexpr uint32_t kPpiFlag = 0x10, kTerminateList = 0x80000000u;
constexpr uint32_t kMaxPpiList = 64;   // descriptors in one install: a missing terminator stops here
constexpr uint16_t kHobHandoff = 1, kHobMemoryAllocation = 2, kHobResourceDescriptor = 3;
constexpr uint16_t kHobGuidExtension = 4, kHobMemoryPool = 7, kHobEnd = 0xFFFF;
constexpr uint32_t kHandoffLength = 56, kEndHobLength = 8;
constexpr uint64_t kServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
constexpr uint32_t kServicesRevision = (1u << 16) | 70;
constexpr uint32_t kServiceSlots = 34;  // 6 header words, 28 services


const char* HobTypeName(uint16_t T) {
  switch (T) {
    case kHobHandoff: return "HANDOFF";
    case kHobMemoryAllocation: return "MEMORY_ALLOCATION";
    case kHobResourceDescriptor: return "RESOURCE_DESCRIPTOR";
    case kHobGuidExtension: return "GUID_EXTENSION";
    case kHobMemoryPool: return "MEMORY_POOL";
    case kHobEnd: return "END_OF_HOB_LIST";
    default: return "OTHER";
  }
}

}  // namespace

std::string StatusName(uint32_t S) {
  switch (S) {
    case 0: return "EFI_SUCCESS";
    case 0x80000001: return "EFI_LOAD_ERROR";
    case 0x80000002: return "EFI_INVALID_PARAMETER";
    case 0x80000003: return "EFI_UNSUPPORTED";
    case 0x80000004: return "EFI_BAD_BUFFER_SIZE";
    case 0x80000005: return "EFI_BUFFER_TOO_SMALL";
    case 0x80000006: return "EFI_NOT_READY";
    case 0x80000007: return "EFI_DEVICE_ERROR";
    case 0x80000009: return "EFI_OUT_OF_RESOURCES";
    case 0x8000000E: return "EFI_NOT_FOUND";
    case 0x8000000F: return "EFI_ACCESS_DENIED";
    case 0x80000014: return "EFI_ALREADY_STARTED";
    default: return HexWide(S);
  }
}

struct PeiFoundation::Module {
  const FvFile* File = nullptr;
  std::string Name;
  uint32_t FileHandle = 0;          // guest address of the file header
  Bytes PeFile;                     // the PE32 section data as packed
  PeImage Pe;
  uint32_t XipBase = 0;             // where the image lies in flash
  const uint8_t* Depex = nullptr;
  size_t DepexSize = 0;
  bool Started = false, InMemory = false, ShadowRequested = false, Deferred = false;
  uint32_t MemoryBase = 0;
};

PeiFoundation::PeiFoundation(Bytes Volume, std::vector<Variable> Variables, BootOptions Options,
                             std::function<void(const std::string&)> SerialOut)
    : Cpu_(std::make_unique<Cpu>()),
      Original_(std::move(Volume)),
      Variables_(std::move(Variables)),
      Options_(Options),
      Out_(std::move(SerialOut)) {
  Fv_ = ParseVolume(Original_);
  if (Fv_.Length > kFlashWindow)
    throw std::runtime_error("volume of " + std::to_string(Fv_.Length) + " bytes exceeds the 16 MiB flash window");
  FlashBase_ = uint32_t(kFlashEnd - AlignUp(Fv_.Length, kFlashAlignment));
  Bytes Flash(Original_.begin(), Original_.begin() + Fv_.Length);
  for (const auto& F : Fv_.Files) {
    // A combined PEIM/driver file is dispatched in PEI as a PEIM.
    if (F.Type != kFileTypePeim && F.Type != kFileTypeCombinedPeimDriver) continue;
    auto M = std::make_unique<Module>();
    M->File = &F;
    M->Name = F.UiName.empty() ? GuidText(F.Name) : F.UiName;
    M->FileHandle = FlashBase_ + F.Offset;
    const FvSection* Pe = F.FirstSection(kSectionPe32);
    if (!Pe) Pe = F.FirstSection(kSectionTe);
    if (!Pe) throw FvError(F.Offset, "PEIM " + M->Name + " has no PE32 or TE section");
    M->PeFile.assign(Original_.begin() + Pe->DataOffset, Original_.begin() + Pe->DataOffset + Pe->DataSize);
    try {
      M->Pe = ParsePe(M->PeFile);
    } catch (const PeError& E) {
      throw PeError("PEIM " + M->Name + " (" + SectionTypeName(Pe->Type) + " section at volume offset " +
                    HexWide(Pe->DataOffset) + "): " + E.what());
    }
    if (const FvSection* D = F.FirstSection(kSectionPeiDepex)) {
      M->Depex = &Original_[D->DataOffset];
      M->DepexSize = D->DataSize;
    }
    if (M->Pe.ExecutesInPlace) {
      M->XipBase = FlashBase_ + Pe->DataOffset;
      // What a firmware build's rebasing does: the image in flash is fixed
      // up for the address it executes at.
      RebaseInPlace(&Flash[Pe->DataOffset], Pe->DataSize, M->Pe, M->XipBase);
      Cpu_->AddImage(M->Name, M->XipBase, M->Pe.SizeOfImage);
    }
    Modules_.push_back(std::move(M));
  }
  SetUpMemory();
  Cpu_->Write(FlashBase_, Flash.data(), Flash.size());
  SetUpServices();
  SetUpHobList();
  InstallFoundationPpis();
  Cpu_->OnSerial = [this](char C) { this->Serial(C); };
  Cpu_->OnCall = [this](const ObservedCall& C) {
    auto& T = Report_.PpiCalls[C.Name];
    ++T.Calls;
    T.Instructions += C.Stats.Instructions;
    T.MaxInstructions = std::max(T.MaxInstructions, C.Stats.Instructions);
    T.PeakStack = std::max(T.PeakStack, C.Stats.PeakStack);
    Report_.Calls.push_back(C);
    if (!Options_.TracePpi) return;
    std::string Line = "ppi: " + std::string(2 * C.Depth, ' ') + C.Name + "(";
    for (size_t I = 0; I < C.Args.size(); ++I) Line += (I ? ", " : "") + HexWide(C.Args[I], 1);
    Line += ") = " + (C.Returns64 ? HexWide(uint64_t(C.Edx) << 32 | C.Eax, 1) : HexWide(C.Eax, 1));
    Line += "  [" + std::to_string(C.Stats.Instructions) + " instructions, " + std::to_string(C.Stats.PeakStack) +
            " bytes of stack] from " + C.Caller;
    Log(Line);
  };
}

PeiFoundation::~PeiFoundation() = default;

void PeiFoundation::SetUpMemory() {
  Cpu_->Map(FlashBase_, uint32_t(kFlashEnd - FlashBase_), kPermRead | kPermExec, "flash");
  Cpu_->Map(kTempRamBase, kTempRamSize, kPermRead | kPermWrite, "temporary RAM");
  Cpu_->Map(kScratchBase, kScratchSize, kPermRead | kPermWrite, "host scratch");
  // The services pointer lies in the four bytes below the IDT base.
  Cpu_->Write32(kIdtBase - 4, kServicesPointer);
  Cpu_->Write32(kServicesPointer, kServicesTable);
  Cpu_->SetIdtr(kIdtBase, kIdtLimit);
}

void PeiFoundation::SetUpServices() {
  using Handler = void (PeiFoundation::*)(Cpu&);
  struct Slot {
    uint32_t Word;
    const char* Name;
    Handler H;
  };
  const Slot Provided[] = {
      {6, "InstallPpi", &PeiFoundation::InstallPpi},
      {7, "ReInstallPpi", &PeiFoundation::ReInstallPpi},
      {8, "LocatePpi", &PeiFoundation::LocatePpi},
      {10, "GetBootMode", &PeiFoundation::GetBootMode},
      {11, "SetBootMode", &PeiFoundation::SetBootMode},
      {12, "GetHobList", &PeiFoundation::GetHobList},
      {13, "CreateHob", &PeiFoundation::CreateHobService},
      {14, "FfsFindNextVolume", &PeiFoundation::FfsFindNextVolume},
      {15, "FfsFindNextFile", &PeiFoundation::FfsFindNextFile},
      {16, "FfsFindSectionData", &PeiFoundation::FfsFindSectionData},
      {19, "AllocatePool", &PeiFoundation::AllocatePool},
      {20, "CopyMem", &PeiFoundation::CopyMem},
      {21, "SetMem", &PeiFoundation::SetMem},
      {22, "ReportStatusCode", &PeiFoundation::ReportStatusCode},
      {23, "ResetSystem", &PeiFoundation::ResetSystem},
      {26, "FfsFindFileByName", &PeiFoundation::FfsFindFileByName},
      {29, "RegisterForShadow", &PeiFoundation::RegisterForShadow},
  };
  static const char* const SlotNames[kServiceSlots] = {
      "", "", "", "", "", "", "InstallPpi", "ReInstallPpi", "LocatePpi", "NotifyPpi", "GetBootMode",
      "SetBootMode", "GetHobList", "CreateHob", "FfsFindNextVolume", "FfsFindNextFile", "FfsFindSectionData",
      "InstallPeiMemory", "AllocatePages", "AllocatePool", "CopyMem", "SetMem", "ReportStatusCode",
      "ResetSystem", "CpuIo", "PciCfg", "FfsFindFileByName", "FfsGetFileInfo", "FfsGetVolumeInfo",
      "RegisterForShadow", "FindSectionData3", "FfsGetFileInfo2", "ResetSystem2", "FreePages"};
  uint8_t Table[kServiceSlots * 4] = {};
  PutLe64(Table, kServicesSignature);
  PutLe32(Table + 8, kServicesRevision);
  PutLe32(Table + 12, sizeof Table);
  for (uint32_t W = 6; W < kServiceSlots; ++W) {
    Handler H = nullptr;
    for (const auto& P : Provided)
      if (P.Word == W) H = P.H;
    const std::string Name = SlotNames[W];
    uint32_t Thunk;
    if (H) {
      Thunk = Cpu_->AddService(Name, [this, H](Cpu& C) { (this->*H)(C); });
    } else {
      // Not provided here: the caller gets EFI_UNSUPPORTED and the log says so.
      Thunk = Cpu_->AddService(Name, [this, Name](Cpu& C) {
        Log("service " + Name + " is not provided; " + C.CallerModule() + " gets EFI_UNSUPPORTED");
        C.Return(kUnsupported);
      });
    }
    PutLe32(Table + 4 * W, Thunk);
  }
  Cpu_->Write(kServicesTable, Table, sizeof Table);
}

void PeiFoundation::SetUpHobList() {
  uint8_t H[kHandoffLength + kEndHobLength] = {};
  PutLe16(H, kHobHandoff);
  PutLe16(H + 2, kHandoffLength);
  PutLe32(H + 8, 9);   // handoff table version
  PutLe32(H + 12, 0);  // boot with full configuration
  EndOfHobs_ = kHobBase + kHandoffLength;
  PutLe64(H + 16, kHobLimit);                         // EfiMemoryTop
  PutLe64(H + 24, kHobBase);                          // EfiMemoryBottom
  PutLe64(H + 32, kHobLimit);                         // EfiFreeMemoryTop
  PutLe64(H + 40, EndOfHobs_ + kEndHobLength);        // EfiFreeMemoryBottom
  PutLe64(H + 48, EndOfHobs_);                        // EfiEndOfHobList
  PutLe16(H + kHandoffLength, kHobEnd);
  PutLe16(H + kHandoffLength + 2, kEndHobLength);
  Cpu_->Write(kHobBase, H, sizeof H);
}

std::optional<uint32_t> PeiFoundation::CreateHob(uint16_t Type, uint32_t Asked) {
  const uint64_t Length = Options_.ExactHobLengths ? Asked : AlignUp(Asked, 8);
  if (Length > 0xFFFF || uint64_t(EndOfHobs_) + Length + kEndHobLength > kHobLimit) return std::nullopt;
  const uint32_t At = EndOfHobs_;
  Bytes Zero(Length, 0);
  PutLe16(Zero.data(), Type);
  PutLe16(Zero.data() + 2, uint16_t(Length));
  Cpu_->Write(At, Zero.data(), Zero.size());
  EndOfHobs_ += uint32_t(Length);
  uint8_t End[kEndHobLength] = {};
  PutLe16(End, kHobEnd);
  PutLe16(End + 2, kEndHobLength);
  Cpu_->Write(EndOfHobs_, End, sizeof End);
  uint8_t Phit[16];
  PutLe64(Phit, EndOfHobs_ + kEndHobLength);
  PutLe64(Phit + 8, EndOfHobs_);
  Cpu_->Write(kHobBase + 40, Phit, sizeof Phit);
  return At;
}

void PeiFoundation::InstallFoundationPpis() {
  // The read-only variable PPI: {GetVariable, NextVariableName}, descriptor, GUID.
  const uint32_t Table = kFoundationData, Descriptor = kFoundationData + 8, Name = kFoundationData + 20;
  Cpu_->Write32(Table, Cpu_->AddService("GetVariable", [this](Cpu& C) { GetVariable(C); }));
  Cpu_->Write32(Table + 4, Cpu_->AddService("NextVariableName", [this](Cpu& C) { NextVariableName(C); }));
  Cpu_->Write32(Descriptor, kPpiFlag | kTerminateList);
  Cpu_->Write32(Descriptor + 4, Name);
  Cpu_->Write32(Descriptor + 8, Table);
  Cpu_->Write(Name, kReadOnlyVariable2Ppi.data(), 16);
  Ppis_.push_back({kReadOnlyVariable2Ppi, Descriptor, Table, "foundation"});
  RefreshWatchPoints();
}

void PeiFoundation::Log(const std::string& Line) {
  std::string S = AtLineStart_ ? "" : "\n";
  S += Line + "\n";
  AtLineStart_ = true;
  Out_(S);
}

void PeiFoundation::Serial(char C) {
  Out_(std::string(1, C));
  AtLineStart_ = C == '\n';
}

void PeiFoundation::RefreshWatchPoints() {
  std::unordered_map<uint32_t, WatchPoint> W;
  for (const auto& P : Ppis_) {
    std::span<const PpiSlot> Slots = PpiSlots(P.Name);
    std::string Name = PpiName(P.Name);
    if (auto D = Described_.find(P.Name); D != Described_.end()) {
      Name = D->second.first;
      Slots = D->second.second;
    }
    for (size_t I = 0; I < Slots.size(); ++I) {
      uint32_t Fn = 0;
      try {
        Fn = Cpu_->Read32(P.Interface + 4 * uint32_t(I));
      } catch (const GuestAccessError&) {
        break;
      }
      // One operation may fill several slots; the first name found stays.
      W.emplace(Fn, WatchPoint{Name + "." + Slots[I].Name, Slots[I].ArgWords, Slots[I].Returns64});
    }
  }
  Cpu_->SetWatchPoints(std::move(W));
}

std::string PeiFoundation::NameOf(const Guid& G) const {
  if (auto D = Described_.find(G); D != Described_.end()) return D->second.first;
  return PpiName(G);
}

void PeiFoundation::DescribePpi(const Guid& Name, const std::string& PpiName, std::vector<PpiSlot> Slots) {
  Described_[Name] = {PpiName, std::move(Slots)};
  RefreshWatchPoints();
}

std::optional<PpiEntry> PeiFoundation::Locate(const Guid& Name, unsigned Instance) const {
  for (const auto& P : Ppis_)
    if (P.Name == Name && Instance-- == 0) return P;
  return std::nullopt;
}

PeiFoundation::Module* PeiFoundation::ModuleByHandle(uint32_t H) {
  for (auto& M : Modules_)
    if (M->FileHandle == H) return M.get();
  return nullptr;
}


uint32_t PeiFoundation::RamAllocate(uint32_t Size, uint32_t Align) {
  const uint32_t At = uint32_t(AlignUp(RamNext_, Align));
  if (uint64_t(At) + Size > kRamStackTop - kRamStackSize) throw std::runtime_error("permanent memory exhausted");
  RamNext_ = At + Size;
  return At;
}

// --- services -------------------------------------------------------------

void PeiFoundation::InstallPpi(Cpu& C) {
  const uint32_t List = C.Arg(1);
  if (!List) return C.Return(kInvalidParameter);
  std::vector<PpiEntry> New;
  for (uint32_t I = 0;; ++I) {
    if (I == kMaxPpiList) {
      Log("InstallPpi from " + C.CallerModule() + ": no terminating descriptor within " + std::to_string(kMaxPpiList));
      return C.Return(kInvalidParameter);
    }
    const uint32_t D = List + 12 * I;
    const uint32_t Flags = C.Read32(D);
    if (!(Flags & kPpiFlag)) return C.Return(kInvalidParameter);
    Guid G{};
    C.Read(C.Read32(D + 4), G.data(), 16);
    New.push_back({G, D, C.Read32(D + 8), Running_});
    if (Flags & kTerminateList) break;
  }
  for (const auto& P : New) {
    Ppis_.push_back(P);
    Log("PPI installed: " + NameOf(P.Name) + " at " + HexWide(P.Interface) + " (descriptor " + HexWide(P.Descriptor) +
        ") by " + P.InstalledBy);
  }
  RefreshWatchPoints();
  C.Return(kSuccess);
}

void PeiFoundation::ReInstallPpi(Cpu& C) {
  const uint32_t Old = C.Arg(1), New = C.Arg(2);
  if (!Old || !New) return C.Return(kInvalidParameter);
  if (!(C.Read32(New) & kPpiFlag)) return C.Return(kInvalidParameter);
  for (auto& P : Ppis_) {
    if (P.Descriptor != Old) continue;
    Guid G{};
    C.Read(C.Read32(New + 4), G.data(), 16);
    const uint32_t Before = P.Interface;
    P = {G, New, C.Read32(New + 8), Running_};
    Log("PPI re-installed: " + NameOf(G) + " at " + HexWide(P.Interface) + " (was " + HexWide(Before) + ") by " + Running_);
    RefreshWatchPoints();
    return C.Return(kSuccess);
  }
  C.Return(kNotFound);
}

void PeiFoundation::LocatePpi(Cpu& C) {
  const uint32_t GuidAddress = C.Arg(1), Instance = C.Arg(2), DescOut = C.Arg(3), PpiOut = C.Arg(4);
  if (!GuidAddress) return C.Return(kInvalidParameter);
  Guid G{};
  C.Read(GuidAddress, G.data(), 16);
  const auto P = Locate(G, Instance);
  if (!P) return C.Return(kNotFound);
  if (DescOut) C.Write32(DescOut, P->Descriptor);
  if (PpiOut) C.Write32(PpiOut, P->Interface);
  C.Return(kSuccess);
}

void PeiFoundation::GetBootMode(Cpu& C) {
  if (!C.Arg(1)) return C.Return(kInvalidParameter);
  C.Write32(C.Arg(1), C.Read32(kHobBase + 12));
  C.Return(kSuccess);
}

void PeiFoundation::SetBootMode(Cpu& C) {
  C.Write32(kHobBase + 12, C.Arg(1));
  C.Return(kSuccess);
}

void PeiFoundation::GetHobList(Cpu& C) {
  if (!C.Arg(1)) return C.Return(kInvalidParameter);
  C.Write32(C.Arg(1), kHobBase);
  C.Return(kSuccess);
}

bool PeiFoundation::CountAndMaybeFail(Cpu& C, const std::string& Service, uint32_t& Counter, uint32_t FailAt) {
  ServiceCall R;
  R.Service = Service;
  R.Number = ++Counter;
  R.Caller = C.CallerModule();
  if (const auto In = C.InnermostCall()) {
    R.Inside = In->Name;
    R.InsideSequence = In->Sequence;
  }
  R.Injected = FailAt != 0 && R.Number == FailAt;
  Report_.HobAndPoolCalls.push_back(R);
  if (R.Injected)
    Log("fault injection: " + Service + " call " + std::to_string(R.Number) + " from " + R.Caller +
        (R.Inside.empty() ? "" : " (inside " + R.Inside + ")") + " fails with EFI_OUT_OF_RESOURCES");
  return R.Injected;
}

void PeiFoundation::Finish(Cpu& C, uint32_t Status) {
  Report_.HobAndPoolCalls.back().Status = Status;
  C.Return(Status);
}

void PeiFoundation::CreateHobService(Cpu& C) {
  if (CountAndMaybeFail(C, "CreateHob", Report_.CreateHobCalls, Options_.FailCreateHob))
    return Finish(C, kOutOfResources);
  const uint16_t Type = uint16_t(C.Arg(1)), Length = uint16_t(C.Arg(2));
  const uint32_t Out = C.Arg(3);
  if (!Out || Length < 8) return Finish(C, kInvalidParameter);
  const auto At = CreateHob(Type, Length);
  if (!At) {
    if (!Options_.ExactHobLengths && AlignUp(Length, 8) > 0xFFFF)
      Log("CreateHob from " + C.CallerModule() + ": length " + std::to_string(Length) + " rounds up to " +
          std::to_string(AlignUp(Length, 8)) + ", more than a HOB's 16-bit length holds; EFI_OUT_OF_RESOURCES");
    return Finish(C, kOutOfResources);
  }
  C.Write32(Out, *At);
  Finish(C, kSuccess);
}

void PeiFoundation::FfsFindNextVolume(Cpu& C) {
  const uint32_t Out = C.Arg(2);
  if (!Out) return C.Return(kInvalidParameter);
  if (C.Arg(1) != 0) return C.Return(kNotFound);
  C.Write32(Out, FlashBase_);
  C.Return(kSuccess);
}

void PeiFoundation::FfsFindNextFile(Cpu& C) {
  const uint8_t Type = uint8_t(C.Arg(1));
  const uint32_t Volume = C.Arg(2), Io = C.Arg(3);
  if (!Io || Volume != FlashBase_) return C.Return(kInvalidParameter);
  const uint32_t After = C.Read32(Io);
  bool Passed = After == 0;
  for (const auto& F : Fv_.Files) {
    const uint32_t H = FlashBase_ + F.Offset;
    if (!Passed) {
      Passed = H == After;
      continue;
    }
    if (Type == 0 || F.Type == Type) {
      C.Write32(Io, H);
      return C.Return(kSuccess);
    }
  }
  C.Return(kNotFound);
}

void PeiFoundation::FfsFindSectionData(Cpu& C) {
  const uint8_t Type = uint8_t(C.Arg(1));
  const uint32_t Handle = C.Arg(2), Out = C.Arg(3);
  if (!Out) return C.Return(kInvalidParameter);
  for (const auto& F : Fv_.Files) {
    if (FlashBase_ + F.Offset != Handle) continue;
    const FvSection* S = F.FirstSection(Type);
    if (!S) return C.Return(kNotFound);
    C.Write32(Out, FlashBase_ + S->DataOffset);
    return C.Return(kSuccess);
  }
  C.Return(kNotFound);
}

void PeiFoundation::AllocatePool(Cpu& C) {
  if (CountAndMaybeFail(C, "AllocatePool", Report_.AllocatePoolCalls, Options_.FailAllocatePool))
    return Finish(C, kOutOfResources);
  const uint32_t Size = C.Arg(1), Out = C.Arg(2);
  if (!Out) return Finish(C, kInvalidParameter);
  const uint64_t Length = 8 + AlignUp(Size, 8);
  if (Length > 0xFFFF) return Finish(C, kOutOfResources);
  const auto At = CreateHob(kHobMemoryPool, uint16_t(Length));
  if (!At) return Finish(C, kOutOfResources);
  C.Write32(Out, *At + 8);
  Finish(C, kSuccess);
}

void PeiFoundation::CopyMem(Cpu& C) {
  const uint32_t Dst = C.Arg(0), Src = C.Arg(1), Len = C.Arg(2);
  Bytes B(Len);
  C.Read(Src, B.data(), Len);
  C.Write(Dst, B.data(), Len);
}

void PeiFoundation::SetMem(Cpu& C) {
  const uint32_t Dst = C.Arg(0), Len = C.Arg(1);
  Bytes B(Len, uint8_t(C.Arg(2)));
  C.Write(Dst, B.data(), Len);
}

void PeiFoundation::ReportStatusCode(Cpu& C) {
  // The report goes to the installed progress-code PPI with the caller's own
  // arguments: the foundation jumps to it on the same stack.
  const auto P = Locate(kProgressCodePpi);
  if (!P) return C.Return(kNotReady);
  C.TailJump(C.Read32(P->Interface));
}

void PeiFoundation::ResetSystem(Cpu& C) { C.Stop("ResetSystem called by " + C.CallerModule()); }

void PeiFoundation::FfsFindFileByName(Cpu& C) {
  const uint32_t Name = C.Arg(0), Volume = C.Arg(1), Out = C.Arg(2);
  if (!Name || !Out) return C.Return(kInvalidParameter);
  if (Volume != FlashBase_) return C.Return(kInvalidParameter);
  Guid G{};
  C.Read(Name, G.data(), 16);
  const FvFile* F = Fv_.FindFile(G);
  if (!F) return C.Return(kNotFound);
  C.Write32(Out, FlashBase_ + F->Offset);
  C.Return(kSuccess);
}

void PeiFoundation::RegisterForShadow(Cpu& C) {
  Module* M = ModuleByHandle(C.Arg(0));
  if (!M) return C.Return(kNotFound);
  if (M->InMemory) return C.Return(kAlreadyStarted);
  if (!M->ShadowRequested) {
    M->ShadowRequested = true;
    ShadowQueue_.push_back(M);
    Log(M->Name + " registered for shadowing");
  }
  C.Return(kSuccess);
}

void PeiFoundation::GetVariable(Cpu& C) {
  const uint32_t NameAddress = C.Arg(1), GuidAddress = C.Arg(2), Attributes = C.Arg(3);
  const uint32_t SizeAddress = C.Arg(4), Data = C.Arg(5);
  if (!NameAddress || !GuidAddress || !SizeAddress) return C.Return(kInvalidParameter);
  const std::u16string Name = C.ReadUtf16(NameAddress, 512);
  Guid G{};
  C.Read(GuidAddress, G.data(), 16);
  for (const auto& V : Variables_) {
    if (V.Name != Name || V.Vendor != G) continue;
    const uint32_t Have = C.Read32(SizeAddress);
    C.Write32(SizeAddress, uint32_t(V.Data.size()));
    if (Have < V.Data.size()) return C.Return(kBufferTooSmall);
    if (!Data && !V.Data.empty()) return C.Return(kInvalidParameter);
    C.Write(Data, V.Data.data(), V.Data.size());
    if (Attributes) C.Write32(Attributes, 0x2);  // boot-service access
    return C.Return(kSuccess);
  }
  C.Return(kNotFound);
}

void PeiFoundation::NextVariableName(Cpu& C) {
  const uint32_t SizeAddress = C.Arg(1), NameAddress = C.Arg(2), GuidAddress = C.Arg(3);
  if (!SizeAddress || !NameAddress || !GuidAddress) return C.Return(kInvalidParameter);
  const std::u16string Name = C.ReadUtf16(NameAddress, 512);
  Guid G{};
  C.Read(GuidAddress, G.data(), 16);
  size_t Next = 0;
  if (!Name.empty()) {
    Next = Variables_.size() + 1;
    for (size_t I = 0; I < Variables_.size(); ++I)
      if (Variables_[I].Name == Name && Variables_[I].Vendor == G) Next = I + 1;
    if (Next > Variables_.size()) return C.Return(kNotFound);  // not a variable name handed out
  }
  if (Next >= Variables_.size()) return C.Return(kNotFound);
  const auto& V = Variables_[Next];
  const uint32_t Need = uint32_t(2 * (V.Name.size() + 1));
  if (C.Read32(SizeAddress) < Need) {
    C.Write32(SizeAddress, Need);
    return C.Return(kBufferTooSmall);
  }
  Bytes B(Need, 0);
  for (size_t I = 0; I < V.Name.size(); ++I) PutLe16(&B[2 * I], V.Name[I]);
  C.Write(NameAddress, B.data(), B.size());
  C.Write(GuidAddress, V.Vendor.data(), 16);
  C.Write32(SizeAddress, Need);
  C.Return(kSuccess);
}

// --- dispatch ---------------------------------------------------------------

bool PeiFoundation::Start(Module& M, bool FromMemory) {
  uint32_t Base = M.XipBase, StackTop = kTempStackTop;
  if (FromMemory) {
    Base = RamAllocate(M.Pe.SizeOfImage, 0x1000);
    const Bytes Image = LoadPe(M.PeFile, M.Pe, Base);
    Cpu_->Write(Base, Image.data(), Image.size());
    // Only loaded images execute, and nothing that executes is writable, as
    // in flash: a jump into free memory faults at once, and no guest store
    // can reach translated code (the CPU library crashes on some
    // self-modifying code).
    Cpu_->Protect(Base, M.Pe.SizeOfImage, kPermRead | kPermExec);
    Cpu_->AddImage(M.Name, Base, M.Pe.SizeOfImage);
    M.MemoryBase = Base;
    M.InMemory = true;
    StackTop = kRamStackTop;
    if (const auto H = CreateHob(kHobMemoryAllocation, 48)) {
      uint8_t B[40] = {};
      std::memcpy(B, M.File->Name.data(), 16);
      PutLe64(B + 16, Base);
      PutLe64(B + 24, AlignUp(M.Pe.SizeOfImage, 0x1000));
      PutLe32(B + 32, 3);  // boot-services code
      Cpu_->Write(*H + 8, B, sizeof B);
    }
  }
  const uint32_t Entry = Base + M.Pe.EntryPoint;
  Log(std::string(FromMemory ? "Loading " : "Starting ") + M.Name + " " + GuidText(M.File->Name) +
      (FromMemory ? " into memory at " : " in place at ") + HexWide(Base) + ", entry " + HexWide(Entry) + ", " +
      std::to_string(M.Pe.SizeOfImage) + " bytes, " + FormName(M.Pe.Form));
  Running_ = M.Name;
  const CallOutcome R = Cpu_->Call(Entry, {M.FileHandle, kServicesPointer}, StackTop, Options_.InstructionLimit);
  Running_.clear();
  M.Started = true;
  if (!R.Completed) {
    Report_.Faulted = true;
    Report_.Fault = "boot stopped in " + M.Name + " (started from " + (FromMemory ? "memory" : "flash") + ")\n" +
                    R.Fault;
    Log(Report_.Fault);
    return false;
  }
  Report_.Runs.push_back({M.Name, FromMemory ? "memory" : "flash", Base, Entry, R.Eax, R.Stats});
  Log(M.Name + " returned " + StatusName(R.Eax) + " (" + std::to_string(R.Stats.Instructions) +
      " instructions, peak stack " + std::to_string(R.Stats.PeakStack) + " bytes)");
  return true;
}

bool PeiFoundation::Dispatch(bool PostMemory) {
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (auto& MP : Modules_) {
      Module& M = *MP;
      if (M.Started) continue;
      if (!PostMemory && !M.Pe.ExecutesInPlace) {
        if (!M.Deferred) Log("Deferred " + M.Name + ": cannot execute in place (" + M.Pe.InPlaceProblem + ")");
        M.Deferred = true;
        continue;
      }
      if (M.Depex) {
        std::string Problem;
        const auto Result = EvaluateDepex(M.Depex, M.DepexSize,
                                          [this](const Guid& G) { return Locate(G).has_value(); }, &Problem);
        if (Result == DepexResult::Malformed) {
          Log("Not dispatching " + M.Name + ": " + Problem);
          M.Started = true;  // never again
          Report_.NotDispatched.push_back(M.Name + ": " + Problem);
          continue;
        }
        if (Result == DepexResult::NotSatisfied) {
          if (!M.Deferred) Log("Deferred " + M.Name + ": waits for " + DescribeDepex(M.Depex, M.DepexSize));
          M.Deferred = true;
          continue;
        }
      }
      if (!Start(M, PostMemory)) return false;
      Progress = true;
    }
  }
  return true;
}

void PeiFoundation::DiscoverMemory() {
  Cpu_->Map(kRamBase, kRamSize, kPermRead | kPermWrite, "permanent memory");
  RamNext_ = kRamBase;
  MemoryFound_ = true;
  if (const auto H = CreateHob(kHobResourceDescriptor, 48)) {
    uint8_t B[40] = {};
    PutLe32(B + 16, 0);      // system memory
    PutLe32(B + 20, 0x7);    // present, initialised, tested
    PutLe64(B + 24, kRamBase);
    PutLe64(B + 32, kRamSize);
    Cpu_->Write(*H + 8, B, sizeof B);
  }
  Log("Memory discovered: " + HexWide(kRamBase) + "-" + HexWide(kRamBase + kRamSize - 1) + " (" +
      std::to_string(kRamSize >> 20) + " MiB); stack moves to " + HexWide(kRamStackTop));
  // A PPI without an interface, as PI announces permanent memory.
  const uint32_t Descriptor = kFoundationData + 0x40, Name = kFoundationData + 0x50;
  Cpu_->Write32(Descriptor, kPpiFlag | kTerminateList);
  Cpu_->Write32(Descriptor + 4, Name);
  Cpu_->Write32(Descriptor + 8, 0);
  Cpu_->Write(Name, kPermanentMemoryInstalledPpi.data(), 16);
  Ppis_.push_back({kPermanentMemoryInstalledPpi, Descriptor, 0, "foundation"});
  Log("PPI installed: EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI by foundation");
}

void PeiFoundation::Shadow() {
  for (Module* M : ShadowQueue_) {
    Log("Shadowing " + M->Name + " from flash " + HexWide(M->XipBase) + " to memory");
    if (!Start(*M, true)) return;
  }
}

std::vector<HobView> PeiFoundation::Hobs() const {
  std::vector<HobView> Out;
  for (uint32_t At = kHobBase; At < kHobLimit;) {
    HobView H;
    H.Address = At;
    uint8_t B[24] = {};
    Cpu_->Read(At, B, 8);
    H.Type = Le16(B);
    H.Length = Le16(B + 2);
    if (H.Type == kHobGuidExtension && H.Length >= 24) {
      Cpu_->Read(At + 8, B + 8, 16);
      H.Name = GuidAt(B + 8);
    }
    Out.push_back(H);
    if (H.Type == kHobEnd || H.Length < 8) break;
    At += H.Length;
  }
  return Out;
}

void PeiFoundation::DumpHobs() {
  const auto List = Hobs();
  Log("HOB list at " + HexWide(kHobBase) + ":");
  for (const auto& H : List) {
    std::string Line = "  " + HexWide(H.Address) + " " + HobTypeName(H.Type) + " " + std::to_string(H.Length) + " bytes";
    if (H.Type == kHobGuidExtension) {
      Line += " " + GuidText(H.Name);
      if (auto N = HobGuidName(H.Name); !N.empty()) Line += " (" + N + ")";
    } else if (H.Type == kHobHandoff) {
      uint8_t B[48];
      Cpu_->Read(H.Address + 8, B, sizeof B);
      Line += ", boot mode " + std::to_string(Le32(B + 4)) + ", free " + HexWide(Le64(B + 32)) + "-" + HexWide(Le64(B + 24));
    } else if (H.Type == kHobMemoryPool) {
      Line += " (" + std::to_string(H.Length - 8) + " bytes of pool)";
    } else if (H.Type == kHobResourceDescriptor || H.Type == kHobMemoryAllocation) {
      uint8_t B[16];
      Cpu_->Read(H.Address + (H.Type == kHobResourceDescriptor ? 32 : 24), B, sizeof B);
      Line += ", " + HexWide(Le64(B)) + " + " + HexWide(Le64(B + 8));
      if (H.Type == kHobMemoryAllocation) {
        uint8_t N[16];
        Cpu_->Read(H.Address + 8, N, 16);
        for (const auto& M : Modules_)
          if (M->File->Name == GuidAt(N)) Line += " (" + M->Name + " image)";
      }
    }
    Log(Line);
  }
  Report_.HobBytes = List.empty() ? 0 : List.back().Address + List.back().Length - kHobBase;
}

void PeiFoundation::Summarise() {
  Log("Summary:");
  for (const auto& R : Report_.Runs) {
    char B[160];
    std::snprintf(B, sizeof B, "  %-28s from %-6s %10llu instructions, peak stack %5u bytes, %s", R.Module.c_str(),
                  R.From.c_str(), (unsigned long long)R.Stats.Instructions, R.Stats.PeakStack,
                  StatusName(R.Status).c_str());
    Log(B);
  }
  Log("  instructions by image (all calls):");
  for (const auto& [Name, Count] : Cpu_->InstructionsByModule()) {
    char B[160];
    std::snprintf(B, sizeof B, "    %-28s %10llu", Name.c_str(), (unsigned long long)Count);
    Log(B);
  }
  uint64_t Calls = 0;
  for (const auto& [Name, T] : Report_.PpiCalls) Calls += T.Calls;
  Log("  PPI calls observed: " + std::to_string(Calls) + " (" + std::to_string(Report_.PpiCalls.size()) +
      " distinct slots)");
  Log("  HOB list: " + std::to_string(Report_.HobBytes) + " bytes");
  Log("  service calls: CreateHob " + std::to_string(Report_.CreateHobCalls) + ", AllocatePool " +
      std::to_string(Report_.AllocatePoolCalls));
  for (const auto& N : Report_.NotDispatched) Log("  not dispatched: " + N);
  for (const auto& N : Report_.UnreachedInjections) Log("  fault injection never reached: " + N);
}

BootReport PeiFoundation::Boot() {
  Log("PEI foundation: temporary RAM " + HexWide(kTempRamBase) + "-" + HexWide(kTempRamBase + kTempRamSize - 1) +
      ", HOB list " + HexWide(kHobBase) + ", IDT " + HexWide(kIdtBase) + ", services table " + HexWide(kServicesTable));
  Log("Firmware volume at " + HexWide(FlashBase_) + ", " + std::to_string(Fv_.Length) + " bytes, " +
      std::to_string(Fv_.Files.size()) + " files");
  Log("PPI installed: EFI_PEI_READ_ONLY_VARIABLE2_PPI at " + HexWide(kFoundationData) + " by foundation (" +
      std::to_string(Variables_.size()) + " variables)");
  bool Ok = Dispatch(false);
  if (Ok && Options_.DiscoverMemory) {
    DiscoverMemory();
    Shadow();
    Ok = !Report_.Faulted && Dispatch(true);
  }
  if (!Report_.Faulted) {
    for (const auto& M : Modules_)
      if (!M->Started) Report_.NotDispatched.push_back(M->Name + ": dependencies never satisfied");
    const struct {
      const char* Service;
      uint32_t Asked, Made;
    } Injections[] = {{"CreateHob", Options_.FailCreateHob, Report_.CreateHobCalls},
                      {"AllocatePool", Options_.FailAllocatePool, Report_.AllocatePoolCalls}};
    for (const auto& I : Injections) {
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
  return Report_;
}

CallOutcome PeiFoundation::CallPpi(const Guid& Name, unsigned Slot, const std::vector<uint32_t>& Args) {
  const auto P = Locate(Name);
  if (!P) throw std::runtime_error("PPI " + NameOf(Name) + " is not installed");
  const uint32_t Fn = Cpu_->Read32(P->Interface + 4 * Slot);
  return Cpu_->Call(Fn, Args, MemoryFound_ ? kRamStackTop : kTempStackTop, Options_.InstructionLimit);
}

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

uint32_t PeiFoundation::Scratch(const void* Data, size_t Size) {
  const uint32_t At = kScratchBase + uint32_t(AlignUp(ScratchUsed_, 16));
  if (uint64_t(At) + Size > kScratchBase + kScratchSize) throw std::runtime_error("host scratch area exhausted");
  Cpu_->Write(At, Data, Size);
  ScratchUsed_ = At + uint32_t(Size) - kScratchBase;
  return At;
}

}  // namespace emu
