// The services behind the EFI_PEI_SERVICES slots and the read-only variable
// PPI: PPI database, HOBs and pool, files and sections, status codes,
// shadowing requests, variables; and the fault injection of CreateHob and
// AllocatePool.
#include "emulator/pei_foundation.h"

#include <cstring>

#include "emulator/foundation_module.h"
#include "emulator/guest_layout.h"
#include "emulator/guest_width.h"
#include "fv_format/fv_format.h"
#include "host_pi/foundation_rules.h"
#include "host_pi/hex_text.h"
#include "pi/hob.h"
#include "pi/ppi_descriptor.h"
#include "pi/status.h"

namespace emu {
namespace {

// Handlers take their arguments with C.Arg, reach guest memory through the Cpu, and in most cases
// end by handing the guest a status. Services whose first argument is the PEI services pointer
// read their own from Arg(1) on, the others from Arg(0). Installed PPIs live in Ppis_, which
// install and re-install change and locate and status reporting search. File handles are flash
// addresses, FlashBase_ plus the file's offset, so a handle from one file service works in the
// next. The two allocating services also leave a record of each call in Report_, opened by
// CountAndMaybeFail and closed by Finish.
constexpr uint32_t kMaxPpiList = 64;  // descriptors in one install: a missing terminator stops here

}  // namespace

// Descriptors are read at the guest's width: Flags is the low 32 bits of
// the UINTN at 0 (no flag lies above them), the GUID and PPI addresses the
// words behind it.
void PeiFoundation::InstallPpi(Cpu& C) {
  const uint64_t List = C.Arg(1);
  if (!List) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  const GuestWidth W = C.Width();
  // The whole list is gathered here before Ppis_ changes, so a bad descriptor or a missing
  // terminator part way through installs nothing.
  std::vector<PpiEntry> New;
  for (uint32_t I = 0;; ++I) {
    if (I == kMaxPpiList) {
      Log("InstallPpi from " + C.CallerModule() + ": no terminating descriptor within " + std::to_string(kMaxPpiList));
      return C.ReturnStatus(EFI_INVALID_PARAMETER);
    }
    // Descriptors lie back to back: at 32-bit width one is three 4-byte words, so the third (I =
    // 2) starts at List + 24.
    const uint64_t D = List + PpiDescriptorSize(W) * I;
    const uint32_t Flags = C.Read32(D);
    // One descriptor without the PPI flag, such as a notify descriptor, refuses the whole list,
    // including the good ones before it.
    if (!(Flags & EFI_PEI_PPI_DESCRIPTOR_PPI)) return C.ReturnStatus(EFI_INVALID_PARAMETER);
    Guid G{};
    C.Read(C.ReadWord(D + PpiDescriptorGuid(W)), G.data(), 16);
    New.push_back({G, D, C.ReadWord(D + PpiDescriptorPpi(W)), Running_});
    // Tested after the push, because the terminating descriptor carries a PPI of its own.
    if (Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  for (const auto& P : New) {
    Ppis_.push_back(P);
    Log("PPI installed: " + NameOf(P.Name) + " at " + HexWide(P.Interface) + " (descriptor " + HexWide(P.Descriptor) +
        ") by " + P.InstalledBy);
  }
  RefreshWatchPoints();
  C.ReturnStatus(EFI_SUCCESS);
}

// Finds the entry by the address of its old descriptor, not by GUID, and overwrites it where it
// stands, so its position in Ppis_ does not change. The new descriptor may name another GUID.
void PeiFoundation::ReInstallPpi(Cpu& C) {
  const uint64_t Old = C.Arg(1), New = C.Arg(2);
  if (!Old || !New) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  if (!(C.Read32(New) & EFI_PEI_PPI_DESCRIPTOR_PPI)) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  const GuestWidth W = C.Width();
  for (auto& P : Ppis_) {
    if (P.Descriptor != Old) continue;
    Guid G{};
    C.Read(C.ReadWord(New + PpiDescriptorGuid(W)), G.data(), 16);
    // Kept for the log line, since the next statement overwrites the entry.
    const uint64_t Before = P.Interface;
    P = {G, New, C.ReadWord(New + PpiDescriptorPpi(W)), Running_};
    Log("PPI re-installed: " + NameOf(G) + " at " + HexWide(P.Interface) + " (was " + HexWide(Before) + ") by " + Running_);
    RefreshWatchPoints();
    return C.ReturnStatus(EFI_SUCCESS);
  }
  C.ReturnStatus(EFI_NOT_FOUND);
}

void PeiFoundation::LocatePpi(Cpu& C) {
  const uint64_t GuidAddress = C.Arg(1), Instance = C.Arg(2), DescOut = C.Arg(3), PpiOut = C.Arg(4);
  if (!GuidAddress) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  Guid G{};
  C.Read(GuidAddress, G.data(), 16);
  // The instance is a full guest word. Cut to 32 bits, 0x100000000 would become 0 and wrongly find
  // the first instance, so larger values count as not found.
  const auto P = Instance > 0xFFFFFFFFu ? std::nullopt : Locate(G, unsigned(Instance));
  if (!P) return C.ReturnStatus(EFI_NOT_FOUND);
  // Either output may be null when the caller does not want it; neither is written unless the PPI
  // was found.
  if (DescOut) C.WriteWord(DescOut, P->Descriptor);
  if (PpiOut) C.WriteWord(PpiOut, P->Interface);
  C.ReturnStatus(EFI_SUCCESS);
}

void PeiFoundation::GetBootMode(Cpu& C) {
  if (!C.Arg(1)) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  // The boot mode is kept in the guest's first HOB, not in a host field: an 8-byte HOB header and
  // a 4-byte version put it at offset 12. SetBootMode writes the same word.
  C.Write32(C.Arg(1), C.Read32(kHobBase + 12));
  C.ReturnStatus(EFI_SUCCESS);
}

void PeiFoundation::SetBootMode(Cpu& C) {
  C.Write32(kHobBase + 12, uint32_t(C.Arg(1)));  // EFI_BOOT_MODE, a UINT32
  C.ReturnStatus(EFI_SUCCESS);
}

void PeiFoundation::GetHobList(Cpu& C) {
  if (!C.Arg(1)) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  C.WriteWord(C.Arg(1), kHobBase);
  C.ReturnStatus(EFI_SUCCESS);
}

// Numbers and records the call, then returns true when the caller must fail it. It runs before any
// argument check, so calls refused for bad arguments count too. Numbers start at 1 and each
// service has its own counter: FailAt 3 fails the third call only, and 0 fails none.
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
  // Recorded before the outcome is known; Finish fills in the status later.
  Report_.HobAndPoolCalls.push_back(R);
  if (R.Injected)
    Log("fault injection: " + Service + " call " + std::to_string(R.Number) + " from " + R.Caller +
        (R.Inside.empty() ? "" : " (inside " + R.Inside + ")") + " fails with EFI_OUT_OF_RESOURCES");
  return R.Injected;
}

// Completes the record that CountAndMaybeFail pushed last, so it must follow that call within the
// same service. Every return path of a counted service has to go through here, or its record keeps
// no real status.
void PeiFoundation::Finish(Cpu& C, EFI_STATUS Status) {
  Report_.HobAndPoolCalls.back().Status = Status;
  C.ReturnStatus(Status);
}

void PeiFoundation::CreateHobService(Cpu& C) {
  if (CountAndMaybeFail(C, "CreateHob", Report_.CreateHobCalls, Options_.FailCreateHob))
    return Finish(C, EFI_OUT_OF_RESOURCES);
  const uint16_t Type = uint16_t(C.Arg(1)), Length = uint16_t(C.Arg(2));
  const uint64_t Out = C.Arg(3);
  // A HOB cannot be shorter than its own 8-byte generic header.
  if (!Out || Length < 8) return Finish(C, EFI_INVALID_PARAMETER);
  const auto At = CreateHob(Type, Length);
  if (!At) {
    // Only a length that fails because of rounding gets its own log line; other failures of
    // CreateHob return the same status without one.
    if (!Options_.ExactHobLengths && RoundedHobLength(Length) > kMaxHobLength)
      Log("CreateHob from " + C.CallerModule() + ": length " + std::to_string(Length) + " rounds up to " +
          std::to_string(RoundedHobLength(Length)) + ", more than a HOB's 16-bit length holds; EFI_OUT_OF_RESOURCES");
    return Finish(C, EFI_OUT_OF_RESOURCES);
  }
  C.WriteWord(Out, *At);
  Finish(C, EFI_SUCCESS);
}

void PeiFoundation::FfsFindNextVolume(Cpu& C) {
  const uint64_t Out = C.Arg(2);
  if (!Out) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  // The guest sees a single volume, so instance 0 is the only one that exists.
  if (C.Arg(1) != 0) return C.ReturnStatus(EFI_NOT_FOUND);
  C.WriteWord(Out, FlashBase_);
  C.ReturnStatus(EFI_SUCCESS);
}

// The handle at Io is both input and output: zero starts at the first file, and a handle from an
// earlier call continues behind that file. A handle that matches no file never sets Passed, so the
// search ends with EFI_NOT_FOUND.
void PeiFoundation::FfsFindNextFile(Cpu& C) {
  const uint8_t Type = uint8_t(C.Arg(1));
  const uint64_t Volume = C.Arg(2), Io = C.Arg(3);
  if (!Io || Volume != FlashBase_) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  const uint64_t After = C.ReadWord(Io);
  bool Passed = After == 0;
  for (const auto& F : Fv_.Files) {
    const uint32_t H = FlashBase_ + F.Offset;
    if (!Passed) {
      // The continue below keeps the matched file from being returned again: with files A, B, C
      // and the handle of A, B is the first one tested against Type.
      Passed = H == After;
      continue;
    }
    if (Type == kFileTypeAll || F.Type == Type) {
      C.WriteWord(Io, H);
      return C.ReturnStatus(EFI_SUCCESS);
    }
  }
  C.ReturnStatus(EFI_NOT_FOUND);
}

void PeiFoundation::FfsFindSectionData(Cpu& C) {
  const uint8_t Type = uint8_t(C.Arg(1));
  const uint64_t Handle = C.Arg(2), Out = C.Arg(3);
  if (!Out) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  for (const auto& F : Fv_.Files) {
    if (FlashBase_ + F.Offset != Handle) continue;
    const FvSection* S = F.FirstSection(Type);
    if (!S) return C.ReturnStatus(EFI_NOT_FOUND);
    // The address is that of the section's data, past the section header.
    C.WriteWord(Out, FlashBase_ + S->DataOffset);
    return C.ReturnStatus(EFI_SUCCESS);
  }
  C.ReturnStatus(EFI_NOT_FOUND);
}

// Pool memory is the body of a memory-pool HOB, so it takes room in the HOB list and is limited by
// a HOB's 16-bit length.
void PeiFoundation::AllocatePool(Cpu& C) {
  if (CountAndMaybeFail(C, "AllocatePool", Report_.AllocatePoolCalls, Options_.FailAllocatePool))
    return Finish(C, EFI_OUT_OF_RESOURCES);
  const uint64_t Size = C.Arg(1), Out = C.Arg(2);
  if (!Out) return Finish(C, EFI_INVALID_PARAMETER);
  // Checked before the rounding, so that a huge 64-bit size cannot wrap round to a small length.
  if (Size > 0xFFFF) return Finish(C, EFI_OUT_OF_RESOURCES);
  const uint64_t Length = 8 + AlignUp(Size, 8);
  // The header and rounding can still push it over: 0xFFF0 bytes give 0xFFF8 and fit, while 0xFFF1
  // round to 0xFFF8 and give 0x10000, which is refused.
  if (Length > 0xFFFF) return Finish(C, EFI_OUT_OF_RESOURCES);
  const auto At = CreateHob(EFI_HOB_TYPE_MEMORY_POOL, uint16_t(Length));
  if (!At) return Finish(C, EFI_OUT_OF_RESOURCES);
  C.WriteWord(Out, *At + 8);
  Finish(C, EFI_SUCCESS);
}

// CopyMem and SetMem take UINTN lengths: a range that is not mapped whole
// is a bad address before anything is copied or set.
void PeiFoundation::CopyMem(Cpu& C) {
  const uint64_t Dst = C.Arg(0), Src = C.Arg(1), Len = C.Arg(2);
  if (!C.IsMapped(Src, Len) || !C.IsMapped(Dst, Len))
    throw GuestAccessError("copy of " + std::to_string(Len) + " bytes from " + HexWide(Src) + " to " + HexWide(Dst) +
                           ", outside mapped memory");
  // Reading everything into a host buffer before writing keeps overlapping ranges correct. The
  // mapping check above also keeps an absurd length from being allocated here.
  Bytes B(Len);
  C.Read(Src, B.data(), Len);
  C.Write(Dst, B.data(), Len);
}

void PeiFoundation::SetMem(Cpu& C) {
  const uint64_t Dst = C.Arg(0), Len = C.Arg(1);
  if (!C.IsMapped(Dst, Len))
    throw GuestAccessError("fill of " + std::to_string(Len) + " bytes at " + HexWide(Dst) + ", outside mapped memory");
  // The length comes before the value in this service, and only the low byte of the value is used.
  Bytes B(Len, uint8_t(C.Arg(2)));
  C.Write(Dst, B.data(), Len);
}

void PeiFoundation::ReportStatusCode(Cpu& C) {
  // The report goes to the installed progress-code PPI with the caller's own
  // arguments: the foundation jumps to it on the same stack.
  const auto P = Locate(kProgressCodePpi);
  if (!P) return C.ReturnStatus(EFI_NOT_READY);
  // The first word of the PPI's interface is its function's address. No status is set here, as the
  // function jumped to supplies it.
  C.TailJump(C.ReadWord(P->Interface));
}

void PeiFoundation::ResetSystem(Cpu& C) { C.Stop("ResetSystem called by " + C.CallerModule()); }

void PeiFoundation::FfsFindFileByName(Cpu& C) {
  const uint64_t Name = C.Arg(0), Volume = C.Arg(1), Out = C.Arg(2);
  if (!Name || !Out) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  if (Volume != FlashBase_) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  Guid G{};
  C.Read(Name, G.data(), 16);
  const FvFile* F = Fv_.FindFile(G);
  if (!F) return C.ReturnStatus(EFI_NOT_FOUND);
  C.WriteWord(Out, FlashBase_ + F->Offset);
  C.ReturnStatus(EFI_SUCCESS);
}

// Only queues the module; Shadow later starts it from memory. Registering twice succeeds but
// queues once, since a second entry would make Shadow start the module again.
void PeiFoundation::RegisterForShadow(Cpu& C) {
  Module* M = ModuleByHandle(C.Arg(0));
  if (!M) return C.ReturnStatus(EFI_NOT_FOUND);
  // Start sets InMemory before it calls the entry point, so a module's memory copy gets this
  // status when it registers again and can tell which of its two runs it is in.
  if (M->InMemory) return C.ReturnStatus(EFI_ALREADY_STARTED);
  if (!M->ShadowRequested) {
    M->ShadowRequested = true;
    ShadowQueue_.push_back(M);
    Log(M->Name + " registered for shadowing");
  }
  C.ReturnStatus(EFI_SUCCESS);
}

void PeiFoundation::GetVariable(Cpu& C) {
  const uint64_t NameAddress = C.Arg(1), GuidAddress = C.Arg(2), Attributes = C.Arg(3);
  const uint64_t SizeAddress = C.Arg(4), Data = C.Arg(5);
  if (!NameAddress || !GuidAddress || !SizeAddress) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  const std::u16string Name = C.ReadUtf16(NameAddress, 512);
  Guid G{};
  C.Read(GuidAddress, G.data(), 16);
  for (const auto& V : Variables_) {
    if (V.Name != Name || V.Vendor != G) continue;
    // Read before the next line replaces it with the variable's real size, which the guest gets on
    // success and on a short buffer alike.
    const uint64_t Have = C.ReadWord(SizeAddress);  // UINTN DataSize
    C.WriteWord(SizeAddress, V.Data.size());
    if (Have < V.Data.size()) return C.ReturnStatus(EFI_BUFFER_TOO_SMALL);
    // Comes after the size test, so the usual query with size 0 and a null buffer gets
    // EFI_BUFFER_TOO_SMALL and the size, not an invalid-parameter error.
    if (!Data && !V.Data.empty()) return C.ReturnStatus(EFI_INVALID_PARAMETER);
    C.Write(Data, V.Data.data(), V.Data.size());
    if (Attributes) C.Write32(Attributes, kPlatformVariableAttributes);
    return C.ReturnStatus(EFI_SUCCESS);
  }
  C.ReturnStatus(EFI_NOT_FOUND);
}

// The name and GUID the guest passes in are the cursor: an empty name asks for the first variable,
// any other pair for the one behind it in Variables_.
void PeiFoundation::NextVariableName(Cpu& C) {
  const uint64_t SizeAddress = C.Arg(1), NameAddress = C.Arg(2), GuidAddress = C.Arg(3);
  if (!SizeAddress || !NameAddress || !GuidAddress) return C.ReturnStatus(EFI_INVALID_PARAMETER);
  const std::u16string Name = C.ReadUtf16(NameAddress, 512);
  Guid G{};
  C.Read(GuidAddress, G.data(), 16);
  size_t Next = 0;
  if (!Name.empty()) {
    // One past the end value marks a pair not found. With 3 variables an unknown pair leaves 4,
    // while the last variable gives 3, which the later test treats as the end of the list.
    Next = Variables_.size() + 1;
    for (size_t I = 0; I < Variables_.size(); ++I)
      if (Variables_[I].Name == Name && Variables_[I].Vendor == G) Next = I + 1;
    if (Next > Variables_.size()) return C.ReturnStatus(EFI_NOT_FOUND);  // not a variable name handed out
  }
  if (Next >= Variables_.size()) return C.ReturnStatus(EFI_NOT_FOUND);
  const auto& V = Variables_[Next];
  // In bytes, with the terminator: a name of 4 characters needs 10.
  const uint32_t Need = uint32_t(2 * (V.Name.size() + 1));
  if (C.ReadWord(SizeAddress) < Need) {  // UINTN VariableNameSize
    // Only the size is written, so the name and GUID stay as they were and the guest can repeat
    // the call with a larger buffer.
    C.WriteWord(SizeAddress, Need);
    return C.ReturnStatus(EFI_BUFFER_TOO_SMALL);
  }
  // Zero-filled, which supplies the terminator that the loop does not write.
  Bytes B(Need, 0);
  for (size_t I = 0; I < V.Name.size(); ++I) WriteLe16(&B[2 * I], V.Name[I]);
  C.Write(NameAddress, B.data(), B.size());
  C.Write(GuidAddress, V.Vendor.data(), 16);
  C.WriteWord(SizeAddress, Need);
  C.ReturnStatus(EFI_SUCCESS);
}

}  // namespace emu
