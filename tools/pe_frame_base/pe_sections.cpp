/*
 * Indexes a PE32 image's sections by name and rebuilds the file around replaced ones. The
 * constructor validates the headers, locates the COFF string table and then resolves section
 * names, which may need that table. Lookups return views into the bytes the object holds, and
 * DwarfOf gathers such views for the rewrite. With first checks that everything from the first
 * replaced section on can move, then copies the part before it and lays out the rest again.
 */
#include "tools/pe_frame_base/pe_sections.h"

#include <algorithm>
#include <cstring>

namespace frame_base {
namespace {

constexpr uint32_t kDiscardable = 0x02000000;       // IMAGE_SCN_MEM_DISCARDABLE
constexpr uint32_t kInitializedData = 0x00000040;   // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr uint32_t kSymbolSize = 18;                // one COFF symbol record

// An alignment of 0 leaves V alone instead of dividing by zero; AlignUp(0x201, 0x200) is 0x400.
uint32_t AlignUp(uint32_t V, uint32_t A) { return A == 0 ? V : (V + A - 1) / A * A; }

}  // namespace

SymbolFile::SymbolFile(Bytes File) : File_(std::move(File)) {
  const PE_IMAGE_FAULT Fault = ReadImage(File_.data(), uint32_t(File_.size()), &Info_);
  if (Fault.Kind != PE_FAULT_NONE || Info_.Form != PE_IMAGE_FORM_PE32)
    throw DwarfError("not a PE32 image (fault " + std::to_string(Fault.Kind) + " at offset " +
                     std::to_string(Fault.Offset) + ")");
  const uint32_t Symbols = ReadLe32(&File_[Info_.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, PointerToSymbolTable)]);
  const uint32_t Count = ReadLe32(&File_[Info_.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSymbols)]);
  if (Symbols != 0) {
    Symbols_ = Symbols;
    // The string table starts right behind the symbol records: 10 records at 0x1000 put it at
    // 0x10B4. The sum is 64-bit so that a huge count cannot wrap past the bounds check.
    const uint64_t Table = uint64_t(Symbols) + uint64_t(Count) * kSymbolSize;
    if (!FitsIn(File_.size(), Table, 4)) throw DwarfError("string table outside the file");
    StringTable_ = uint32_t(Table);
    StringTableSize_ = ReadLe32(&File_[StringTable_]);
    // The size word counts its own four bytes, so a smaller value is malformed.
    if (StringTableSize_ < 4 || !FitsIn(File_.size(), StringTable_, StringTableSize_))
      throw DwarfError("string table outside the file");
  }
  for (uint32_t N = 0; N < Info_.NumberOfSections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(File_.data(), Info_, N);
    const char* Raw = reinterpret_cast<const char*>(&File_[S.HeaderOffset]);
    // A name of exactly eight characters has no terminator, hence the bounded length.
    std::string Name(Raw, strnlen(Raw, 8));
    if (!Name.empty() && Name[0] == '/') {
      // A name such as "/4" means the string at offset 4 of the string table.
      const uint32_t At = uint32_t(std::strtoul(Name.c_str() + 1, nullptr, 10));
      if (StringTable_ == 0 || At >= StringTableSize_) throw DwarfError("section name " + Name + " outside the string table");
      const char* Long = reinterpret_cast<const char*>(&File_[StringTable_ + At]);
      Name.assign(Long, strnlen(Long, StringTableSize_ - At));
    }
    // Contents hands out VirtualSize bytes of raw data, so a section larger in memory than in the
    // file is refused here.
    if (!FitsIn(File_.size(), S.PointerToRawData, S.SizeOfRawData) || S.VirtualSize > S.SizeOfRawData)
      throw DwarfError("section " + Name + " outside the file");
    Sections_.push_back({Name, S});
  }
}

// The span points into File_ and must not outlive this object; the first section of that name
// wins.
std::span<const uint8_t> SymbolFile::Contents(const std::string& Name) const {
  for (const NamedSection& S : Sections_)
    if (S.Name == Name) return {File_.data() + S.Header.PointerToRawData, S.Header.VirtualSize};
  return {};
}

uint64_t SymbolFile::AddressOf(const std::string& Name) const {
  for (const NamedSection& S : Sections_)
    if (S.Name == Name) return Info_.ImageBase + S.Header.VirtualAddress;
  return 0;
}

