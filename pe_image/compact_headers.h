// The linker's image with its headers cut to what a PEI loader reads: the
// DOS header without a DOS program after it, the data directories up to the
// last one in use (of a module: the base relocations and the debug entry),
// and no section header of its own for the relocation blocks, which follow
// the last section before them, 4-byte aligned (a loader finds them by
// their directory). So the first section moves down by the bytes saved. The
// image executes in place, so its file offsets are its RVAs: every section
// moves in the file and in the image alike, every RVA the headers, the
// debug entries and the relocation blocks hold moves with it, and every
// address the relocations cover is moved by the same amount. The code
// itself does not change: within and between sections the distances stay
// the same. PE32 and PE32+ alike: only the optional header's size and the
// width of the relocated addresses (4 bytes, HIGHLOW; 8, DIR64) differ.
#pragma once

#include "pe_image/image_place.h"

struct PE_COMPACT_PLAN {
  UINT32 Directories;    // data directories kept
  UINT32 Sections;       // section headers kept: all but the relocations'
  UINT32 SizeOfHeaders;  // of the written image
  UINT32 Shift;          // bytes every section moves down; 0: written unchanged
  UINT32 RelocRva;       // of the rewritten relocation blocks, behind the last section kept
  UINT32 RelocSize;      // their bytes
  UINT32 Size;           // bytes of the written file (its SizeOfImage)
};

