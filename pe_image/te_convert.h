// The terse form of a PE32 or PE32+ image: the DOS, COFF and optional
// headers replaced by one 40-byte TE header, the section table and every
// section's bytes kept, so the code and its RVAs are unchanged. The TE header
// keeps the machine, which gives the width of the image's addresses (its
// ImageBase field is 8 bytes in either case).
#pragma once

#include "pe_image/image_place.h"

struct TE_PLAN {
  UINT32 StrippedSize;  // bytes of the PE file's start the TE header replaces
  UINT32 TeSize;        // bytes of the TE file
};

// How much to strip. As much as possible (the TE header and section table
// then end where the first section begins), less the few bytes that keep
// (StrippedSize - 40) a multiple of the section alignment when the image
// executes in place: its TE header then lies at an address as aligned as its
// sections, and the packer places a TE image exactly as a PE one. Refuses
// a terse image, a machine other than i386 and x64 or an optional header
// that does not suit it (the TE form could no longer tell the width), an
// image without base relocations (a TE image in a volume is always rebased),
// relocation or debug data, relocation targets or an entry point outside the
// sections, and more than 255 sections.
inline PE_IMAGE_FAULT PlanTeImage(const UINT8* Pe, const PE_IMAGE_INFO& I, TE_PLAN* Plan) {
  using namespace pe_image;
  if (I.Form != PE_IMAGE_FORM_PE32) return Fault(PE_FAULT_TE_FROM_TE, 0, 0);
  const UINT32 Coff = I.FileHeader, Opt = I.OptionalHeader;
  const PE_MACHINE_RULES* Machine = PeMachineRules(I.Machine);
  if (Machine == nullptr)
    return Fault(PE_FAULT_MACHINE_UNKNOWN, Coff + offsetof(EFI_IMAGE_FILE_HEADER, Machine), I.Machine);
  if (I.Magic != Machine->Magic) return Fault(PE_FAULT_MAGIC_FOR_MACHINE, Opt, I.Magic);
  if (I.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED)
    return Fault(PE_FAULT_RELOCS_STRIPPED, Coff + offsetof(EFI_IMAGE_FILE_HEADER, Characteristics), I.Characteristics);
  const UINT32 RelocDir = I.DirectoryTable + EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  if (I.BaseReloc.VirtualAddress == 0 || I.BaseReloc.Size == 0) return Fault(PE_FAULT_NO_RELOCATIONS, RelocDir, 0);
  if (I.NumberOfSections > 0xFF)
    return Fault(PE_FAULT_TE_TOO_MANY_SECTIONS, Coff + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections), I.NumberOfSections);
  if (I.Subsystem > 0xFF)
    return Fault(PE_FAULT_SUBSYSTEM, Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem), I.Subsystem);
  const UINT64 Table = UINT64(I.NumberOfSections) * PE_SECTION_HEADER_SIZE;
  // Lowest byte of section data, in the file and in the image.
  UINT64 Low = I.SizeOfImage;
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(Pe, I, N);
    if (S.SizeOfRawData != 0 && S.PointerToRawData < Low) Low = S.PointerToRawData;
    if (SectionSpan(S) != 0 && S.VirtualAddress < Low) Low = S.VirtualAddress;
  }
  // The reader keeps every section's data and RVA at or above SizeOfHeaders,
  // which covers the PE headers (at least 120 bytes) and the section
  // table: the 40-byte TE header and the table always fit in front of Low.
  // The relocation and debug data must lie in sections: the PE headers
  // they could lie in are what the TE form drops.
  const UINT32 Kept[] = {EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC, EFI_IMAGE_DIRECTORY_ENTRY_DEBUG};
  for (UINT32 Index : Kept) {
    const EFI_IMAGE_DATA_DIRECTORY D = Index == EFI_IMAGE_DIRECTORY_ENTRY_DEBUG ? I.Debug : I.BaseReloc;
    if (D.Size == 0) continue;
    bool InSection = false;
    for (UINT32 N = 0; N < I.NumberOfSections && !InSection; ++N) {
      const SECTION S = ReadSection(Pe, I, N);
      InSection = D.VirtualAddress >= S.VirtualAddress && FitsIn(S.SizeOfRawData, D.VirtualAddress - S.VirtualAddress, D.Size);
    }
    if (!InSection)
      return Fault(PE_FAULT_TE_DIRECTORY_IN_HEADERS, I.DirectoryTable + Index * sizeof(EFI_IMAGE_DATA_DIRECTORY), Index);
  }
  // A TE image ends with its last section, and its headers are others than
  // the PE ones: the entry point and every relocation must lie in the
  // sections.
  UINT64 SectionsEnd = 0;
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(Pe, I, N);
    if (SectionSpan(S) != 0 && UINT64(S.VirtualAddress) + SectionSpan(S) > SectionsEnd) SectionsEnd = UINT64(S.VirtualAddress) + SectionSpan(S);
  }
  if (I.EntryPoint < Low || I.EntryPoint >= SectionsEnd)
    return Fault(PE_FAULT_TE_OUTSIDE_SECTIONS, I.EntryPointOffset, I.EntryPoint);
  UINT32 Dir = 0;
  if (!FileOffsetOfRva(Pe, I, I.BaseReloc.VirtualAddress, I.BaseReloc.Size, &Dir))
    return Fault(PE_FAULT_RELOC_DIRECTORY_OUTSIDE, RelocDir, I.BaseReloc.VirtualAddress);
  const UINT64 DirEnd = UINT64(Dir) + I.BaseReloc.Size;
  for (UINT64 Block = Dir; Block + sizeof(EFI_IMAGE_BASE_RELOCATION) <= DirEnd;) {
    const UINT32 Page = ReadLe32(Pe + Block), BlockSize = ReadLe32(Pe + Block + 4);
    if (BlockSize < sizeof(EFI_IMAGE_BASE_RELOCATION) || !FitsIn(DirEnd, Block, BlockSize)) break;
    for (UINT64 E = Block + sizeof(EFI_IMAGE_BASE_RELOCATION); E + 2 <= Block + BlockSize; E += 2) {
      const UINT16 Entry = ReadLe16(Pe + E);
      const UINT64 Target = UINT64(Page) + (Entry & 0xFFF);
      if (Entry >> 12 == AddressRelocationType(I) && (Target < Low || Target + I.AddressSize > SectionsEnd))
        return Fault(PE_FAULT_TE_OUTSIDE_SECTIONS, E, Target);
    }
    Block += BlockSize;
  }
  UINT64 Stripped = Low - Table;
  if (Stripped > 0xFFFF) Stripped = 0xFFFF;
  const UINT32 Align = ExecutesInPlace(Pe, I) && I.SectionAlignment != 0 ? I.SectionAlignment : 1;
  Stripped = PE_TE_HEADER_SIZE + (Stripped - PE_TE_HEADER_SIZE) / Align * Align;
  UINT64 End = PE_TE_HEADER_SIZE + Table;
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(Pe, I, N);
    if (S.SizeOfRawData == 0) continue;
    const UINT64 SectionEnd = UINT64(S.PointerToRawData) - Stripped + PE_TE_HEADER_SIZE + S.SizeOfRawData;
    if (SectionEnd > End) End = SectionEnd;
  }
  *Plan = {UINT32(Stripped), UINT32(End)};
  return Ok();
}

