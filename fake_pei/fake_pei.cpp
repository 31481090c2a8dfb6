#include "fake_pei/fake_pei.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_pi/foundation_rules.h"
#include "pi/ffs_section.h"
#include "pi/ppi/status_code.h"
#include "pei_support/platform.h"

namespace fake_pei {
namespace {

constexpr UINT32 kHobArea = 1u << 20;     // room for the HOB list
constexpr UINT8 kHobFill = 0xCC;          // what new HOB data holds: never zero
constexpr UINT32 kPoolArea = 8u << 20;
// Bytes placed behind each pool buffer and read back by PoolGuardsIntact to reveal a write past
// the end.
constexpr UINT32 kPoolGuard = 16;
constexpr UINT8 kPoolGuardByte = 0xA5;
constexpr UINT8 kPoolFill = 0xDD;         // uninitialised pool bytes
// Capacity reserved for Volumes up front; AddFile accepts no index at or above it, so the vector
// does not reallocate.
constexpr UINT32 kMaxVolumes = 64;

// PeiServices in the address-wide bytes below the IDT whose base the seam
// returns (4 bytes on IA-32, 8 on X64).
struct alignas(8) FakeIdt {
  UINTN ServicesPointer;
  UINT8 Table[256];
};
static_assert(offsetof(FakeIdt, Table) == sizeof(UINTN));
FakeIdt gIdt;
FakePei* gCurrent = nullptr;

// Writes the 8-byte generic HOB header: type, length and four reserved zero bytes. Length counts
// the header too.
void WriteHobHeader(UINT8* P, UINT16 Type, UINT16 Length) {
  std::memcpy(P, &Type, 2);
  std::memcpy(P + 2, &Length, 2);
  std::memset(P + 4, 0, 4);
}

// Read byte by byte because Append accepts lengths that are not multiples of 8, so a later header
// can lie at an unaligned address.
UINT16 HobType(const UINT8* P) { return UINT16(P[0] | P[1] << 8); }
UINT16 HobLength(const UINT8* P) { return UINT16(P[2] | P[3] << 8); }

struct Variable {
  std::u16string Name;
  EFI_GUID Vendor;
  std::vector<UINT8> Data;
};

struct FakeFile {
  EFI_GUID Name;
  // Storage owns the block and Data points into it, behind the section header. Moving a Placed
  // moves only the pointers, so Data stays valid when Sections grows.
  struct Placed {
    EFI_SECTION_TYPE Type;
    std::unique_ptr<UINT8[]> Storage;
    UINT8* Data;
    size_t Size;
  };
  std::vector<Placed> Sections;
};

// The pointers do not own: the files belong to Impl::Files. The address of a FakeVolume is the
// handle that modules receive.
struct FakeVolume {
  std::vector<FakeFile*> Files;
};

// Makes a run of calls to one service fail. FirstFailing and LastFailing are both inclusive and
// count from the service's first call, not from the moment the failure was asked for.
struct FaultPlan {
  UINT32 Calls = 0;
  UINT32 FirstFailing = 0;  // 0 = none
  UINT32 LastFailing = 0;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  // Counts the call; true when this one is to fail.
  bool Next() {
    ++Calls;
    return FirstFailing != 0 && Calls >= FirstFailing && Calls <= LastFailing;
  }
};

// Ends the process instead of returning a status, so a module cannot carry on after a call the
// fake has no answer for. The set-up methods use it for misuse by a test as well.
[[noreturn]] void Unexpected(const char* What) {
  std::fprintf(stderr, "fake_pei: unexpected call of %s\n", What);
  std::abort();
}

}  // namespace

struct FakePei::Impl {
  // Owns the bytes; Hobs is the first 8-byte aligned address inside them.
  std::unique_ptr<UINT8[]> HobStorage;
  UINT8* Hobs = nullptr;
  UINT32 EndOffset = 0;  // offset of the end HOB

