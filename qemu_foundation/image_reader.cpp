/*
 * Reads PE32 and TE headers into one PEI_IMAGE and uses it to lay out a relocated copy of the
 * image in memory. ReadImage picks ReadTe or ReadPe by the two-byte signature; both fill the same
 * fields, so CheckSections and LoadImage handle either kind through FileRva and SectionTable.
 * LoadImage leans on bounds tested earlier, so its PEI_IMAGE must come from a successful ReadImage
 * of the same file. It reads the relocation blocks from the copy, which is why the sections are
 * copied first.
 */
#include "qemu_foundation/image_reader.h"

#include "pei_support/memory.h"
#include "pei_support/unaligned.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT16 kDosMagic = 0x5A4D;     // "MZ"
constexpr UINT32 kPeMagic = 0x00004550;  // "PE\0\0"
constexpr UINT16 kTeMagic = 0x5A56;      // "VZ"
constexpr UINT16 kMachineI386 = 0x014C;
constexpr UINT16 kPe32Magic = 0x010B;
constexpr UINT32 kTeHeaderSize = 40;
constexpr UINT32 kSectionHeaderSize = 40;
constexpr UINT16 kRelBasedAbsolute = 0, kRelBasedHighLow = 3;

// Subtracts instead of adding, so no sum can wrap: with Size 0x100 and Offset 0xF0, a Length of
// 0x10 fits and 0x11 does not. Offset is tested first, which keeps Size - Offset from wrapping.
constexpr bool FitsIn(UINT32 Size, UINT32 Offset, UINT32 Length) { return Offset <= Size && Length <= Size - Offset; }

// Section headers keep the offsets of the PE file; a TE file starts FileRva
// bytes into it, so its bytes lie FileRva earlier.
BOOLEAN RawInFile(const PEI_IMAGE& I, UINT32 Size, UINT32 RawOffset, UINT32 RawSize, UINT32* At) {
  // With FileRva 0x1D8, raw offset 0x400 is byte 0x228 of the file; an offset below FileRva would
  // lie before its first byte.
  if (RawOffset < I.FileRva || !FitsIn(Size, RawOffset - I.FileRva, RawSize)) return FALSE;
  *At = RawOffset - I.FileRva;
  return TRUE;
}

// Every section inside the image and the file and, for execution in place,
// at its own address with no zero-filled tail.
BOOLEAN CheckSections(const UINT8* File, UINT32 Size, PEI_IMAGE* I) {
  I->ExecutesInPlace = TRUE;
  for (UINT32 N = 0; N < I->NumberOfSections; ++N) {
    const UINT8* S = File + I->SectionTable + N * kSectionHeaderSize;
    const UINT32 VirtualSize = ReadLe32(S + 8), Rva = ReadLe32(S + 12);
    const UINT32 RawSize = ReadLe32(S + 16), RawOffset = ReadLe32(S + 20);
    UINT32 At = 0;
    if (!FitsIn(I->SizeOfImage, Rva, VirtualSize)) return FALSE;
    // A section without raw data may record any RawOffset, so the offset is tested only when
    // RawSize is not zero.
    if (RawSize && !RawInFile(*I, Size, RawOffset, RawSize, &At)) return FALSE;
    // This clears the flag without refusing the image, which LoadImage can still copy. A
    // VirtualSize of 0x300 with a RawSize of 0x200 needs 0x100 zero bytes that the file does not
    // hold.
    if (RawOffset != Rva || RawSize < VirtualSize) I->ExecutesInPlace = FALSE;
  }
  return TRUE;
}

