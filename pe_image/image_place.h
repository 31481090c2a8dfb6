// Placing an image that ReadImage (and CheckImageRelocations) accepted: its
// memory layout built from the file, and its base relocations applied for a
// new address. The placed image starts with the file's first byte (the
// PE headers, or the TE header) at RVA HeaderRva.
#pragma once

#include "pe_image/image_reader.h"

// Bytes from the file's first byte to the end of the image once placed.
constexpr UINT32 PlacedImageSize(const PE_IMAGE_INFO& I) { return I.SizeOfImage - I.HeaderRva; }

// Whether the file already lies as the image executes: every section's data
// at the file offset of its RVA, no uninitialised tail, and every byte the
// image addresses inside the file. Such an image runs in place from flash.
inline bool ExecutesInPlace(const UINT8* File, const PE_IMAGE_INFO& I) {
  UINT64 End = I.SizeOfHeaders;
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(File, I, N);
    if (S.SizeOfRawData == 0) {
      if (S.VirtualSize != 0) return false;
      continue;
    }
    if (S.PointerToRawData != S.VirtualAddress || S.VirtualSize > S.SizeOfRawData) return false;
    const UINT64 SectionEnd = UINT64(S.VirtualAddress) - I.HeaderRva + S.SizeOfRawData;
    if (SectionEnd > End) End = SectionEnd;
  }
  return End <= I.FileSize;
}

// Lays the image out in Out (PlacedImageSize bytes at least): headers and
// section data copied, everything else zero. False when Out is too small.
inline bool LayOutImage(const UINT8* File, const PE_IMAGE_INFO& I, UINT8* Out, UINT32 OutSize) {
  const UINT32 Placed = PlacedImageSize(I);
  if (OutSize < Placed) return false;
  for (UINT32 K = 0; K < Placed; ++K) Out[K] = 0;
  const UINT32 Headers = I.SizeOfHeaders < Placed ? I.SizeOfHeaders : Placed;
  for (UINT32 K = 0; K < Headers; ++K) Out[K] = File[K];
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(File, I, N);
    const UINT64 From = pe_image::SectionFileOffset(I, S), To = UINT64(S.VirtualAddress) - I.HeaderRva;
    for (UINT64 K = 0; K < S.SizeOfRawData && To + K < Placed && From + K < I.FileSize; ++K) Out[To + K] = File[From + K];
  }
  return true;
}

// Applies the base relocations to a placed image of Size bytes (byte 0 at
// RVA HeaderRva) for the image to run with RVA 0 at NewBase, and records
// NewBase in its header. In a TE image that is the base of RVA 0, not the
// address of the TE header: the header lies at NewBase + HeaderRva. Each
// relocation of the image's own type moves the address at its target, 4
// bytes (HIGHLOW) or 8 (DIR64), by the base's move. Every access is bounded
// by Size again, so a buffer that does not hold what the reader accepted is
// left partly relocated but never overrun. An image of 4-byte addresses
// cannot run with any of its bytes at or above 4 GiB: for such a NewBase
// nothing is written and false returned.
inline bool RelocateImage(UINT8* Placed, UINT32 Size, const PE_IMAGE_INFO& I, UINT64 NewBase) {
  if (I.AddressSize != 8 && (NewBase > 0xFFFFFFFFu || I.SizeOfImage > 0x100000000u - NewBase)) return false;
  const UINT64 Delta = NewBase - I.ImageBase;
  const UINT16 Type = AddressRelocationType(I);
  const UINT32 Width = I.AddressSize == 8 ? 8 : 4;
  const UINT64 Dir = UINT64(I.BaseReloc.VirtualAddress) - I.HeaderRva;
  if (I.BaseReloc.Size != 0 && I.BaseReloc.VirtualAddress >= I.HeaderRva && FitsIn(Size, Dir, I.BaseReloc.Size)) {
    const UINT64 End = Dir + I.BaseReloc.Size;
    for (UINT64 Block = Dir; Block + sizeof(EFI_IMAGE_BASE_RELOCATION) <= End;) {
      const UINT32 Page = ReadLe32(Placed + Block);
      const UINT32 BlockSize = ReadLe32(Placed + Block + 4);
      if (BlockSize < sizeof(EFI_IMAGE_BASE_RELOCATION) || !FitsIn(End, Block, BlockSize)) break;
      for (UINT64 E = Block + sizeof(EFI_IMAGE_BASE_RELOCATION); E + 2 <= Block + BlockSize; E += 2) {
        const UINT16 Entry = ReadLe16(Placed + E);
        if (Entry >> 12 != Type) continue;
        const UINT64 Target = UINT64(Page) + (Entry & 0xFFF);
        if (Target < I.HeaderRva || !FitsIn(Size, Target - I.HeaderRva, Width)) continue;
        UINT8* P = Placed + (Target - I.HeaderRva);
        if (Width == 8)
          WriteLe64(P, ReadLe64(P) + Delta);
        else
          WriteLe32(P, ReadLe32(P) + UINT32(Delta));
      }
      Block += BlockSize;
    }
  }
  if (ImageBaseFieldSize(I) == 8) {
    if (FitsIn(Size, I.ImageBaseOffset, 8)) WriteLe64(Placed + I.ImageBaseOffset, NewBase);
  } else if (FitsIn(Size, I.ImageBaseOffset, 4)) {
    WriteLe32(Placed + I.ImageBaseOffset, UINT32(NewBase));
  }
  return true;
}
