// One reader for both image forms, of either address width. ReadImage
// checks the structure of a PE32, PE32+ or TE file and describes it in
// PE_IMAGE_INFO; CheckImageRelocations walks its base-relocation blocks;
// CheckLoadRules adds what a PEI loader for a machine requires of an image it
// will place and run. Every read is bounded by the size given and done in
// 64-bit arithmetic, so no offset from the file can wrap. No allocation, no
// library: the host tools and guest code of either width share it. The first
// structural fault ends a read and is returned with the file offset of the
// field at fault.
#pragma once

#include "pe_image/image_fault.h"
#include "pe_image/pe_format.h"
#include "pei_support/unaligned.h"

// PE32: the DOS, COFF and optional headers, PE32 or PE32+ (Magic says
// which); TE: the terse header.
enum PE_IMAGE_FORM : UINT8 { PE_IMAGE_FORM_NONE = 0, PE_IMAGE_FORM_PE32 = 1, PE_IMAGE_FORM_TE = 2 };

// The image as its headers describe it. RVAs are those of the PE image in
// both forms; HeaderRva is the RVA at which the file's first byte lies once
// placed (0 for PE32, StrippedSize - 40 for TE), so RVA R is byte
// R - HeaderRva of the placed image.
struct PE_IMAGE_INFO {
  UINT8 Form;
  UINT8 AddressSize;             // of the addresses the image holds: 4 (PE32, i386 TE), 8 (PE32+, x64 TE)
  UINT16 Magic;                  // PE32 form: the optional header's; 0 for TE
  UINT16 Machine;
  UINT16 Subsystem;
  UINT16 Characteristics;        // PE32 only; 0 for TE
  UINT32 TimeDateStamp;          // PE32 only; 0 for TE
  UINT32 TimeDateStampOffset;    // file offset of that field (0 for TE: there is none)
  UINT32 FileHeader;             // PE32: file offset of the COFF file header
  UINT32 OptionalHeader;         // PE32: file offset of the optional header
  UINT64 ImageBase;              // link-time address of RVA 0
  UINT32 ImageBaseOffset;        // file offset of the ImageBase field (8 bytes in PE32+ and TE, 4 in PE32)
  UINT32 HeaderRva;
  UINT32 StrippedSize;           // TE only
  UINT32 SizeOfImage;            // RVA end: the header field (PE32), the end of the last section (TE)
  UINT32 SizeOfHeaders;          // file bytes before section data: the field (PE32), 40 + table (TE)
  UINT32 EntryPoint;             // RVA
  UINT32 EntryPointOffset;       // file offset of that field
  UINT32 SectionAlignment;       // PE32 only; 0 for TE
  UINT32 FileAlignment;          // PE32 only; 0 for TE
  UINT32 SectionTable;           // file offset
  UINT32 NumberOfSections;
  UINT32 DirectoryTable;         // file offset of the data directories
  UINT32 NumberOfDirectories;
  EFI_IMAGE_DATA_DIRECTORY Import;     // zero for TE, which has none
  EFI_IMAGE_DATA_DIRECTORY BaseReloc;
  EFI_IMAGE_DATA_DIRECTORY Debug;
  UINT32 FileSize;
};

// Bounds of what the reader accepts.
constexpr UINT32 PE_IMAGE_SIZE_LIMIT = 0x04000000;  // 64 MiB of image
constexpr UINT32 PE_TE_HEADER_SIZE = sizeof(EFI_TE_IMAGE_HEADER);
constexpr UINT32 PE_SECTION_HEADER_SIZE = sizeof(EFI_IMAGE_SECTION_HEADER);

// The one base-relocation type that fixes an address of the image's width.
// The other is refused: a 4-byte fixup (HIGHLOW) in an image of 8-byte
// addresses would add only the low half of the move, wrong once either base
// lies above 4 GiB, and an 8-byte one (DIR64) in an image of 4-byte
// addresses would write over the word after its target.
constexpr UINT16 AddressRelocationType(const PE_IMAGE_INFO& I) {
  return I.AddressSize == 8 ? EFI_IMAGE_REL_BASED_DIR64 : EFI_IMAGE_REL_BASED_HIGHLOW;
}

// Bytes of the ImageBase field: 8 in TE and PE32+, 4 in PE32.
constexpr UINT32 ImageBaseFieldSize(const PE_IMAGE_INFO& I) {
  return I.Form == PE_IMAGE_FORM_TE || I.AddressSize == 8 ? 8 : 4;
}