BOOLEAN ReadTe(const UINT8* File, UINT32 Size, PEI_IMAGE* I) {
  if (Size < kTeHeaderSize || ReadLe16(File + 2) != kMachineI386) return FALSE;
  const UINT32 Stripped = ReadLe16(File + 6);
  // Keeps the subtraction for FileRva below from wrapping.
  if (Stripped < kTeHeaderSize) return FALSE;
  I->IsTe = TRUE;
  I->NumberOfSections = File[4];
  I->EntryPoint = ReadLe32(File + 8);
  I->ImageBase = ReadLe32(File + 16);
  if (ReadLe32(File + 20) != 0) return FALSE;  // above 4 GiB
  I->RelocRva = ReadLe32(File + 24);
  I->RelocSize = ReadLe32(File + 28);
  // The TE header takes the place of the last 40 stripped bytes. With 0x200 bytes stripped,
  // FileRva is 0x1D8 and the byte after the TE header lies at RVA 0x200.
  I->FileRva = Stripped - kTeHeaderSize;
  I->SectionTable = kTeHeaderSize;
  if (!FitsIn(Size, I->SectionTable, I->NumberOfSections * kSectionHeaderSize)) return FALSE;
  I->HeaderBytes = I->SectionTable + I->NumberOfSections * kSectionHeaderSize;
  // A TE header keeps no SizeOfImage: the image ends where its last section does.
  UINT32 End = I->FileRva + I->HeaderBytes;
  for (UINT32 N = 0; N < I->NumberOfSections; ++N) {
    const UINT8* S = File + I->SectionTable + N * kSectionHeaderSize;
    const UINT32 VirtualSize = ReadLe32(S + 8), Rva = ReadLe32(S + 12);
    // Without this test the sum could wrap to a small value and leave End too low.
    if (VirtualSize > 0xFFFFFFFFu - Rva) return FALSE;
    if (Rva + VirtualSize > End) End = Rva + VirtualSize;
  }
  // Rounds up to a multiple of 32: an End of 0x1234 gives 0x1240.
  I->SizeOfImage = (End + 0x1F) & ~0x1Fu;
  return CheckSections(File, Size, I);
}

BOOLEAN ReadPe(const UINT8* File, UINT32 Size, PEI_IMAGE* I) {
  if (Size < 0x40) return FALSE;
  const UINT32 Pe = ReadLe32(File + 0x3C);
  // 24 bytes of signature and file header plus the 96 bytes of optional header before the data
  // directories: the fixed fields read below all lie within them.
  if (!FitsIn(Size, Pe, 24 + 96) || ReadLe32(File + Pe) != kPeMagic) return FALSE;
  if (ReadLe16(File + Pe + 4) != kMachineI386) return FALSE;
  const UINT8* Optional = File + Pe + 24;
  const UINT32 OptionalSize = ReadLe16(File + Pe + 20);
  if (ReadLe16(Optional) != kPe32Magic || OptionalSize < 96 || !FitsIn(Size, Pe + 24, OptionalSize)) return FALSE;
  I->IsTe = FALSE;
  I->NumberOfSections = ReadLe16(File + Pe + 6);
  I->EntryPoint = ReadLe32(Optional + 16);
  I->ImageBase = ReadLe32(Optional + 28);
  I->SizeOfImage = ReadLe32(Optional + 56);
  I->HeaderBytes = ReadLe32(Optional + 60);
  const UINT32 Directories = ReadLe32(Optional + 92);
  I->RelocRva = I->RelocSize = 0;
  // Entry 5 is the base relocation directory. Both the directory count and the optional header's
  // size (at least 144 bytes) must reach it; otherwise RelocSize stays 0 and LoadImage applies no
  // relocations.
  if (Directories > 5 && OptionalSize >= 96 + 6 * 8) {
    I->RelocRva = ReadLe32(Optional + 96 + 5 * 8);
    I->RelocSize = ReadLe32(Optional + 96 + 5 * 8 + 4);
  }
  I->FileRva = 0;
  I->SectionTable = Pe + 24 + OptionalSize;
  if (!FitsIn(Size, I->SectionTable, I->NumberOfSections * kSectionHeaderSize)) return FALSE;
  // LoadImage copies HeaderBytes from the file into the image, so the value must fit both.
  if (I->HeaderBytes > Size || I->HeaderBytes > I->SizeOfImage) return FALSE;
  return CheckSections(File, Size, I);
}

}  // namespace