  std::unique_ptr<UINT8[]> PoolStorage;
  UINT8* Pool = nullptr;
  // Offset of the first unused pool byte. It only grows, as nothing is given back while the fake
  // lives.
  UINT32 PoolUsed = 0;
  struct Buffer {
    UINT32 Offset, Size;
  };
  std::vector<Buffer> PoolBuffers;

  // Kept in installation order, which is what instance numbers count. These are the callers' own
  // descriptors, not copies, so they must outlive their use here.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Ppis;
  std::vector<std::unique_ptr<FakeFile>> Files;
  std::vector<FakeVolume> Volumes;
  std::vector<EFI_PEI_FILE_HANDLE> ShadowRequests;
  EFI_STATUS ShadowOverride = 0;
  bool HasShadowOverride = false;
  std::vector<Variable> Variables;
  // Indexed by the numeric value of Service, so each enumerator must be below 3.
  FaultPlan Faults[3];

  FaultPlan& Plan(Service S) { return Faults[static_cast<int>(S)]; }

  UINT8* End() const { return Hobs + EndOffset; }

  void WriteEnd() {
    WriteHobHeader(End(), EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
    std::memset(End() + 8, kHobFill, kHobGuard);
  }

  // The new HOB takes the place of the end HOB, which is then written again behind it. On a fresh
  // list, a length of 32 puts the HOB at offset 56 and the end HOB at 88.
  UINT8* Append(UINT16 Type, UINT16 Length) {
    // Room for the end HOB and the guard is part of the test, so WriteEnd cannot run out of the
    // area.
    if (Length < 8 || EndOffset + Length + 8 + kHobGuard > kHobArea) return nullptr;
    UINT8* H = End();
    std::memset(H, kHobFill, Length);
    WriteHobHeader(H, Type, Length);
    EndOffset += Length;
    WriteEnd();
    return H;
  }

  // Hands out buffers one after another at 8-byte aligned offsets. Two requests of 10 bytes give
  // offsets 0 and 32: the first buffer and its guard end at 26, which rounds up to 32. A size of 0
  // yields a buffer that is nothing but its guard.
  UINT8* Allocate(UINT32 Size) {
    const UINT32 Start = (PoolUsed + 7u) & ~7u;
    // The test of Size alone comes first, so that the sum after it cannot wrap.
    if (Size > kPoolArea || Start + Size + kPoolGuard > kPoolArea) return nullptr;
    std::memset(Pool + Start, kPoolFill, Size);
    std::memset(Pool + Start + Size, kPoolGuardByte, kPoolGuard);
    PoolBuffers.push_back({Start, Size});
    PoolUsed = Start + Size + kPoolGuard;
    return Pool + Start;
  }
};

// The service functions: PI calling convention, reached through the table.
struct ServiceCalls {
  static FakePei::Impl& S() { return gCurrent->State(); }