// Writes the TE file that Plan describes into Out (Plan.TeSize bytes).
inline void WriteTeImage(const UINT8* Pe, const PE_IMAGE_INFO& I, const TE_PLAN& Plan, UINT8* Out) {
  using namespace pe_image;
  for (UINT32 K = 0; K < Plan.TeSize; ++K) Out[K] = 0;
  WriteLe16(Out + offsetof(EFI_TE_IMAGE_HEADER, Signature), EFI_TE_IMAGE_HEADER_SIGNATURE);
  WriteLe16(Out + offsetof(EFI_TE_IMAGE_HEADER, Machine), I.Machine);
  Out[offsetof(EFI_TE_IMAGE_HEADER, NumberOfSections)] = UINT8(I.NumberOfSections);
  Out[offsetof(EFI_TE_IMAGE_HEADER, Subsystem)] = UINT8(I.Subsystem);
  WriteLe16(Out + offsetof(EFI_TE_IMAGE_HEADER, StrippedSize), UINT16(Plan.StrippedSize));
  WriteLe32(Out + offsetof(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint), I.EntryPoint);
  WriteLe32(Out + offsetof(EFI_TE_IMAGE_HEADER, BaseOfCode),
            ReadLe32(Pe + I.OptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, BaseOfCode)));
  WriteLe64(Out + offsetof(EFI_TE_IMAGE_HEADER, ImageBase), I.ImageBase);
  const UINT32 Dirs = offsetof(EFI_TE_IMAGE_HEADER, DataDirectory);
  WriteLe32(Out + Dirs, I.BaseReloc.VirtualAddress);
  WriteLe32(Out + Dirs + 4, I.BaseReloc.Size);
  WriteLe32(Out + Dirs + 8, I.Debug.VirtualAddress);
  WriteLe32(Out + Dirs + 12, I.Debug.Size);
  const UINT32 Table = I.NumberOfSections * PE_SECTION_HEADER_SIZE;
  for (UINT32 K = 0; K < Table; ++K) Out[PE_TE_HEADER_SIZE + K] = Pe[I.SectionTable + K];
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(Pe, I, N);
    const UINT32 To = S.PointerToRawData - Plan.StrippedSize + PE_TE_HEADER_SIZE;
    for (UINT32 K = 0; K < S.SizeOfRawData; ++K) Out[To + K] = Pe[S.PointerToRawData + K];
  }
}