BOOLEAN ReadImage(const UINT8* File, UINT32 Size, PEI_IMAGE* Image) {
  ZeroBytes(Image, sizeof *Image);
  if (Size < 2) return FALSE;
  const UINT16 Magic = ReadLe16(File);
  BOOLEAN Ok = Magic == kTeMagic ? ReadTe(File, Size, Image) : Magic == kDosMagic ? ReadPe(File, Size, Image) : FALSE;
  // A length of 1 makes the entry point lie strictly below SizeOfImage.
  if (Ok && !FitsIn(Image->SizeOfImage, Image->EntryPoint, 1)) Ok = FALSE;
  if (Ok && Image->RelocSize && !FitsIn(Image->SizeOfImage, Image->RelocRva, Image->RelocSize)) Ok = FALSE;
  return Ok;
}

BOOLEAN LoadImage(const UINT8* File, UINT32 Size, const PEI_IMAGE& I, UINT8* Destination, UINT32 Base) {
  ZeroBytes(Destination, I.SizeOfImage);
  if (!FitsIn(I.SizeOfImage, I.FileRva, I.HeaderBytes)) return FALSE;
  CopyBytes(Destination + I.FileRva, File, I.HeaderBytes);
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const UINT8* S = File + I.SectionTable + N * kSectionHeaderSize;
    const UINT32 Rva = ReadLe32(S + 12);
    const UINT32 RawSize = ReadLe32(S + 16), RawOffset = ReadLe32(S + 20);
    // The file's bytes as they are, padding included, so a copy in memory
    // equals the image executing in place; the rest of the section stays zero.
    if (Rva > I.SizeOfImage) return FALSE;
    // Cut at the image's end, not at VirtualSize: at RVA 0x1000 in an image of 0x1200 bytes, at
    // most 0x200 bytes are copied.
    const UINT32 Copy = RawSize < I.SizeOfImage - Rva ? RawSize : I.SizeOfImage - Rva;
    UINT32 From = 0;
    if (!Copy) continue;
    if (!RawInFile(I, Size, RawOffset, Copy, &From)) return FALSE;
    CopyBytes(Destination + Rva, File + From, Copy);
  }
  // Unsigned wrap-around makes moves to lower addresses work: from 0x400000 to 0x100000 Delta is
  // 0xFFD00000, and a field of 0x401000 becomes 0x101000.
  const UINT32 Delta = Base - I.ImageBase;
  for (UINT32 At = 0; At + 8 <= I.RelocSize;) {
    const UINT8* Block = Destination + I.RelocRva + At;
    const UINT32 Page = ReadLe32(Block), BlockSize = ReadLe32(Block + 4);
    // A block of size 0 would keep the loop in place for ever, and one longer than the rest of the
    // directory would be read past its end.
    if (BlockSize < 8 || BlockSize > I.RelocSize - At) return FALSE;
    for (UINT32 E = 8; E + 2 <= BlockSize; E += 2) {
      const UINT16 Entry = ReadLe16(Block + E);
      // The top four bits are the type and the low twelve the offset in the page: 0x3014 is a
      // HIGHLOW fixup at Page + 0x14.
      const UINT32 Type = Entry >> 12, Offset = Entry & 0xFFF;
      if (Type == kRelBasedAbsolute) continue;
      if (Type != kRelBasedHighLow || Page > I.SizeOfImage || !FitsIn(I.SizeOfImage, Page + Offset, 4)) return FALSE;
      UINT8* Field = Destination + Page + Offset;
      WriteLe32(Field, ReadLe32(Field) + Delta);
    }
    At += BlockSize;
  }
  // The copy records where it now lies, as a later rebase expects.
  UINT8* Header = Destination + I.FileRva;
  if (I.IsTe) {
    WriteLe32(Header + 16, Base);
  } else {
    WriteLe32(Header + ReadLe32(Header + 0x3C) + 24 + 28, Base);
  }
  return TRUE;
}
