/*
 * Reads a firmware volume into files and sections, and builds one from such parts. ParseVolume
 * checks the volume header, block map and optional extended header, then walks the files and calls
 * ParseSections for those that are not RAW; the first broken rule throws FvError. PackVolume goes
 * the other way: FileBody serialises the sections, PutFileHeader completes a file with its
 * checksums, and the volume header is filled in last because it depends on the final length.
 * Parsed offsets count from the start of the volume, so they mean something only beside the same
 * bytes.
 */
#include "emulator/firmware_volume.h"
#include "host_pi/hex_text.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "fv_format/fv_format.h"

namespace emu {
namespace {


// From and End are volume offsets around one file's contents. Section alignment is therefore taken
// from the start of the volume, which agrees with alignment inside the file because files start on
// kFileAlignment. A tail too short for a section header ends the walk without an error.
void ParseSections(const Bytes& V, FvFile& F, uint32_t From, uint32_t End) {
  uint32_t At = uint32_t(AlignUp(From, kSectionAlignment));
  while (At + sizeof(SectionHeader) <= End) {
    uint32_t Size = Le24(&V[At]);
    const uint8_t Type = V[At + 3];
    uint32_t HeaderSize = 4;
    // A 24-bit size of all ones says that the real size follows as 32 bits, which makes the header
    // 8 bytes long.
    if (Size == 0xFFFFFF) {
      if (At + 8 > End) throw FvError(At, "extended section header runs past the end of its file");
      Size = Le32(&V[At + 4]);
      HeaderSize = 8;
    }
    // Keeps DataSize from wrapping below zero and makes sure that At moves on: a section of size 0
    // would be read again for ever.
    if (Size < HeaderSize) throw FvError(At, "section size " + Hex(Size) + " is smaller than its header");
    if (!FitsIn(End, At, Size))
      throw FvError(At, "section of " + Hex(Size) + " bytes runs past the end of its file at " + Hex(End));
    FvSection S{Type, At, At + HeaderSize, Size - HeaderSize};
    if (Type == kSectionUserInterface) {
      // The name is UTF-16. It ends at a NUL or with the section data, so a missing terminator is
      // accepted; characters outside ASCII become '?'.
      for (uint32_t I = 0; I + 1 < S.DataSize; I += 2) {
        const uint16_t C = Le16(&V[S.DataOffset + I]);
        if (C == 0) break;
        F.UiName += C < 0x80 ? char(C) : '?';
      }
    }
    F.Sections.push_back(S);
    At = uint32_t(AlignUp(uint64_t(At) + Size, kSectionAlignment));
  }
}

}  // namespace

FvError::FvError(uint64_t Off, const std::string& What)
    : std::runtime_error("volume offset " + Hex(Off) + ": " + What), Offset(Off) {}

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

FirmwareVolume ParseVolume(const Bytes& V) {
  const uint64_t N = V.size();
  // The 8 bytes beyond the fixed header are the smallest possible block map, its terminator alone.
  // With this check passed, the fixed header offsets read below lie inside the buffer.
  if (N < sizeof(FvHeader) + 8) throw FvError(0, "only " + std::to_string(N) + " bytes: too short for a volume header");
  if (GuidAt(&V[16]) != GuidFromPi(EFI_FIRMWARE_FILE_SYSTEM2_GUID))
    throw FvError(16, "file system GUID " + GuidText(GuidAt(&V[16])) + " is not the FFS2 file system");
  if (Le32(&V[40]) != kFvSignature) throw FvError(40, "signature is not '_FVH'");
  FirmwareVolume Fv;
  Fv.Length = Le64(&V[32]);
  Fv.HeaderLength = Le16(&V[48]);
  const uint32_t Attributes = Le32(&V[44]);
  Fv.ErasePolarity = (Attributes & kFvbErasePolarity) != 0;
  if (Fv.Length > N) throw FvError(32, "FvLength " + Hex(Fv.Length) + " exceeds the " + Hex(N) + " bytes given");
  // An odd length could not be summed as the 16-bit words that the checksum covers.
  if (Fv.HeaderLength < sizeof(FvHeader) + 8 || Fv.HeaderLength > Fv.Length || Fv.HeaderLength % 2)
    throw FvError(48, "HeaderLength " + Hex(Fv.HeaderLength) + " is not a valid header size");
  if (V[55] != kFvRevision) throw FvError(55, "revision " + std::to_string(V[55]) + " is not 2");
  if (FvSum16(V.data(), Fv.HeaderLength) != 0)
    throw FvError(50, "header checksum: the header's 16-bit words sum to " + Hex(FvSum16(V.data(), Fv.HeaderLength)) +
                          ", not 0");
  // Block map: entries until {0, 0}, inside the header, covering FvLength.
  uint64_t Covered = 0;
  uint32_t Bm = sizeof(FvHeader);
  for (;; Bm += 8) {
    if (Bm + 8 > Fv.HeaderLength) throw FvError(Bm, "block map has no {0, 0} terminator inside the header");
    const uint32_t Count = Le32(&V[Bm]), Len = Le32(&V[Bm + 4]);
    if (Count == 0 && Len == 0) break;
    if (Count == 0 || Len == 0) throw FvError(Bm, "block map entry with a zero count or length");
    // Widened before multiplying, since 0x10000 blocks of 0x10000 bytes would come to 0 in 32
    // bits. A usual entry of 16 blocks of 0x1000 bytes covers 0x10000.
    Covered += uint64_t(Count) * Len;
  }
  if (Covered != Fv.Length)
    throw FvError(sizeof(FvHeader), "block map covers " + Hex(Covered) + " bytes, FvLength is " + Hex(Fv.Length));
  uint32_t First = Fv.HeaderLength;
  // Offset 0 means that there is no extended header. Otherwise its first 20 bytes are a GUID and a
  // 32-bit total size, and the file list starts behind it instead of behind HeaderLength.
  if (const uint16_t Ext = Le16(&V[52])) {
    if (!FitsIn(Fv.Length, Ext, 20)) throw FvError(52, "extended header offset " + Hex(Ext) + " outside the volume");
    const uint32_t ExtSize = Le32(&V[Ext + 16]);
    if (ExtSize < 20 || !FitsIn(Fv.Length, Ext, ExtSize)) throw FvError(Ext + 16, "extended header size " + Hex(ExtSize) + " is invalid");
    First = Ext + ExtSize;
  }

  const uint8_t Erased = Fv.ErasePolarity ? 0xFF : 0x00;
  std::set<Guid> Names;
  uint64_t At = AlignUp(First, kFileAlignment);
  while (At + sizeof(FfsFileHeader) <= Fv.Length) {
    const uint8_t* H = &V[At];
    // Free space: an erased header ends the file list.
    bool Free = true;
    for (size_t I = 0; I < sizeof(FfsFileHeader) && Free; ++I) Free = H[I] == Erased;
    if (Free) {
      // Everything up to the end must be erased too, so a file lying behind a gap is reported
      // instead of being silently missed.
      for (uint64_t I = At; I < Fv.Length; ++I)
        if (V[I] != Erased) throw FvError(I, "data in the free space after the last file");
      break;
    }
    const uint8_t Attr = H[19];
    if (Attr & kFfsAttribLargeFile) throw FvError(At, "large file headers are not supported");
    const uint32_t Size = Le24(H + 20);
    if (Size < sizeof(FfsFileHeader)) throw FvError(At + 20, "file size " + Hex(Size) + " is smaller than its header");
    if (!FitsIn(Fv.Length, At, Size))
      throw FvError(At + 20, "file of " + Hex(Size) + " bytes runs past the end of the volume");
    if (FfsHeaderSum(H) != 0) throw FvError(At + 16, "file header checksum does not sum to 0");
    // State bits are set by flipping them away from the erased value. With erase polarity 1 the
    // byte is stored inverted: 0xF8 becomes 0x07, the construction, header-valid and data-valid
    // bits.
    const uint8_t State = Fv.ErasePolarity ? uint8_t(~H[23]) : H[23];
    // A deleted file still has to pass the size and checksum rules, because its size leads to the
    // next file; it is just left out of Files.
    const bool Deleted = (State & (kFileDeleted | kFileHeaderInvalid)) != 0;
    if (!Deleted && !(State & kFileDataValid))
      throw FvError(At + 23, "file state " + Hex(H[23]) + " is not data-valid (file left under construction)");
    if (Attr & kFfsAttribChecksum) {
      // The stored byte is the negated sum of the data, so the two cancel modulo 256: data summing
      // to 0x30 needs 0xD0 here.
      if (uint8_t(FvSum8(H + sizeof(FfsFileHeader), Size - sizeof(FfsFileHeader)) + H[17]) != 0)
        throw FvError(At + 17, "file data checksum does not sum to 0");
    } else if (H[17] != kFfsFixedChecksum) {
      throw FvError(At + 17, "file checksum " + Hex(H[17]) + " is not 0xAA for an unchecksummed file");
    }
    if (!Deleted && H[18] != kFileTypePad) {
      FvFile F;
      F.Name = GuidAt(H);
      F.Type = H[18];
      F.Offset = uint32_t(At);
      F.Size = Size;
      // Names are noted for live files other than pads, so a deleted file may share its name with
      // its replacement.
      if (!Names.insert(F.Name).second) throw FvError(At, "second file named " + GuidText(F.Name));
      const bool Sectioned = F.Type != kFileTypeRaw;
      if (Sectioned) ParseSections(V, F, uint32_t(At + sizeof(FfsFileHeader)), uint32_t(At + Size));
      Fv.Files.push_back(std::move(F));
    }
    At = AlignUp(At + Size, kFileAlignment);
  }
  return Fv;
}

PackSection UserInterfaceSection(const std::string& Name) {
  PackSection S{kSectionUserInterface, {}};
  for (char C : Name) {
    S.Data.push_back(uint8_t(C));
    S.Data.push_back(0);
  }
  S.Data.push_back(0);
  S.Data.push_back(0);
  return S;
}

std::string PathStem(const std::string& Path) {
  // Without a '/' the search gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  // The cut below is at the last dot: "a.b.efi" gives "a.b".
  std::string S = Path.substr(Path.find_last_of('/') + 1);
  if (const auto Dot = S.rfind('.'); Dot != std::string::npos) S.resize(Dot);
  return S;
}

void AddOptionSections(PackFile& F, const PackFileOptions& O) {
  if (F.Type == kFileTypeRaw) return;
  auto& S = F.Sections;
  // Both inserts go to the front, so they run in reverse of the final order: the name first, then
  // the dependency expression ahead of it.
  S.insert(S.begin(), UserInterfaceSection(O.Ui));
  if (!O.Depex.Data.empty()) S.insert(S.begin(), O.Depex);
}

namespace {

// Data must already hold the finished file contents, since they are summed here. The header sum is
// taken while bytes 16, 17 and 23 are 0; by the FFS rules it leaves out the data checksum and the
// state, so filling those in afterwards does not upset it.
void PutFileHeader(uint8_t* H, const Guid& Name, uint8_t Type, uint8_t Attr, uint32_t Size, const uint8_t* Data) {
  std::memcpy(H, Name.data(), 16);
  H[16] = 0;
  H[17] = 0;
  H[18] = Type;
  H[19] = Attr;
  PutLe24(H + 20, Size);
  H[23] = 0;
  H[16] = uint8_t(-FfsHeaderSum(H));
  H[17] = (Attr & kFfsAttribChecksum) ? uint8_t(-FvSum8(Data, Size - sizeof(FfsFileHeader))) : kFfsFixedChecksum;
  H[23] = uint8_t(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid));  // erase polarity 1
}

// Returns the sections laid end to end with 4-byte headers. Pe32DataOffset receives the offset of
// the first image's data, counted from the file header; 0 can stand for "no image" because the
// header always lies in front.
Bytes FileBody(const PackFile& F, uint32_t& Pe32DataOffset) {
  Bytes Body;
  Pe32DataOffset = 0;
  for (const auto& S : F.Sections) {
    while (Body.size() % kSectionAlignment) Body.push_back(0);
    const uint32_t Size = uint32_t(S.Data.size() + sizeof(SectionHeader));
    // 0xFFFFFF itself is refused as well, because readers take it as the mark of an extended
    // header, which is not written here.
    if (Size >= 0xFFFFFF) throw std::runtime_error("section of " + std::to_string(Size) + " bytes is too large");
    const size_t At = Body.size();
    Body.resize(At + 4);
    PutLe24(&Body[At], Size);
    Body[At + 3] = S.Type;
    if (IsImageSection(S.Type) && !Pe32DataOffset) Pe32DataOffset = uint32_t(sizeof(FfsFileHeader) + At + 4);
    Body.insert(Body.end(), S.Data.begin(), S.Data.end());
  }
  return Body;
}

}  // namespace

