#include "host_fv/firmware_volume.h"

#include <set>

#include "host_pi/hex_text.h"

namespace emu {
namespace {

// The walk's file as the parser lists it: name, checksums, sections and the
// name of its user-interface section.
FvFile Describe(const Bytes& V, const FvWalkFile& W) {
  const uint8_t* H = &V[W.Offset];
  FvFile F;
  F.Name = GuidAt(H);
  F.Type = W.Type;
  F.Attributes = W.Attributes;
  F.HeaderChecksum = H[offsetof(FfsFileHeader, HeaderChecksum)];
  F.FileChecksum = H[offsetof(FfsFileHeader, FileChecksum)];
  F.State = H[offsetof(FfsFileHeader, State)];
  F.Offset = W.Offset;
  F.Size = W.Size;
  F.Fault = W.Fault;
  if (F.Type == kFileTypeRaw || F.Type == kFileTypePad) return F;
  FvWalkSection S;
  for (uint32_t Cursor = 0; FvNextSection(H, W.Size, &Cursor, &S);) {
    F.Sections.push_back({S.Type, W.Offset + S.Offset, W.Offset + S.DataOffset, S.DataSize});
    if (S.Type != EFI_SECTION_USER_INTERFACE) continue;
    for (uint32_t I = 0; I + 1 < S.DataSize; I += 2) {
      const uint16_t C = ReadLe16(H + S.DataOffset + I);
      if (C == 0) break;
      F.UiName += C < 0x80 ? char(C) : '?';
    }
  }
  return F;
}

uint32_t Bounded(const Bytes& V) { return uint32_t(std::min<uint64_t>(V.size(), UINT32_MAX)); }

// Every file the walk finds, and what ended it. Throws at a broken volume header.
FirmwareVolume Walk(const Bytes& V) {
  FV_FAULT Fault;
  const uint32_t Length = FvCheckHeader(V.data(), Bounded(V), nullptr, &Fault);
  if (Length == 0) throw FvError(Fault.Offset, FvFaultText(Fault.Kind));
  FirmwareVolume Fv;
  Fv.Length = Length;
  Fv.HeaderLength = ReadLe16(&V[offsetof(FvHeader, HeaderLength)]);
  Fv.Attributes = ReadLe32(&V[offsetof(FvHeader, Attributes)]);
  Fv.Checksum = ReadLe16(&V[offsetof(FvHeader, Checksum)]);
  Fv.ErasePolarity = (Fv.Attributes & kFvbErasePolarity) != 0;
  std::set<Guid> Names;
  FvWalkFile W;
  uint32_t Cursor = 0;
  for (; FvNextAnyFile(V.data(), Length, &Cursor, &W, &Fv.End);) {
    if (W.Deleted) continue;
    FvFile F = Describe(V, W);
    if (F.Type == kFileTypePad) {
      Fv.Pads.push_back(std::move(F));
      continue;
    }
    if (!Names.insert(F.Name).second && F.Fault.Kind == FV_FAULT_NONE) F.Fault = {FV_FAULT_DUPLICATE_NAME, F.Offset, 0};
    Fv.Files.push_back(std::move(F));
  }
  Fv.EndAt = Cursor;
  return Fv;
}

}  // namespace

FvError::FvError(uint64_t Off, const std::string& What)
    : std::runtime_error("volume offset " + Hex(Off) + ": " + What), Offset(Off) {}

std::string FvFile::Label() const {
  return (UiName.empty() ? std::string(FileTypeName(Type)) + " file" : UiName) + " " + GuidText(Name);
}

namespace {

std::string FaultText(const FV_FAULT& Fault, const FvFile* File) {
  return (File ? "file " + File->Label() + ": " : std::string()) + FvFaultText(Fault.Kind);
}

}  // namespace

std::string FvFaultMessage(const FV_FAULT& Fault, const FvFile* File) {
  return "volume offset " + Hex(Fault.Offset) + ": " + FaultText(Fault, File);
}

const FvSection* FvFile::FirstSection(uint8_t T) const {
  for (const auto& S : Sections)
    if (S.Type == T) return &S;
  return nullptr;
}

const FvFile* FirmwareVolume::FindFile(const Guid& Name) const {
  for (const auto& F : Files)
    if (F.Name == Name) return &F;
  return nullptr;
}

FirmwareVolume ReadVolume(const Bytes& V) { return Walk(V); }

FirmwareVolume ParseVolume(const Bytes& V) {
  FirmwareVolume Fv = Walk(V);
  // The first broken rule in volume order: a file's contents come before
  // the header that ended the walk behind it.
  for (const FvFile& F : Fv.Files)
    if (F.Fault.Kind != FV_FAULT_NONE) throw FvError(F.Fault.Offset, FaultText(F.Fault, &F));
  if (Fv.End.Kind != FV_FAULT_NONE) throw FvError(Fv.End.Offset, FvFaultText(Fv.End.Kind));
  return Fv;
}


}  // namespace emu
