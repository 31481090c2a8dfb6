#include <algorithm>
#include <cstring>
#include <set>

#include "host_fv/firmware_volume.h"

namespace emu {

PackSection UserInterfaceSection(const std::string& Name) {
  PackSection S{EFI_SECTION_USER_INTERFACE, {}};
  for (char C : Name) {
    S.Data.push_back(uint8_t(C));
    S.Data.push_back(0);
  }
  S.Data.push_back(0);
  S.Data.push_back(0);
  return S;
}

std::string PathStem(const std::string& Path) {
  std::string S = Path.substr(Path.find_last_of('/') + 1);
  if (const auto Dot = S.rfind('.'); Dot != std::string::npos) S.resize(Dot);
  return S;
}

void AddOptionSections(PackFile& F, const PackFileOptions& O) {
  if (F.Type == kFileTypeRaw) return;
  auto& S = F.Sections;
  S.insert(S.begin(), UserInterfaceSection(O.Ui));
  if (!O.Depex.Data.empty()) S.insert(S.begin(), O.Depex);
}

namespace {

Bytes FileBody(const PackFile& F, uint32_t& Pe32DataOffset) {
  Bytes Body;
  Pe32DataOffset = 0;
  for (const auto& S : F.Sections) {
    while (Body.size() % kSectionAlignment) Body.push_back(0);
    constexpr uint32_t Header = sizeof(EFI_COMMON_SECTION_HEADER);
    const uint32_t Size = uint32_t(S.Data.size() + Header);
    if (Size >= EFI_SECTION_SIZE_EXTENDED)
      throw std::runtime_error("section of " + std::to_string(Size) + " bytes is too large");
    const size_t At = Body.size();
    Body.resize(At + Header);
    WriteLe24(&Body[At + offsetof(EFI_COMMON_SECTION_HEADER, Size)], Size);
    Body[At + offsetof(EFI_COMMON_SECTION_HEADER, Type)] = S.Type;
    if (IsImageSection(S.Type) && !Pe32DataOffset) Pe32DataOffset = uint32_t(sizeof(FfsFileHeader) + At + Header);
    Body.insert(Body.end(), S.Data.begin(), S.Data.end());
  }
  return Body;
}

}  // namespace

Bytes PackVolume(const std::vector<PackFile>& Files, uint64_t Size) {
  Bytes V(sizeof(FvHeader) + 16, 0);
  const uint32_t HeaderLength = uint32_t(V.size());
  auto AppendFile = [&](const Guid& Name, uint8_t Type, uint8_t Attr, const Bytes& Body) {
    while (V.size() % kFileAlignment) V.push_back(0xFF);
    const uint32_t Size = uint32_t(Body.size() + sizeof(FfsFileHeader));
    if (Size > 0xFFFFFF) throw std::runtime_error("file of " + std::to_string(Size) + " bytes is too large");
    const size_t At = V.size();
    V.resize(At + sizeof(FfsFileHeader));
    V.insert(V.end(), Body.begin(), Body.end());
    FfsWriteFileHeader(&V[At], Name.data(), Type, Attr, Size);
  };
  std::set<Guid> Names;
  for (const auto& F : Files) {
    if (!Names.insert(F.Name).second) throw std::runtime_error("two files named " + GuidText(F.Name));
    if (F.Type == kFileTypeRaw) {
      AppendFile(F.Name, F.Type, kFfsAttribChecksum, F.RawData);
      continue;
    }
    uint32_t PeOffset = 0;
    Bytes Body = FileBody(F, PeOffset);
    if (PeOffset % kFileAlignment) {
      // Files start 8-aligned, so the image's offset inside its file must be
      // a multiple of 8 too: lengthen the name section in front of it by two
      // NUL characters (or add an empty one, header only), which readers stop before.
      PackFile Shifted = F;
      size_t Pe = 0;
      while (!IsImageSection(Shifted.Sections[Pe].Type)) ++Pe;
      size_t Ui = Pe;
      for (size_t I = 0; I < Pe; ++I)
        if (Shifted.Sections[I].Type == EFI_SECTION_USER_INTERFACE) Ui = I;
      if (Ui == Pe) {
        Shifted.Sections.insert(Shifted.Sections.begin() + Pe, PackSection{EFI_SECTION_USER_INTERFACE, Bytes()});
      } else {
        auto& D = Shifted.Sections[Ui].Data;
        D.resize(AlignUp(D.size(), kSectionAlignment) + 4, 0);
      }
      Body = FileBody(Shifted, PeOffset);
    }
    if (PeOffset) {
      // A pad file in front moves the image to a 32-byte boundary.
      const uint64_t Start = AlignUp(V.size(), kFileAlignment);
      const uint32_t Misalign = uint32_t((Start + PeOffset) % kPe32DataAlignment);
      if (Misalign) {
        uint32_t Pad = kPe32DataAlignment - Misalign;
        while (Pad < sizeof(FfsFileHeader)) Pad += kPe32DataAlignment;
        Guid PadName{};
        PadName.fill(0xFF);  // pad files carry no name of their own
        AppendFile(PadName, kFileTypePad, 0, Bytes(Pad - sizeof(FfsFileHeader), 0xFF));
      }
    }
    AppendFile(F.Name, F.Type, kFfsAttribChecksum, Body);
  }
  uint64_t Length = AlignUp(std::max<uint64_t>(V.size(), kFvBlockSize), kFvBlockSize);
  if (Size) {
    if (Size % kFvBlockSize) throw std::runtime_error("volume size " + std::to_string(Size) + " is not a multiple of 4096");
    if (Size < Length)
      throw std::runtime_error("the files need " + std::to_string(Length) + " bytes, more than the volume size " +
                               std::to_string(Size));
    Length = Size;
  }
  V.resize(Length, 0xFF);
  uint8_t* H = V.data();
  std::memset(H, 0, HeaderLength);
  const Guid Fs = GuidFromPi(EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  std::memcpy(H + offsetof(FvHeader, FileSystemGuid), Fs.data(), 16);
  WriteLe64(H + offsetof(FvHeader, FvLength), Length);
  WriteLe32(H + offsetof(FvHeader, Signature), kFvSignature);
  WriteLe32(H + offsetof(FvHeader, Attributes), kFvbReadEnabledCap | kFvbReadStatus | kFvbMemoryMapped | kFvbErasePolarity);
  WriteLe16(H + offsetof(FvHeader, HeaderLength), uint16_t(HeaderLength));
  H[offsetof(FvHeader, Revision)] = kFvRevision;
  // One block map entry of 4 KiB blocks, then the {0, 0} terminator.
  WriteLe32(H + sizeof(FvHeader), uint32_t(Length / kFvBlockSize));
  WriteLe32(H + sizeof(FvHeader) + 4, kFvBlockSize);
  WriteLe16(H + offsetof(FvHeader, Checksum), uint16_t(-FvSum16(H, HeaderLength)));
  return V;
}

const char* FileTypeName(uint8_t T) {
  switch (T) {
    case kFileTypeRaw: return "RAW";
    case kFileTypeFreeform: return "FREEFORM";
    case kFileTypePeiCore: return "PEI_CORE";
    case kFileTypePeim: return "PEIM";
    case kFileTypeCombinedPeimDriver: return "COMBINED_PEIM_DRIVER";
    case kFileTypePad: return "PAD";
    default: return "OTHER";
  }
}

const char* SectionTypeName(uint8_t T) {
  switch (T) {
    case EFI_SECTION_PE32: return "PE32";
    case EFI_SECTION_TE: return "TE";
    case EFI_SECTION_USER_INTERFACE: return "USER_INTERFACE";
    case EFI_SECTION_RAW: return "RAW";
    case EFI_SECTION_PEI_DEPEX: return "PEI_DEPEX";
    default: return "OTHER";
  }
}

}  // namespace emu