Bytes SymbolFile::With(const std::map<std::string, Bytes>& New) const {
  size_t First = Sections_.size();
  for (size_t I = 0; I < Sections_.size() && First == Sections_.size(); ++I)
    if (New.count(Sections_[I].Name)) First = I;
  if (First == Sections_.size()) return File_;
  // Next is where the following section's raw data must start. A gap would hold bytes that the new
  // layout silently drops.
  uint32_t Next = Sections_[First].Header.PointerToRawData;
  for (size_t I = First; I < Sections_.size(); ++I) {
    const pe_image::SECTION& S = Sections_[I].Header;
    if ((S.Characteristics & kDiscardable) == 0)
      throw DwarfError("section " + Sections_[I].Name + " behind a replaced one is not discardable");
    if (S.PointerToRawData != Next) throw DwarfError("section " + Sections_[I].Name + " is not where the one before ends");
    Next += S.SizeOfRawData;
  }
  if (Symbols_ != 0 && Symbols_ != Next) throw DwarfError("the symbol table does not follow the sections");
  // The linker pads the file to its alignment behind the string table.
  const uint32_t Tail = Symbols_ != 0 ? StringTable_ + StringTableSize_ : Next;
  // Only zero padding shorter than one file alignment may follow. Testing Tail against the size
  // first keeps the subtraction from wrapping.
  if (Tail > File_.size() || File_.size() - Tail >= std::max<uint32_t>(Info_.FileAlignment, 1) ||
      std::any_of(File_.begin() + Tail, File_.end(), [](uint8_t B) { return B != 0; }))
    throw DwarfError("bytes behind the sections and the symbol table");

  Bytes Out(File_.begin(), File_.begin() + Sections_[First].Header.PointerToRawData);
  uint32_t Address = Sections_[First].Header.VirtualAddress;
  int64_t InitializedDelta = 0;
  for (size_t I = First; I < Sections_.size(); ++I) {
    const pe_image::SECTION& S = Sections_[I].Header;
    const auto Found = New.find(Sections_[I].Name);
    std::span<const uint8_t> Data = Found != New.end() ? std::span<const uint8_t>(Found->second)
                                                       : std::span<const uint8_t>(File_.data() + S.PointerToRawData, S.VirtualSize);
    const uint32_t Raw = AlignUp(uint32_t(Data.size()), Info_.FileAlignment);
    // Taken afresh for each section, because appending to Out can reallocate it.
    uint8_t* H = &Out[S.HeaderOffset];
    WriteLe32(H + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize), uint32_t(Data.size()));
    WriteLe32(H + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress), Address);
    WriteLe32(H + offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData), Raw);
    WriteLe32(H + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData), uint32_t(Out.size()));
    // Signed, since a section may shrink: from 0x600 to 0x400 raw bytes adds -0x200.
    if (S.Characteristics & kInitializedData) InitializedDelta += int64_t(Raw) - int64_t(S.SizeOfRawData);
    Out.insert(Out.end(), Data.begin(), Data.end());
    Out.resize(Out.size() + (Raw - Data.size()), 0);
    // After the last section this is the aligned end of the image, which becomes SizeOfImage.
    Address = AlignUp(Address + uint32_t(Data.size()), Info_.SectionAlignment);
  }
  uint8_t* Optional = &Out[Info_.OptionalHeader];
  WriteLe32(Optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage), Address);
  uint8_t* Initialized = Optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfInitializedData);
  WriteLe32(Initialized, uint32_t(int64_t(ReadLe32(Initialized)) + InitializedDelta));
  // The old checksum would not match the changed bytes.
  WriteLe32(Optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum), 0);
  if (Symbols_ != 0) {
    WriteLe32(&Out[Info_.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, PointerToSymbolTable)], uint32_t(Out.size()));
    // Copies the symbols, strings and final padding unchanged; name offsets count from the string
    // table's start, so they survive the move.
    Out.insert(Out.end(), File_.begin() + Symbols_, File_.end());
  }
  return Out;
}

SymbolFileDwarf DwarfOf(const SymbolFile& File) {
  SymbolFileDwarf D;
  D.Info = File.Contents(".debug_info");
  D.Abbrev = File.Contents(".debug_abbrev");
  D.Loc = File.Contents(".debug_loc");
  D.Frame = File.Contents(".debug_frame");
  D.Str = File.Contents(".debug_str");
  D.Code = File.Contents(".text");
  D.CodeAddress = File.AddressOf(".text");
  // Made absolute with the image base, because the rewrite compares it with functions'
  // DW_AT_low_pc addresses.
  D.EntryPoint = File.Info().ImageBase + File.Info().EntryPoint;
  return D;
}

}  // namespace frame_base