// What a loader for each machine asks of its images.
struct PE_MACHINE_RULES {
  UINT16 Machine;
  UINT16 Magic;          // of the optional header its PE images carry
  UINT8 MachineFault;    // what a loader for it says of an image for another machine
};
inline constexpr PE_MACHINE_RULES kPeMachines[] = {
    {IMAGE_FILE_MACHINE_I386, EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC, PE_FAULT_MACHINE},
    {IMAGE_FILE_MACHINE_X64, EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC, PE_FAULT_MACHINE_X64},
};

// The rules of Machine; null for a machine no loader here runs.
constexpr const PE_MACHINE_RULES* PeMachineRules(UINT16 Machine) {
  for (const PE_MACHINE_RULES& R : kPeMachines)
    if (R.Machine == Machine) return &R;
  return nullptr;
}

// CheckLoadRules' machine for a checker or converter: the image's own, when
// it is one a loader here runs.
constexpr UINT16 PE_MACHINE_EITHER = 0;

namespace pe_image {

constexpr PE_IMAGE_FAULT Ok() { return {PE_FAULT_NONE, 0, 0}; }
constexpr PE_IMAGE_FAULT Fault(UINT8 Kind, UINT64 Offset, UINT64 Value) {
  return {Kind, UINT32(Offset), UINT32(Value)};
}


// The fields of section Index, read from the section table.
struct SECTION {
  UINT32 VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData, Characteristics;
  UINT32 HeaderOffset;  // file offset of its section header
};

constexpr SECTION ReadSection(const UINT8* File, const PE_IMAGE_INFO& I, UINT32 Index) {
  const UINT64 H = UINT64(I.SectionTable) + UINT64(Index) * PE_SECTION_HEADER_SIZE;
  return {ReadLe32(File + H + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize)),
          ReadLe32(File + H + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress)),
          ReadLe32(File + H + offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData)),
          ReadLe32(File + H + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData)),
          ReadLe32(File + H + offsetof(EFI_IMAGE_SECTION_HEADER, Characteristics)), UINT32(H)};
}

// File offset of a section's data (in a TE file the pointer is the PE32
// file's, moved by what the TE header replaced). Callers check it against
// the headers first: ReadImage refuses a TE section whose data would start
// inside or before them.
constexpr UINT64 SectionFileOffset(const PE_IMAGE_INFO& I, const SECTION& S) {
  return UINT64(S.PointerToRawData) - I.HeaderRva;
}

// Span of a section in the image: its virtual size, or its raw size when
// larger (the loader copies that much).
constexpr UINT64 SectionSpan(const SECTION& S) {
  return S.VirtualSize > S.SizeOfRawData ? S.VirtualSize : S.SizeOfRawData;
}

// The file offset holding Length bytes at Rva: inside the headers or inside
// one section's raw data. False when the range lies in neither.
constexpr bool FileOffsetOfRva(const UINT8* File, const PE_IMAGE_INFO& I, UINT32 Rva, UINT32 Length, UINT32* Offset) {
  if (Rva >= I.HeaderRva && FitsIn(I.SizeOfHeaders, UINT64(Rva) - I.HeaderRva, Length)) {
    *Offset = Rva - I.HeaderRva;
    return true;
  }
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(File, I, N);
    if (Rva < S.VirtualAddress || !FitsIn(S.SizeOfRawData, UINT64(Rva) - S.VirtualAddress, Length)) continue;
    *Offset = UINT32(SectionFileOffset(I, S) + (Rva - S.VirtualAddress));
    return true;
  }
  return false;
}

// End of a PE file's headers: the DOS, COFF and optional headers and the
// section table.
constexpr UINT64 PeHeadersEnd(const PE_IMAGE_INFO& I) {
  return UINT64(I.SectionTable) + UINT64(I.NumberOfSections) * PE_SECTION_HEADER_SIZE;
}