namespace pe_image {

constexpr UINT32 AlignUp(UINT32 Value, UINT32 Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Calls Visit(Target, EntryOffset) for every relocation of type Type of an
// image whose relocations CheckImageRelocations accepted, in the order of
// the blocks.
template <typename V>
inline void ForEachRelocation(const UINT8* File, UINT32 Dir, UINT32 Size, UINT16 Type, V Visit) {
  for (UINT64 Block = Dir; Block + sizeof(EFI_IMAGE_BASE_RELOCATION) <= UINT64(Dir) + Size;) {
    const UINT32 Page = ReadLe32(File + Block), BlockSize = ReadLe32(File + Block + 4);
    for (UINT64 E = Block + sizeof(EFI_IMAGE_BASE_RELOCATION); E < Block + BlockSize; E += 2) {
      const UINT16 Entry = ReadLe16(File + E);
      if (Entry >> 12 == Type) Visit(Page + (Entry & 0xFFFu), E);
    }
    Block += BlockSize;
  }
}

// The relocation blocks of type Type for the targets Targets(Visit) hands
// over in ascending order, each moved down by Shift: one block per 4 KiB
// page, each padded to a 4-byte multiple; without a target, one empty block,
// so that the image still has the directory a loader requires. Writes them
// to Out when it is not null and returns their size.
template <typename T>
inline UINT32 WriteRelocationBlocks(T Targets, UINT16 Type, UINT32 Shift, UINT8* Out) {
  UINT32 Size = 0, Block = 0, Page = 0;
  bool Open = false;
  auto Close = [&] {
    if (!Open) return;
    if ((Size - Block) % 4 != 0) {
      if (Out) WriteLe16(Out + Size, UINT16(EFI_IMAGE_REL_BASED_ABSOLUTE << 12));
      Size += 2;
    }
    if (Out) WriteLe32(Out + Block + 4, Size - Block);
    Open = false;
  };
  Targets([&](UINT32 Target, UINT64) {
    const UINT32 Moved = Target - Shift;
    if (!Open || (Moved & ~0xFFFu) != Page) {
      Close();
      Block = Size, Page = Moved & ~0xFFFu, Open = true;
      if (Out) WriteLe32(Out + Block, Page);
      Size += sizeof(EFI_IMAGE_BASE_RELOCATION);
    }
    if (Out) WriteLe16(Out + Size, UINT16(Type << 12 | (Moved & 0xFFF)));
    Size += 2;
  });
  Close();
  if (Size == 0) {
    if (Out) WriteLe32(Out, 0), WriteLe32(Out + 4, sizeof(EFI_IMAGE_BASE_RELOCATION));
    Size = sizeof(EFI_IMAGE_BASE_RELOCATION);
  }
  return Size;
}

// The address of the image's width at P.
constexpr UINT64 ReadAddress(const UINT8* P, const PE_IMAGE_INFO& I) {
  return I.AddressSize == 8 ? ReadLe64(P) : ReadLe32(P);
}

constexpr void WriteAddress(UINT8* P, const PE_IMAGE_INFO& I, UINT64 Address) {
  if (I.AddressSize == 8)
    WriteLe64(P, Address);
  else
    WriteLe32(P, UINT32(Address));
}

}  // namespace pe_image

// What compacting an image ReadImage and CheckImageRelocations accepted
// takes. An image without relocations, and one whose headers are already
// no larger, is written unchanged. Refused: a TE image; one that does not
// execute in place, or whose file and section alignments differ (its
// sections could not move as one), or with bytes after its last section; a
// directory in use other than the base relocations and the debug entry
// (their contents hold RVAs this does not know how to move); relocations
// that are not alone in the image's last section, out of order, or patching
// a word outside the kept sections' contents (the last one's padding is
// where the blocks go); a
// relocated address, the entry point or a debug entry's data that points
// into the headers past the DOS header or into the relocations (those
// bytes move or go).
inline PE_IMAGE_FAULT PlanCompactHeaders(const UINT8* File, const PE_IMAGE_INFO& I, PE_COMPACT_PLAN* Plan) {
  using namespace pe_image;
  if (I.Form != PE_IMAGE_FORM_PE32) return Fault(PE_FAULT_TE_FROM_TE, 0, 0);
  const UINT32 Opt = I.OptionalHeader;
  if (I.SectionAlignment == 0 || I.SectionAlignment != I.FileAlignment || !ExecutesInPlace(File, I) ||
      I.NumberOfSections == 0)
    return Fault(PE_FAULT_COMPACT_NOT_IN_PLACE, Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment),
                 I.FileAlignment);
  UINT32 Used = 0;
  for (UINT32 N = 0; N < I.NumberOfDirectories; ++N) {
    const UINT32 At = I.DirectoryTable + N * UINT32(sizeof(EFI_IMAGE_DATA_DIRECTORY));
    if (ReadLe32(File + At) == 0 && ReadLe32(File + At + 4) == 0) continue;
    if (N != EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC && N != EFI_IMAGE_DIRECTORY_ENTRY_DEBUG)
      return Fault(PE_FAULT_COMPACT_DIRECTORY, At, N);
    Used = N + 1;
  }
  // The sections in order, none overlapping the next.
  const SECTION First = ReadSection(File, I, 0);
  const SECTION Last = ReadSection(File, I, I.NumberOfSections - 1);
  UINT32 End = 0;
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const SECTION S = ReadSection(File, I, N);
    if (S.VirtualAddress < End) return Fault(PE_FAULT_COMPACT_NOT_IN_PLACE, S.HeaderOffset, N);
    End = S.VirtualAddress + UINT32(SectionSpan(S));
  }
  const UINT32 Fixed = OptionalHeaderLayout(I.Magic).FixedSize;
  auto HeadersOf = [&](UINT32 Sections) {
    return AlignUp(sizeof(EFI_IMAGE_DOS_HEADER) + 4 + sizeof(EFI_IMAGE_FILE_HEADER) + Fixed +
                       Used * sizeof(EFI_IMAGE_DATA_DIRECTORY) + Sections * PE_SECTION_HEADER_SIZE,
                   I.FileAlignment);
  };
  // Without relocations nothing says which words hold addresses, so the
  // sections cannot move: such an image (which no PEI loader places) stays
  // as linked. Headers that are already no larger stay as they are.
  if (I.BaseReloc.Size == 0 || First.VirtualAddress <= HeadersOf(I.NumberOfSections)) {
    *Plan = {I.NumberOfDirectories, I.NumberOfSections, I.SizeOfHeaders, 0, I.BaseReloc.VirtualAddress,
             I.BaseReloc.Size, I.FileSize};
    return Ok();
  }
  const UINT32 RelocDir = I.DirectoryTable + EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  if (I.NumberOfSections < 2 || I.BaseReloc.VirtualAddress != Last.VirtualAddress || Last.VirtualSize != I.BaseReloc.Size)
    return Fault(PE_FAULT_COMPACT_RELOCATIONS, RelocDir, I.BaseReloc.VirtualAddress);
  // Nothing after the last section (a symbol table, say) that would be lost.
  if (I.FileSize != UINT64(Last.PointerToRawData) + Last.SizeOfRawData)
    return Fault(PE_FAULT_COMPACT_NOT_IN_PLACE, Last.HeaderOffset + offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData),
                 I.FileSize);
  const UINT32 Headers = HeadersOf(I.NumberOfSections - 1);
  const UINT32 Shift = First.VirtualAddress - Headers;
  // What moves must lie in the sections kept, up to the end of the last
  // one's contents, behind which the relocation blocks go; the DOS header
  // stays.
  const SECTION Host = ReadSection(File, I, I.NumberOfSections - 2);
  const UINT32 HostSize = Host.VirtualSize != 0 ? Host.VirtualSize : Host.SizeOfRawData;
  const UINT64 KeptEnd = UINT64(Host.VirtualAddress) + HostSize;
  auto Kept = [&](UINT64 Rva) {
    return (Rva >= First.VirtualAddress && Rva <= KeptEnd) || Rva < sizeof(EFI_IMAGE_DOS_HEADER);
  };
  if (!Kept(I.EntryPoint)) return Fault(PE_FAULT_COMPACT_INTO_HEADERS, I.EntryPointOffset, I.EntryPoint);
  PE_IMAGE_FAULT Refusal = Ok();
  UINT32 Previous = 0;
  const UINT16 Type = AddressRelocationType(I);
  ForEachRelocation(File, Last.PointerToRawData, I.BaseReloc.Size, Type, [&](UINT32 Target, UINT64 EntryAt) {
    if (Refusal.Kind != PE_FAULT_NONE) return;
    if (Target < Previous || Target < First.VirtualAddress || UINT64(Target) + I.AddressSize > KeptEnd) {
      Refusal = Fault(PE_FAULT_COMPACT_RELOCATIONS, EntryAt, Target);
      return;
    }
    const UINT64 Address = ReadAddress(File + Target, I) - I.ImageBase;
    if (!Kept(Address)) Refusal = Fault(PE_FAULT_COMPACT_INTO_HEADERS, Target, Address);
    Previous = Target;
  });
  if (Refusal.Kind != PE_FAULT_NONE) return Refusal;
  if (I.Debug.Size != 0) {
    const UINT32 DebugDir = I.DirectoryTable + EFI_IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(EFI_IMAGE_DATA_DIRECTORY);
    UINT32 DebugAt = 0;
    if (!FileOffsetOfRva(File, I, I.Debug.VirtualAddress, I.Debug.Size, &DebugAt) || !Kept(I.Debug.VirtualAddress) ||
        DebugAt < First.VirtualAddress || !Kept(UINT64(I.Debug.VirtualAddress) + I.Debug.Size))
      return Fault(PE_FAULT_COMPACT_INTO_HEADERS, DebugDir, I.Debug.VirtualAddress);
    for (UINT32 E = 0; E + sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) <= I.Debug.Size; E += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
      const UINT32 Rva = ReadLe32(File + DebugAt + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA));
      const UINT32 At = ReadLe32(File + DebugAt + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset));
      if ((Rva != 0 && (Rva < First.VirtualAddress || !Kept(Rva))) || (At != 0 && (At < First.VirtualAddress || !Kept(At))))
        return Fault(PE_FAULT_COMPACT_INTO_HEADERS, DebugAt + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), Rva);
    }
  }
  // The blocks follow the last section kept, which grows by them.
  const UINT32 RelocRva = AlignUp(Host.VirtualAddress - Shift + HostSize, 4);
  const UINT32 RelocSize = WriteRelocationBlocks(
      [&](auto Visit) { ForEachRelocation(File, Last.PointerToRawData, I.BaseReloc.Size, Type, Visit); }, Type, Shift,
      nullptr);
  const UINT32 Size = AlignUp(RelocRva + RelocSize, I.FileAlignment);
  *Plan = {Used, I.NumberOfSections - 1, Headers, Shift, RelocRva, RelocSize, Size};
  return Ok();
}