  static EFI_STATUS EFIAPI InstallPpi(PEI_SERVICES_POINTER, const EFI_PEI_PPI_DESCRIPTOR* List) {
    // Counted before the arguments are looked at, so rejected calls are included.
    ++gCurrent->InstallCalls_;
    if (List == nullptr) return EFI_INVALID_PARAMETER;
    // Validate the whole list before installing any of it.
    const EFI_PEI_PPI_DESCRIPTOR* D = List;
    // The terminate flag is the only end of the list, so the last descriptor must carry it. One
    // entry without the PPI flag rejects the whole list, and notify descriptors with it.
    for (;; ++D) {
      if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) return EFI_INVALID_PARAMETER;
      if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
    }
    for (D = List;; ++D) {
      S().Ppis.push_back(D);
      if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ReInstallPpi(PEI_SERVICES_POINTER, const EFI_PEI_PPI_DESCRIPTOR* Old,
                                        const EFI_PEI_PPI_DESCRIPTOR* New) {
    ++gCurrent->ReInstallCalls_;
    if (Old == nullptr || New == nullptr || (New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0)
      return EFI_INVALID_PARAMETER;
    // Old is matched by address, not by GUID. Replacing it in place keeps its position, so the
    // instance numbers of the other PPIs do not shift.
    for (auto& P : S().Ppis) {
      if (P == Old) {
        P = New;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI LocatePpi(PEI_SERVICES_POINTER, const EFI_GUID* Guid, UINTN Instance,
                                     EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) {
    const EFI_PEI_PPI_DESCRIPTOR* D = gCurrent->FindDescriptor(*Guid, UINT32(Instance));
    if (D == nullptr) return EFI_NOT_FOUND;
    // Both outputs are optional. The casts are needed because the service's signature hands out
    // non-const pointers.
    if (Descriptor != nullptr) *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(D);
    if (Ppi != nullptr) *Ppi = const_cast<VOID*>(D->Ppi);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetHobList(PEI_SERVICES_POINTER, VOID** HobList) {
    FaultPlan& F = S().Plan(Service::GetHobList);
    // A planned failure returns before the output is touched, so the caller's pointer keeps what
    // it held.
    if (F.Next()) return F.Status;
    *HobList = S().Hobs;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CreateHob(PEI_SERVICES_POINTER, UINT16 Type, UINT16 Length, VOID** Hob) {
    FaultPlan& F = S().Plan(Service::CreateHob);
    if (F.Next()) return F.Status;
    UINT8* H = S().Append(Type, Length);
    if (H == nullptr) return EFI_OUT_OF_RESOURCES;
    *Hob = H;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FfsFindNextVolume(PEI_SERVICES_POINTER, UINTN Instance, EFI_PEI_FV_HANDLE* Volume) {
    if (Volume == nullptr) return EFI_INVALID_PARAMETER;
    if (Instance >= S().Volumes.size()) return EFI_NOT_FOUND;
    *Volume = &S().Volumes[Instance];
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FfsFindSectionData(PEI_SERVICES_POINTER, EFI_SECTION_TYPE Type,
                                              EFI_PEI_FILE_HANDLE File, VOID** Data) {
    if (File == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
    // Finds the first section of the type; later sections of that type in the same file are out of
    // reach through this service.
    for (auto& Section : static_cast<FakeFile*>(File)->Sections) {
      if (Section.Type == Type) {
        *Data = Section.Data;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI AllocatePool(PEI_SERVICES_POINTER, UINTN Size, VOID** Buffer) {
    FaultPlan& F = S().Plan(Service::AllocatePool);
    if (F.Next()) return F.Status;
    if (Size > kPoolArea) return EFI_OUT_OF_RESOURCES;  // an X64 size beyond 32 bits too
    UINT8* P = S().Allocate(UINT32(Size));
    if (P == nullptr) return EFI_OUT_OF_RESOURCES;
    *Buffer = P;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ReportStatusCode(PEI_SERVICES_POINTER Services, EFI_STATUS_CODE_TYPE Type,
                                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                            const EFI_STATUS_CODE_DATA* Data) {
    auto* Ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(gCurrent->FindPpi(EFI_PEI_PROGRESS_CODE_PPI_GUID));
    // Until a progress code PPI is installed a report gets EFI_NOT_READY; afterwards the arguments
    // and the result pass through unchanged.
    if (Ppi == nullptr) return EFI_NOT_READY;
    return Ppi->ReportStatusCode(Services, Type, Value, Instance, CallerId, Data);
  }

  static EFI_STATUS EFIAPI FfsFindFileByName(const EFI_GUID* Name, EFI_PEI_FV_HANDLE Volume,
                                             EFI_PEI_FILE_HANDLE* File) {
    if (Name == nullptr || Volume == nullptr || File == nullptr) return EFI_INVALID_PARAMETER;
    for (FakeFile* F : static_cast<FakeVolume*>(Volume)->Files) {
      if (std::memcmp(&F->Name, Name, sizeof(EFI_GUID)) == 0) {
        *File = F;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI RegisterForShadow(EFI_PEI_FILE_HANDLE File) {
    // A set override answers before anything else and records no request, even when its status is
    // success.
    if (S().HasShadowOverride) return S().ShadowOverride;
    if (gCurrent->Shadowed_) return EFI_ALREADY_STARTED;
    S().ShadowRequests.push_back(File);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name,
                                       const EFI_GUID* Vendor, UINT32* Attributes, UINTN* DataSize, VOID* Data) {
    ++gCurrent->GetVariableCalls_;
    if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
    // Read bytewise: a module may hand in a name at an odd address (string
    // pools promise no alignment), which IA-32 reads without complaint.
    std::u16string Wanted;
    for (const UINT8* P = reinterpret_cast<const UINT8*>(Name);; P += 2) {
      const char16_t C = char16_t(P[0] | P[1] << 8);
      if (C == 0) break;
      Wanted.push_back(C);
    }
    for (const Variable& V : S().Variables) {
      if (V.Name != Wanted || std::memcmp(&V.Vendor, Vendor, sizeof(EFI_GUID)) != 0) continue;
      // A short buffer gets the needed size and no data: with 4 bytes offered for a 6-byte
      // variable, DataSize becomes 6. This is the usual first call, made to learn the size.
      if (*DataSize < V.Data.size()) {
        *DataSize = V.Data.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      if (Data == nullptr && !V.Data.empty()) return EFI_INVALID_PARAMETER;
      // Reached only when the buffer is large enough, so the size query of a non-empty variable
      // still succeeds in its role and the read that follows gets this status.
      if (gCurrent->SecondGetVariableStatus_ != 0) return gCurrent->SecondGetVariableStatus_;
      // The stored bytes alone are copied; SecondGetVariableGrowth_ is added just to the size
      // reported afterwards.
      if (!V.Data.empty()) std::memcpy(Data, V.Data.data(), V.Data.size());
      *DataSize = V.Data.size() + gCurrent->SecondGetVariableGrowth_;
      if (Attributes != nullptr) *Attributes = emu::kPlatformVariableAttributes;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, UINTN*, CHAR16*, EFI_GUID*) {
    Unexpected("NextVariableName");
  }

  static EFI_STATUS EFIAPI UnusedService() { Unexpected("a PEI service this fake does not provide"); }
};

namespace {
// Static objects, because Ppis keeps the descriptor's address and the module then keeps using the
// PPI behind it.
constexpr EFI_PEI_READ_ONLY_VARIABLE2_PPI kVariablePpi = {ServiceCalls::GetVariable,
                                                           ServiceCalls::NextVariableName};
constexpr EFI_PEI_PPI_DESCRIPTOR kVariableDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID,
    &kVariablePpi};
}  // namespace

FakePei::FakePei() : I_(std::make_unique<Impl>()) {
  if (gCurrent != nullptr) Unexpected("a second FakePei while one is alive");
  gCurrent = this;

  VOID* Unused = reinterpret_cast<VOID*>(&ServiceCalls::UnusedService);
  Table_.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
  Table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table_.InstallPpi = ServiceCalls::InstallPpi;
  Table_.ReInstallPpi = ServiceCalls::ReInstallPpi;
  Table_.LocatePpi = ServiceCalls::LocatePpi;
  Table_.NotifyPpi = Table_.GetBootMode = Table_.SetBootMode = Unused;
  Table_.GetHobList = ServiceCalls::GetHobList;
  Table_.CreateHob = ServiceCalls::CreateHob;
  Table_.FfsFindNextVolume = ServiceCalls::FfsFindNextVolume;
  Table_.FfsFindNextFile = Unused;
  Table_.FfsFindSectionData = ServiceCalls::FfsFindSectionData;
  Table_.InstallPeiMemory = Table_.AllocatePages = Unused;
  Table_.AllocatePool = ServiceCalls::AllocatePool;
  Table_.CopyMem = Table_.SetMem = Unused;
  Table_.ReportStatusCode = ServiceCalls::ReportStatusCode;
  Table_.ResetSystem = Table_.CpuIo = Table_.PciCfg = Unused;
  Table_.FfsFindFileByName = ServiceCalls::FfsFindFileByName;
  Table_.FfsGetFileInfo = Table_.FfsGetVolumeInfo = Unused;
  Table_.RegisterForShadow = ServiceCalls::RegisterForShadow;
  Table_.FindSectionData3 = Table_.FfsGetFileInfo2 = Table_.ResetSystem2 = Table_.FreePages = Unused;

  gIdt.ServicesPointer = UINTN(&TablePointer_);

  I_->HobStorage = std::make_unique<UINT8[]>(kHobArea + 8);
  I_->Hobs = reinterpret_cast<UINT8*>((UINTN(I_->HobStorage.get()) + 7) & ~UINTN(7));
  std::memset(I_->Hobs, kHobFill, kHobArea);
  // The hand-off HOB that every PEI HOB list starts with (56 bytes in PI).
  WriteHobHeader(I_->Hobs, EFI_HOB_TYPE_HANDOFF, 56);
  std::memset(I_->Hobs + 8, 0, 48);
  I_->EndOffset = 56;
  I_->WriteEnd();

  // Volume handles are addresses into Volumes: reserved so they never move.
  I_->Volumes.reserve(kMaxVolumes);
  // Not value-initialised: every buffer is filled when it is handed out, and
  // zeroing 8 MiB per foundation dominates short fuzz and test runs.
  I_->PoolStorage.reset(new UINT8[kPoolArea + 8]);
  I_->Pool = reinterpret_cast<UINT8*>((UINTN(I_->PoolStorage.get()) + 7) & ~UINTN(7));
}

FakePei::~FakePei() {
  // Cleared so that a lookup after the fake is gone finds null and not a dangling address.
  gIdt.ServicesPointer = 0;
  gCurrent = nullptr;
}

FakePei* FakePei::Current() { return gCurrent; }

PEI_SERVICES_POINTER FakePei::Services() const { return &TablePointer_; }

// Goes straight to Append, so it neither counts as a CreateHob call nor meets a planned failure.
// It aborts when there is no room, so callers need not test for null.
UINT8* FakePei::AppendHob(UINT16 Type, UINT16 Length) {
  UINT8* H = I_->Append(Type, Length);
  if (H == nullptr) Unexpected("AppendHob beyond the HOB area or with a length below 8");
  return H;
}

UINT8* FakePei::AppendGuidHob(const EFI_GUID& Name, std::span<const UINT8> Data) {
  // 24 is the 8-byte header plus the 16-byte GUID; 10 bytes of data make a HOB of length 34.
  UINT8* H = AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, UINT16(24 + Data.size()));
  std::memcpy(H + 8, &Name, sizeof Name);
  if (!Data.empty()) std::memcpy(H + 24, Data.data(), Data.size());
  return H;
}

UINT8* FakePei::AppendShortGuidHob(const EFI_GUID& Name, UINT16 Length) {
  // Below 8 the header would not fit, and from 24 on the GUID would be whole.
  if (Length < 8 || Length >= 24) Unexpected("AppendShortGuidHob with a length outside 8 to 23");
  UINT8* H = AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, Length);
  // Copies just the part of the GUID that fits: length 12 holds its first 4 bytes. HobsNamed does
  // not report such a HOB.
  std::memcpy(H + 8, &Name, Length - 8u);
  return H;
}

UINT8* FakePei::HobListStart() const { return I_->Hobs; }

std::vector<UINT8*> FakePei::HobsNamed(const EFI_GUID& Name) const {
  std::vector<UINT8*> Found;
  // A test may plant a HOB too short to step over; the search ends there.
  for (UINT8* H = I_->Hobs; H < I_->End() && HobLength(H) >= 8; H += HobLength(H)) {
    // The length is tested before the GUID is compared, so a short GUID HOB is not read past its
    // end.
    if (HobType(H) == EFI_HOB_TYPE_GUID_EXTENSION && HobLength(H) >= 24 && std::memcmp(H + 8, &Name, sizeof Name) == 0)
      Found.push_back(H);
  }
  return Found;
}

std::span<UINT8> FakePei::FirstHobData(const EFI_GUID& Name) const {
  auto Hobs = HobsNamed(Name);
  if (Hobs.empty()) return {};
  // The span views the HOB itself, so writing through it changes what modules see. An empty span
  // can mean no such HOB or one without data.
  return {Hobs[0] + 24, size_t(HobLength(Hobs[0]) - 24)};
}

UINT32 FakePei::HobListBytes() const { return I_->EndOffset + 8; }

bool FakePei::HobGuardIntact() const {
  // A write running past the last HOB hits the end HOB first and the guard next, so both are
  // compared with what WriteEnd put there.
  const UINT8* G = I_->End() + 8;
  for (UINT32 K = 0; K < kHobGuard; ++K) {
    if (G[K] != kHobFill) return false;
  }
  return HobType(I_->End()) == EFI_HOB_TYPE_END_OF_HOB_LIST && HobLength(I_->End()) == 8;
}

EFI_STATUS FakePei::Install(const EFI_PEI_PPI_DESCRIPTOR* List) {
  const UINT32 Before = InstallCalls_;
  EFI_STATUS S = ServiceCalls::InstallPpi(Services(), List);
  InstallCalls_ = Before;  // only the modules' own calls are counted
  return S;
}

const EFI_PEI_PPI_DESCRIPTOR* FakePei::FindDescriptor(const EFI_GUID& Guid, UINT32 Instance) const {
  for (const EFI_PEI_PPI_DESCRIPTOR* D : I_->Ppis) {
    // Instance drops only on a GUID match, as the comparison short-circuits. With A, B, A
    // installed, instance 1 of A is the third descriptor.
    if (std::memcmp(D->Guid, &Guid, sizeof Guid) == 0 && Instance-- == 0) return D;
  }
  return nullptr;
}

const VOID* FakePei::FindPpi(const EFI_GUID& Guid, UINT32 Instance) const {
  const EFI_PEI_PPI_DESCRIPTOR* D = FindDescriptor(Guid, Instance);
  return D == nullptr ? nullptr : D->Ppi;
}

UINT32 FakePei::PpiCount(const EFI_GUID& Guid) const {
  UINT32 N = 0;
  while (FindDescriptor(Guid, N) != nullptr) ++N;
  return N;
}

EFI_PEI_FILE_HANDLE FakePei::AddFile(UINT32 Volume, const EFI_GUID& Name, std::vector<Section> Sections,
                                     UINT32 Misalign) {
  auto F = std::make_unique<FakeFile>();
  F->Name = Name;
  for (Section& S : Sections) {
    FakeFile::Placed P;
    P.Type = S.Type;
    P.Size = S.Data.size();
    // The plain header has a 24-bit size field whose top value, 0xFFFFFF, marks an extended
    // header. Data of 0xFFFFFB bytes plus the 4-byte header reaches that value and so needs the
    // extended form.
    const bool Extended = S.ExtendedHeader || P.Size + sizeof(EFI_COMMON_SECTION_HEADER) >= EFI_SECTION_SIZE_EXTENDED;
    const UINT32 HeaderSize = Extended ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
    // new[] gives 8-byte aligned blocks; 8 bytes of room for either header.
    const UINT32 Lead = 8 + (Misalign & 7);
    P.Storage.reset(new UINT8[Lead + P.Size + S.Following.size()]);
    if ((UINTN(P.Storage.get()) & 7) != 0) Unexpected("a section block that is not 8-byte aligned");
    std::memset(P.Storage.get(), 0, Lead);
    P.Data = P.Storage.get() + Lead;
    // The header ends exactly where the data begins, so code that steps back from the data pointer
    // finds it whichever form is used.
    UINT8* Header = P.Data - HeaderSize;
    const UINT32 Size = UINT32(P.Size) + HeaderSize;
    const UINT32 Field = Extended ? EFI_SECTION_SIZE_EXTENDED : Size;
    Header[0] = UINT8(Field);
    Header[1] = UINT8(Field >> 8);
    Header[2] = UINT8(Field >> 16);
    Header[3] = S.Type;
    if (Extended) std::memcpy(Header + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), &Size, 4);
    if (P.Size != 0) std::memcpy(P.Data, S.Data.data(), P.Size);
    // These bytes lie beyond the size in the header, so only a reader that runs past the section
    // sees them.
    if (!S.Following.empty()) std::memcpy(P.Data + P.Size, S.Following.data(), S.Following.size());
    F->Sections.push_back(std::move(P));
  }
  if (Volume >= kMaxVolumes) Unexpected("a volume index beyond the fake's volumes");
  while (I_->Volumes.size() <= Volume) I_->Volumes.emplace_back();
  // The volume gets the bare pointer before ownership moves to Files; the file itself stays put,
  // so the handle returned remains valid.
  I_->Volumes[Volume].Files.push_back(F.get());
  I_->Files.push_back(std::move(F));
  return I_->Files.back().get();
}

UINT8* FakePei::SectionData(EFI_PEI_FILE_HANDLE File, UINT32 Index) const {
  auto* F = static_cast<FakeFile*>(File);
  return Index < F->Sections.size() ? F->Sections[Index].Data : nullptr;
}

bool FakePei::ShadowRequested(EFI_PEI_FILE_HANDLE File) const {
  for (auto H : I_->ShadowRequests) {
    if (H == File) return true;
  }
  return false;
}

void FakePei::SetRegisterForShadowStatus(EFI_STATUS Status) {
  // The separate flag lets a status of 0 count as an override too.
  I_->HasShadowOverride = true;
  I_->ShadowOverride = Status;
}

UINT32 FakePei::PoolBytes() const {
  UINT32 N = 0;
  // Adds up the requested sizes without alignment or guards: two buffers of 10 bytes give 20,
  // although PoolUsed stands at 58.
  for (auto& B : I_->PoolBuffers) N += B.Size;
  return N;
}

bool FakePei::PoolGuardsIntact() const {
  for (auto& B : I_->PoolBuffers) {
    // The guard begins right after the requested size, not at a rounded end, so an overrun of a
    // single byte is caught if it changes the byte there.
    const UINT8* G = I_->Pool + B.Offset + B.Size;
    for (UINT32 K = 0; K < kPoolGuard; ++K) {
      if (G[K] != kPoolGuardByte) return false;
    }
  }
  return true;
}

void FakePei::InstallVariablePpi() { Install(&kVariableDescriptor); }

void FakePei::SetVariable(const std::u16string& Name, const EFI_GUID& Vendor, std::vector<UINT8> Data) {
  // Replacing the data of an existing entry keeps one entry for a name and vendor pair, which
  // GetVariable needs because it uses the first match.
  for (Variable& V : I_->Variables) {
    if (V.Name == Name && std::memcmp(&V.Vendor, &Vendor, sizeof Vendor) == 0) {
      V.Data = std::move(Data);
      return;
    }
  }
  I_->Variables.push_back({Name, Vendor, std::move(Data)});
}

void FakePei::Fail(Service S, UINT32 Nth, EFI_STATUS Status, UINT32 Times) {
  FaultPlan& F = I_->Plan(S);
  // Nth counts from now: after 5 calls, Nth 2 and Times 3 make calls 7, 8 and 9 fail. Nth 0
  // switches failures off, and Times 0 acts like 1.
  F.FirstFailing = Nth == 0 ? 0 : F.Calls + Nth;
  F.LastFailing = F.FirstFailing + (Times == 0 ? 0 : Times - 1);
  F.Status = Status;
}

// Includes the calls that were made to fail.
UINT32 FakePei::Calls(Service S) const { return I_->Plan(S).Calls; }

}  // namespace fake_pei

// The seam: host tests find the fake's services pointer below this base.
UINTN ReadIdtBase() { return UINTN(&fake_pei::gIdt.Table[0]); }