inline PE_IMAGE_FAULT ReadPeHeaders(const UINT8* File, UINT32 Size, PE_IMAGE_INFO* I) {
  if (Size < sizeof(EFI_IMAGE_DOS_HEADER)) return Fault(PE_FAULT_FILE_TOO_SHORT, 0, Size);
  const UINT64 Pe = ReadLe32(File + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
  if (!FitsIn(Size, Pe, 4 + sizeof(EFI_IMAGE_FILE_HEADER)))
    return Fault(PE_FAULT_PE_HEADER_OUTSIDE, offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), Pe);
  if (ReadLe32(File + Pe) != EFI_IMAGE_NT_SIGNATURE) return Fault(PE_FAULT_NO_PE_SIGNATURE, Pe, Pe);
  const UINT64 Coff = Pe + 4;
  I->Form = PE_IMAGE_FORM_PE32;
  I->FileHeader = UINT32(Coff);
  I->OptionalHeader = UINT32(Coff + sizeof(EFI_IMAGE_FILE_HEADER));
  I->Machine = ReadLe16(File + Coff + offsetof(EFI_IMAGE_FILE_HEADER, Machine));
  I->NumberOfSections = ReadLe16(File + Coff + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections));
  I->TimeDateStampOffset = UINT32(Coff + offsetof(EFI_IMAGE_FILE_HEADER, TimeDateStamp));
  I->TimeDateStamp = ReadLe32(File + I->TimeDateStampOffset);
  I->Characteristics = ReadLe16(File + Coff + offsetof(EFI_IMAGE_FILE_HEADER, Characteristics));
  const UINT64 OptSizeAt = Coff + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader);
  const UINT64 OptSize = ReadLe16(File + OptSizeAt);
  const UINT64 Opt = Coff + sizeof(EFI_IMAGE_FILE_HEADER);
  // The magic decides the layout of the rest: read first, where the file
  // holds it, so that a header too short for its own form is named as such.
  I->Magic = FitsIn(Size, Opt, 2) ? ReadLe16(File + Opt) : 0;
  const PE_OPTIONAL_HEADER_LAYOUT& L = OptionalHeaderLayout(I->Magic);
  I->AddressSize = L.AddressSize;
  if (OptSize < L.FixedSize) return Fault(PE_FAULT_OPTIONAL_HEADER_SHORT, OptSizeAt, OptSize);
  if (!FitsIn(Size, Opt, OptSize)) return Fault(PE_FAULT_OPTIONAL_HEADER_TRUNCATED, Opt, OptSize);
  if (I->Magic != L.Magic) return Fault(PE_FAULT_NOT_PE32, Opt, I->Magic);
  const UINT64 CountAt = Opt + L.NumberOfRvaAndSizes;
  const UINT64 Count = ReadLe32(File + CountAt);
  if (Count > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES || L.FixedSize + Count * sizeof(EFI_IMAGE_DATA_DIRECTORY) > OptSize)
    return Fault(PE_FAULT_DIRECTORIES_DONT_FIT, CountAt, Count);
  I->SectionTable = UINT32(Opt + OptSize);
  if (!FitsIn(Size, I->SectionTable, UINT64(I->NumberOfSections) * PE_SECTION_HEADER_SIZE))
    return Fault(PE_FAULT_SECTION_TABLE_TRUNCATED, I->SectionTable, I->NumberOfSections);
  // The fields below lie at the same offsets in PE32 and PE32+.
  I->EntryPointOffset = UINT32(Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint));
  I->EntryPoint = ReadLe32(File + I->EntryPointOffset);
  I->ImageBaseOffset = UINT32(Opt + L.ImageBase);
  I->ImageBase = L.AddressSize == 8 ? ReadLe64(File + I->ImageBaseOffset) : ReadLe32(File + I->ImageBaseOffset);
  I->SectionAlignment = ReadLe32(File + Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment));
  I->FileAlignment = ReadLe32(File + Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment));
  I->Subsystem = ReadLe16(File + Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem));
  const UINT64 SizeOfImageAt = Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage);
  I->SizeOfImage = ReadLe32(File + SizeOfImageAt);
  const UINT64 SizeOfHeadersAt = Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders);
  I->SizeOfHeaders = ReadLe32(File + SizeOfHeadersAt);
  I->DirectoryTable = UINT32(Opt + L.FixedSize);
  I->NumberOfDirectories = UINT32(Count);
  auto Directory = [&](UINT32 Index) {
    EFI_IMAGE_DATA_DIRECTORY D = {0, 0};
    if (Index >= Count) return D;
    const UINT64 At = I->DirectoryTable + UINT64(Index) * sizeof(EFI_IMAGE_DATA_DIRECTORY);
    D.VirtualAddress = ReadLe32(File + At);
    D.Size = ReadLe32(File + At + 4);
    return D;
  };
  I->Import = Directory(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT);
  I->BaseReloc = Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  I->Debug = Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  if (I->SizeOfImage == 0 || I->SizeOfImage > PE_IMAGE_SIZE_LIMIT)
    return Fault(PE_FAULT_SIZE_OF_IMAGE, SizeOfImageAt, I->SizeOfImage);
  if (I->SizeOfHeaders > Size) return Fault(PE_FAULT_HEADERS_TRUNCATED, SizeOfHeadersAt, I->SizeOfHeaders);
  if (I->SizeOfHeaders > I->SizeOfImage) return Fault(PE_FAULT_HEADERS_BEYOND_IMAGE, SizeOfHeadersAt, I->SizeOfHeaders);
  // The headers run from the file's start to the end of the section table.
  // Ending before that, the placed headers would be cut short and a section
  // could be placed over header fields the loader writes (ImageBase).
  if (I->SizeOfHeaders < PeHeadersEnd(*I)) return Fault(PE_FAULT_HEADERS_CUT_SHORT, SizeOfHeadersAt, I->SizeOfHeaders);
  return Ok();
}