// Writes the image Plan describes into Out (Plan.Size bytes).
inline void WriteCompactHeaders(const UINT8* File, const PE_IMAGE_INFO& I, const PE_COMPACT_PLAN& Plan, UINT8* Out) {
  using namespace pe_image;
  const UINT32 D = Plan.Shift;
  if (D == 0) {
    for (UINT32 K = 0; K < Plan.Size; ++K) Out[K] = File[K];
    return;
  }
  const SECTION First = ReadSection(File, I, 0);
  const SECTION Last = ReadSection(File, I, I.NumberOfSections - 1);
  auto Move = [&](UINT32 Rva) { return Rva >= First.VirtualAddress ? Rva - D : Rva; };
  for (UINT32 K = 0; K < Plan.Size; ++K) Out[K] = 0;
  // DOS header, then the PE signature and COFF header right behind it.
  for (UINT32 K = 0; K < sizeof(EFI_IMAGE_DOS_HEADER); ++K) Out[K] = File[K];
  constexpr UINT32 Pe = sizeof(EFI_IMAGE_DOS_HEADER), Coff = Pe + 4, Opt = Coff + sizeof(EFI_IMAGE_FILE_HEADER);
  const PE_OPTIONAL_HEADER_LAYOUT& L = OptionalHeaderLayout(I.Magic);
  const UINT16 Type = AddressRelocationType(I);
  WriteLe32(Out + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), Pe);
  WriteLe32(Out + Pe, EFI_IMAGE_NT_SIGNATURE);
  for (UINT32 K = 0; K < sizeof(EFI_IMAGE_FILE_HEADER); ++K) Out[Coff + K] = File[I.FileHeader + K];
  WriteLe16(Out + Coff + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections), UINT16(Plan.Sections));
  const UINT32 OptSize = L.FixedSize + Plan.Directories * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  WriteLe16(Out + Coff + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), UINT16(OptSize));
  for (UINT32 K = 0; K < OptSize; ++K) Out[Opt + K] = File[I.OptionalHeader + K];
  auto MoveField = [&](UINT32 At) { WriteLe32(Out + At, Move(ReadLe32(Out + At))); };
  MoveField(Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint));
  MoveField(Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, BaseOfCode));
  if (L.AddressSize == 4) MoveField(Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, BaseOfData));  // none in PE32+
  WriteLe32(Out + Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage), Plan.Size);
  WriteLe32(Out + Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders), Plan.SizeOfHeaders);
  WriteLe32(Out + Opt + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum), 0);
  WriteLe32(Out + Opt + L.NumberOfRvaAndSizes, Plan.Directories);
  const UINT32 Dirs = Opt + L.FixedSize;
  for (UINT32 N = 0; N < Plan.Directories; ++N) MoveField(Dirs + N * sizeof(EFI_IMAGE_DATA_DIRECTORY));
  const UINT32 RelocDir = Dirs + EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  WriteLe32(Out + RelocDir, Plan.RelocRva);
  WriteLe32(Out + RelocDir + 4, Plan.RelocSize);
  // The section table and every section's bytes, moved down together; the
  // last section kept grows by the relocation blocks.
  const UINT32 Table = Opt + OptSize;
  for (UINT32 N = 0; N < Plan.Sections; ++N) {
    const SECTION S = ReadSection(File, I, N);
    const UINT32 H = Table + N * PE_SECTION_HEADER_SIZE;
    for (UINT32 K = 0; K < PE_SECTION_HEADER_SIZE; ++K) Out[H + K] = File[S.HeaderOffset + K];
    WriteLe32(Out + H + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress), S.VirtualAddress - D);
    if (S.SizeOfRawData != 0) WriteLe32(Out + H + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData), S.PointerToRawData - D);
    // The last one's contents only: its padding is where the blocks go.
    const UINT32 Bytes = N + 1 < Plan.Sections ? S.SizeOfRawData : S.VirtualSize != 0 ? S.VirtualSize : S.SizeOfRawData;
    for (UINT32 K = 0; K < Bytes; ++K) Out[S.PointerToRawData - D + K] = File[S.PointerToRawData + K];
    if (N + 1 == Plan.Sections) {
      const UINT32 Grown = Plan.RelocRva + Plan.RelocSize - (S.VirtualAddress - D);
      WriteLe32(Out + H + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize), Grown);
      WriteLe32(Out + H + offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData), AlignUp(Grown, I.FileAlignment));
      if (S.SizeOfRawData == 0) WriteLe32(Out + H + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData), S.VirtualAddress - D);
    }
  }
  // Every address the relocations cover, and the debug entries' RVAs and
  // file offsets, point D bytes lower now.
  ForEachRelocation(File, Last.PointerToRawData, I.BaseReloc.Size, Type, [&](UINT32 Target, UINT64) {
    const UINT32 Address = UINT32(ReadAddress(Out + Target - D, I) - I.ImageBase);
    WriteAddress(Out + Target - D, I, I.ImageBase + Move(Address));
  });
  if (I.Debug.Size != 0) {
    const UINT32 DebugAt = I.Debug.VirtualAddress - D;
    for (UINT32 E = 0; E + sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) <= I.Debug.Size; E += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
      MoveField(DebugAt + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA));
      MoveField(DebugAt + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset));
    }
  }
  WriteRelocationBlocks(
      [&](auto Visit) { ForEachRelocation(File, Last.PointerToRawData, I.BaseReloc.Size, Type, Visit); }, Type, D,
      Out + Plan.RelocRva);
}