Bytes PackVolume(const std::vector<PackFile>& Files, uint64_t Size) {
  // Reserves the fixed header and two block map entries, one for the blocks and the {0, 0}
  // terminator. The contents follow once the final length is known.
  Bytes V(sizeof(FvHeader) + 16, 0);
  const uint32_t HeaderLength = uint32_t(V.size());
  auto AppendFile = [&](const Guid& Name, uint8_t Type, uint8_t Attr, const Bytes& Body) {
    while (V.size() % kFileAlignment) V.push_back(0xFF);
    // This Size is the file's, header included, and hides the volume's Size parameter inside the
    // lambda.
    const uint32_t Size = uint32_t(Body.size() + sizeof(FfsFileHeader));
    if (Size > 0xFFFFFF) throw std::runtime_error("file of " + std::to_string(Size) + " bytes is too large");
    const size_t At = V.size();
    V.resize(At + sizeof(FfsFileHeader));
    V.insert(V.end(), Body.begin(), Body.end());
    PutFileHeader(&V[At], Name, Type, Attr, Size, &V[At + sizeof(FfsFileHeader)]);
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
    // Sections are 4-aligned, so an offset that is not a multiple of 8 is off by exactly 4, and
    // moving the image by 4 once is enough.
    if (PeOffset % kFileAlignment) {
      // Files start 8-aligned, so the image's offset inside its file must be
      // a multiple of 8 too: lengthen the name section in front of it by two
      // NUL characters (or add an empty one, header only), which readers stop before.
      PackFile Shifted = F;
      size_t Pe = 0;
      while (!IsImageSection(Shifted.Sections[Pe].Type)) ++Pe;
      size_t Ui = Pe;
      // Finds the last name section in front of the image. Ui still equal to Pe afterwards means
      // that there is none.
      for (size_t I = 0; I < Pe; ++I)
        if (Shifted.Sections[I].Type == kSectionUserInterface) Ui = I;
      if (Ui == Pe) {
        Shifted.Sections.insert(Shifted.Sections.begin() + Pe, PackSection{kSectionUserInterface, Bytes()});
      } else {
        auto& D = Shifted.Sections[Ui].Data;
        // Rounding up first makes the padded section grow by exactly 4. The name "ab" has 6 data
        // bytes, a section of 10 padded to 12; with 12 data bytes the section takes 16.
        D.resize(AlignUp(D.size(), kSectionAlignment) + 4, 0);
      }
      Body = FileBody(Shifted, PeOffset);
    }
    if (PeOffset) {
      // A pad file in front moves the image to a 32-byte boundary.
      const uint64_t Start = AlignUp(V.size(), kFileAlignment);
      const uint32_t Misalign = uint32_t((Start + PeOffset) % kPe32DataAlignment);
      if (Misalign) {
        // A pad file cannot be smaller than its own 24-byte header. An image landing 8 past a
        // boundary gets a pad of 24, just the header; one landing 16 past would get 16, so it is
        // raised to 48. Pad is a multiple of 8 because Start and PeOffset are, so no filler
        // appears between the pad and the file.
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
  // The fill has to match the erase polarity declared in the attributes below, or ParseVolume
  // would not recognise it as free space.
  V.resize(Length, 0xFF);
  uint8_t* H = V.data();
  std::memset(H, 0, 16);
  const Guid Fs = GuidFromPi(EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  std::memcpy(H + 16, Fs.data(), 16);
  PutLe64(H + 32, Length);
  PutLe32(H + 40, kFvSignature);
  PutLe32(H + 44, kFvbReadEnabledCap | kFvbReadStatus | kFvbMemoryMapped | kFvbErasePolarity);
  PutLe16(H + 48, uint16_t(HeaderLength));
  PutLe16(H + 50, 0);
  PutLe16(H + 52, 0);
  H[54] = 0;
  H[55] = kFvRevision;
  PutLe32(H + 56, uint32_t(Length / kFvBlockSize));
  PutLe32(H + 60, kFvBlockSize);
  PutLe32(H + 64, 0);
  PutLe32(H + 68, 0);
  // Summed last, with the checksum field still 0. A header field changed after this line would
  // make ParseVolume reject the volume.
  PutLe16(H + 50, uint16_t(-FvSum16(H, HeaderLength)));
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
    case kSectionPe32: return "PE32";
    case kSectionTe: return "TE";
    case kSectionUserInterface: return "USER_INTERFACE";
    case kSectionRaw: return "RAW";
    case kSectionPeiDepex: return "PEI_DEPEX";
    default: return "OTHER";
  }
}

}  // namespace emu