inline PE_IMAGE_FAULT ReadTeHeaders(const UINT8* File, UINT32 Size, PE_IMAGE_INFO* I) {
  I->Form = PE_IMAGE_FORM_TE;
  if (Size < PE_TE_HEADER_SIZE) return Fault(PE_FAULT_FILE_TOO_SHORT, 0, Size);
  I->Machine = ReadLe16(File + offsetof(EFI_TE_IMAGE_HEADER, Machine));
  // No optional header: the machine gives the width of the image's addresses.
  I->AddressSize = I->Machine == IMAGE_FILE_MACHINE_X64 ? 8 : 4;
  I->NumberOfSections = File[offsetof(EFI_TE_IMAGE_HEADER, NumberOfSections)];
  I->Subsystem = File[offsetof(EFI_TE_IMAGE_HEADER, Subsystem)];
  I->StrippedSize = ReadLe16(File + offsetof(EFI_TE_IMAGE_HEADER, StrippedSize));
  I->EntryPointOffset = offsetof(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint);
  I->EntryPoint = ReadLe32(File + I->EntryPointOffset);
  I->ImageBaseOffset = offsetof(EFI_TE_IMAGE_HEADER, ImageBase);
  I->ImageBase = ReadLe64(File + I->ImageBaseOffset);
  I->DirectoryTable = offsetof(EFI_TE_IMAGE_HEADER, DataDirectory);
  I->NumberOfDirectories = 2;
  I->BaseReloc = {ReadLe32(File + I->DirectoryTable), ReadLe32(File + I->DirectoryTable + 4)};
  I->Debug = {ReadLe32(File + I->DirectoryTable + 8), ReadLe32(File + I->DirectoryTable + 12)};
  // The TE header itself lies at RVA StrippedSize - 40: below 40 it would
  // lie before the image.
  if (I->StrippedSize < PE_TE_HEADER_SIZE)
    return Fault(PE_FAULT_TE_STRIPPED_SIZE, offsetof(EFI_TE_IMAGE_HEADER, StrippedSize), I->StrippedSize);
  I->HeaderRva = I->StrippedSize - PE_TE_HEADER_SIZE;
  I->SectionTable = PE_TE_HEADER_SIZE;
  I->SizeOfHeaders = PE_TE_HEADER_SIZE + I->NumberOfSections * PE_SECTION_HEADER_SIZE;
  if (I->SizeOfHeaders > Size)
    return Fault(PE_FAULT_SECTION_TABLE_TRUNCATED, I->SectionTable, I->NumberOfSections);
  // No size field: the image ends where its last section does.
  UINT64 End = UINT64(I->HeaderRva) + I->SizeOfHeaders;
  for (UINT32 N = 0; N < I->NumberOfSections; ++N) {
    const SECTION S = ReadSection(File, *I, N);
    if (SectionSpan(S) == 0) continue;  // occupies nothing, as in ReadSections
    const UINT64 SectionEnd = UINT64(S.VirtualAddress) + SectionSpan(S);
    if (SectionEnd > PE_IMAGE_SIZE_LIMIT) return Fault(PE_FAULT_SECTION_OUTSIDE_IMAGE, S.HeaderOffset, N);
    if (SectionEnd > End) End = SectionEnd;
  }
  I->SizeOfImage = UINT32(End);
  return Ok();
}

// Sections: data inside the file and after the headers, span inside the
// image and after the headers (in both forms: a PE32 section below
// SizeOfHeaders would be placed over the headers, and an uninitialised tail
// there would read header bytes instead of zeros; a section whose file data
// starts in the headers would be loaded with header bytes as its contents).
inline PE_IMAGE_FAULT ReadSections(const UINT8* File, const PE_IMAGE_INFO& I) {
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(File, I, N);
    if (S.SizeOfRawData != 0) {
      const UINT32 PointerAt = S.HeaderOffset + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData);
      if (I.Form == PE_IMAGE_FORM_TE && UINT64(S.PointerToRawData) < UINT64(I.HeaderRva) + I.SizeOfHeaders)
        return Fault(PE_FAULT_TE_STRIPPED_SIZE, PointerAt, I.StrippedSize);
      if (I.Form == PE_IMAGE_FORM_PE32 && S.PointerToRawData < I.SizeOfHeaders)
        return Fault(PE_FAULT_SECTION_DATA_IN_HEADERS, PointerAt, N);
      if (!FitsIn(I.FileSize, SectionFileOffset(I, S), S.SizeOfRawData))
        return Fault(PE_FAULT_SECTION_RAW_OUTSIDE_FILE, S.HeaderOffset, N);
    }
    if (SectionSpan(S) == 0) continue;
    if (UINT64(S.VirtualAddress) < UINT64(I.HeaderRva) + I.SizeOfHeaders)
      return Fault(PE_FAULT_SECTION_OVERLAPS_HEADERS, S.HeaderOffset + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress), N);
    if (!FitsIn(I.SizeOfImage, S.VirtualAddress, SectionSpan(S)))
      return Fault(PE_FAULT_SECTION_OUTSIDE_IMAGE, S.HeaderOffset, N);
  }
  return Ok();
}

}  // namespace pe_image

// Reads the headers and section table of a PE32 or TE file of Size bytes.
// On success Info describes it; otherwise the fault names the first broken
// structural rule. Rules of use (machine, subsystem, relocations) are left
// to CheckLoadRules, so that a checker can report them all.
inline PE_IMAGE_FAULT ReadImage(const UINT8* File, UINT32 Size, PE_IMAGE_INFO* Info) {
  using namespace pe_image;
  *Info = PE_IMAGE_INFO{};
  Info->FileSize = Size;
  PE_IMAGE_FAULT F = Ok();
  const UINT16 Signature = Size >= 2 ? ReadLe16(File + 0) : 0;
  if (Signature == EFI_TE_IMAGE_HEADER_SIGNATURE)
    F = ReadTeHeaders(File, Size, Info);
  else if (Size >= 2 && Signature != EFI_IMAGE_DOS_SIGNATURE)
    return Fault(PE_FAULT_NO_SIGNATURE, 0, Signature);
  else
    F = ReadPeHeaders(File, Size, Info);
  if (F.Kind != PE_FAULT_NONE) return F;
  return ReadSections(File, *Info);
}

// Walks the base-relocation blocks: each inside the directory, the
// directory inside the file's data, every entry padding or of the one type
// that fixes an address of the image's width, and its target inside the
// image. An image without the directory passes (the load rules refuse it).
inline PE_IMAGE_FAULT CheckImageRelocations(const UINT8* File, const PE_IMAGE_INFO& I) {
  using namespace pe_image;
  if (I.BaseReloc.VirtualAddress == 0 || I.BaseReloc.Size == 0) return Ok();
  UINT32 At = 0;
  const UINT32 DirAt = I.DirectoryTable + (I.Form == PE_IMAGE_FORM_TE ? EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC
                                                                      : EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) *
                                             sizeof(EFI_IMAGE_DATA_DIRECTORY);
  if (!FileOffsetOfRva(File, I, I.BaseReloc.VirtualAddress, I.BaseReloc.Size, &At))
    return Fault(PE_FAULT_RELOC_DIRECTORY_OUTSIDE, DirAt, I.BaseReloc.VirtualAddress);
  const UINT64 End = UINT64(At) + I.BaseReloc.Size;
  for (UINT64 Block = At; Block + sizeof(EFI_IMAGE_BASE_RELOCATION) <= End;) {
    const UINT32 Page = ReadLe32(File + Block);
    const UINT32 BlockSize = ReadLe32(File + Block + 4);
    if (BlockSize < sizeof(EFI_IMAGE_BASE_RELOCATION) || BlockSize % 2 != 0 || !FitsIn(End, Block, BlockSize))
      return Fault(PE_FAULT_RELOC_BLOCK_SIZE, Block + 4, BlockSize);
    for (UINT64 E = Block + sizeof(EFI_IMAGE_BASE_RELOCATION); E < Block + BlockSize; E += 2) {
      const UINT16 Entry = ReadLe16(File + E);
      const UINT16 Type = UINT16(Entry >> 12);
      if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      if (Type != AddressRelocationType(I)) return Fault(PE_FAULT_RELOC_TYPE, E, Type);
      const UINT64 Target = UINT64(Page) + (Entry & 0xFFF);
      if (Target < I.HeaderRva || !FitsIn(I.SizeOfImage, Target, I.AddressSize))
        return Fault(PE_FAULT_RELOC_TARGET_OUTSIDE, E, Target);
    }
    Block += BlockSize;
  }
  return Ok();
}

// What a PEI loader for Machine (IMAGE_FILE_MACHINE_I386 or _X64, or
// PE_MACHINE_EITHER for whichever of the two the image names) requires
// beyond a sound structure: code for that machine in the form it takes (PE32
// for i386, PE32+ for x64), an EFI subsystem, nothing imported, base
// relocations (to place the image in flash and again in memory) and an entry
// point inside the image. Writes up to Max faults, in that order, and returns
// how many rules are broken.
inline UINT32 CheckLoadRules(const PE_IMAGE_INFO& I, UINT16 Machine, PE_IMAGE_FAULT* Out, UINT32 Max) {
  using namespace pe_image;
  UINT32 Count = 0;
  auto Add = [&](UINT8 Kind, UINT64 Offset, UINT64 Value) {
    if (Count < Max) Out[Count] = Fault(Kind, Offset, Value);
    ++Count;
  };
  const bool Te = I.Form == PE_IMAGE_FORM_TE;
  const UINT32 MachineAt = Te ? offsetof(EFI_TE_IMAGE_HEADER, Machine) : I.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, Machine);
  const UINT32 Subsystem =
      Te ? offsetof(EFI_TE_IMAGE_HEADER, Subsystem) : I.OptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem);
  const PE_MACHINE_RULES* Own = PeMachineRules(I.Machine);
  if (Machine != PE_MACHINE_EITHER && I.Machine != Machine) {
    const PE_MACHINE_RULES* Wanted = PeMachineRules(Machine);
    Add(Wanted ? Wanted->MachineFault : UINT8(PE_FAULT_MACHINE_UNKNOWN), MachineAt, I.Machine);
  } else if (Own == nullptr) {
    Add(PE_FAULT_MACHINE_UNKNOWN, MachineAt, I.Machine);
  } else if (!Te && I.Magic != Own->Magic) {
    Add(PE_FAULT_MAGIC_FOR_MACHINE, I.OptionalHeader, I.Magic);
  }
  if (I.Subsystem < EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION || I.Subsystem > EFI_IMAGE_SUBSYSTEM_EFI_ROM)
    Add(PE_FAULT_SUBSYSTEM, Subsystem, I.Subsystem);
  if (I.Import.VirtualAddress != 0 || I.Import.Size != 0)
    Add(PE_FAULT_IMPORTS, I.DirectoryTable + EFI_IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(EFI_IMAGE_DATA_DIRECTORY),
        I.Import.Size);
  if (I.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED)
    Add(PE_FAULT_RELOCS_STRIPPED, I.FileHeader + offsetof(EFI_IMAGE_FILE_HEADER, Characteristics), I.Characteristics);
  else if (I.BaseReloc.VirtualAddress == 0 || I.BaseReloc.Size == 0)
    Add(PE_FAULT_NO_RELOCATIONS,
        I.DirectoryTable + (Te ? EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC : EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) *
                               sizeof(EFI_IMAGE_DATA_DIRECTORY),
        0);
  if (I.EntryPoint == 0 || I.EntryPoint < I.HeaderRva || I.EntryPoint >= I.SizeOfImage)
    Add(PE_FAULT_ENTRY_OUTSIDE, I.EntryPointOffset, I.EntryPoint);
  return Count;
}
