// The X64 flavour's real PE32+ image (the standalone guest): placed and
// relocated at bases below and above 4 GiB it holds, byte for byte, what a
// reading of its headers and relocation blocks made here from the raw bytes
// gives; its TE form placed at the same addresses holds the same code and
// data; and a loader for the other machine refuses each form with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/guest/guest_io.h"
#include "host_fv/pe32_image.h"
#include "host_pi/file_io.h"
#include "host_pi/hex_text.h"

namespace {

using emu::Bytes;

Bytes X64Image() { return emu::ReadFileBytes(std::string(PEI_X64_IMAGE_DIR) + "/emulator/guest/guest_standalone.efi"); }
Bytes Ia32Image() { return emu::ReadFileBytes(std::string(PEI_IMAGE_DIR) + "/emulator/guest/guest_standalone.efi"); }

uint16_t U16(const Bytes& F, size_t At) { return uint16_t(F.at(At) | F.at(At + 1) << 8); }
uint32_t U32(const Bytes& F, size_t At) { return uint32_t(U16(F, At)) | uint32_t(U16(F, At + 2)) << 16; }
uint64_t U64(const Bytes& F, size_t At) { return uint64_t(U32(F, At)) | uint64_t(U32(F, At + 4)) << 32; }
void Put64(Bytes& F, size_t At, uint64_t V) {
  for (int K = 0; K < 8; ++K) F.at(At + K) = uint8_t(V >> (8 * K));
}

// What the PE32+ headers say, read with the format's offsets written out:
// e_lfanew at 0x3C, the optional header 24 bytes behind the signature, its
// 8-byte ImageBase at 24, the directories from 112, the base relocations
// the sixth of them; and every relocation's target, of type 10 (DIR64),
// none of another type but padding.
struct Reading {
  size_t ImageBaseAt = 0;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;
  std::vector<uint32_t> Dir64;
  std::vector<int> OtherTypes;
};

Reading Read(const Bytes& F) {
  Reading R;
  const size_t Opt = U32(F, 0x3C) + 24;
  EXPECT_EQ(0x20B, U16(F, Opt));
  R.ImageBaseAt = Opt + 24;
  R.ImageBase = U64(F, R.ImageBaseAt);
  R.SizeOfImage = U32(F, Opt + 56);
  const uint32_t Reloc = U32(F, Opt + 112 + 5 * 8), Size = U32(F, Opt + 112 + 5 * 8 + 4);
  // The image executes in place: its file offsets are its RVAs.
  for (uint32_t Block = Reloc; Block < Reloc + Size;) {
    const uint32_t Page = U32(F, Block), BlockSize = U32(F, Block + 4);
    if (BlockSize < 8) break;
    for (uint32_t E = Block + 8; E < Block + BlockSize; E += 2) {
      const int Type = U16(F, E) >> 12;
      if (Type == 10) R.Dir64.push_back(Page + (U16(F, E) & 0xFFF));
      else if (Type != 0) R.OtherTypes.push_back(Type);
    }
    Block += BlockSize;
  }
  return R;
}

// Both sides of 4 GiB, the link base itself, and a base below the link base
// by more than 4 GiB (a move whose high half borrows).
constexpr uint64_t kBases[] = {0xFFF81000ull, 0x01000000ull, 0x140000000ull, 0x7FFF12340000ull};

TEST(Pe32PlusImage, RelocatedBytesAreTheHeadersOwnAccount) {
  const Bytes F = X64Image();
  const emu::PeImage I = emu::ParsePe(F, IMAGE_FILE_MACHINE_X64);
  ASSERT_TRUE(I.ExecutesInPlace) << I.InPlaceProblem;
  ASSERT_EQ(0u, I.HeaderRva);
  const Reading R = Read(F);
  EXPECT_TRUE(R.OtherTypes.empty());
  ASSERT_GE(R.Dir64.size(), 5u);  // the PPI's two functions, the descriptor's two addresses, the greetings
  EXPECT_EQ(R.ImageBase, I.ImageBase);
  ASSERT_EQ(R.SizeOfImage, F.size());
  for (const uint64_t Base : kBases) {
    SCOPED_TRACE(Base);
    Bytes Want = F;
    for (const uint32_t T : R.Dir64) Put64(Want, T, U64(F, T) + (Base - R.ImageBase));
    Put64(Want, R.ImageBaseAt, Base);
    const Bytes Got = emu::LoadPe(F, I, Base);
    ASSERT_EQ(Want.size(), Got.size());
    for (size_t K = 0; K < Want.size(); ++K) ASSERT_EQ(int(Want[K]), int(Got[K])) << "byte " << K;
    // Every relocated address points into the image where it now lies.
    for (const uint32_t T : R.Dir64) EXPECT_LT(U64(Got, T) - Base, R.SizeOfImage) << "target " << T;
  }
}

// The relocations are the links between the image's constants: one of the
// relocated words is the address of the PPI's GUID, as placed.
TEST(Pe32PlusImage, TheDescriptorPointsAtItsGuidWherePlaced) {
  const Bytes F = X64Image();
  const emu::PeImage I = emu::ParsePe(F, IMAGE_FILE_MACHINE_X64);
  uint8_t Guid[16];
  std::memcpy(Guid, &GUEST_STANDALONE_PPI_GUID, 16);
  const auto At = std::search(F.begin(), F.end(), Guid, Guid + 16);
  ASSERT_NE(F.end(), At);
  const uint64_t GuidRva = uint64_t(At - F.begin());
  for (const uint64_t Base : kBases) {
    SCOPED_TRACE(Base);
    const Bytes Placed = emu::LoadPe(F, I, Base);
    size_t Links = 0;
    for (const uint32_t T : Read(F).Dir64) Links += U64(Placed, T) == Base + GuidRva;
    EXPECT_EQ(1u, Links);
  }
}

// Placed so that RVA 0 of both forms lies at the same address, the PE32+
// image and its TE form hold the same bytes from the first section on, and
// the TE header records that address as its base (of RVA 0).
TEST(Pe32PlusImage, TeFormIsPlacedAsThePe32PlusForm) {
  const Bytes Pe = X64Image();
  const Bytes Te = emu::ConvertToTe(Pe);
  const emu::PeImage P = emu::ParsePe(Pe, IMAGE_FILE_MACHINE_X64), T = emu::ParsePe(Te, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(emu::ImageForm::Te, T.Form);
  EXPECT_EQ(IMAGE_FILE_MACHINE_X64, U16(Te, 2));
  EXPECT_TRUE(T.ExecutesInPlace) << T.InPlaceProblem;
  const uint32_t First = P.Sections.front().VirtualAddress;
  for (const uint64_t Base : kBases) {
    SCOPED_TRACE(Base);
    const Bytes A = emu::LoadPe(Pe, P, Base), B = emu::LoadPe(Te, T, Base + T.HeaderRva);
    ASSERT_EQ(A.size(), B.size() + T.HeaderRva);
    for (uint32_t Rva = First; Rva < A.size(); ++Rva) ASSERT_EQ(int(A[Rva]), int(B[Rva - T.HeaderRva])) << "RVA " << Rva;
    EXPECT_EQ(Base, U64(B, offsetof(EFI_TE_IMAGE_HEADER, ImageBase)));
  }
}

std::string Refusal(const Bytes& F, uint16_t Machine) {
  try {
    emu::ParsePe(F, Machine);
  } catch (const emu::PeError& E) {
    return E.what();
  }
  return "accepted";
}

// A loader for i386 refuses the X64 image in both forms, and one for x64
// the IA-32 image of the same source, each naming the machine field; an
// image of 4-byte addresses cannot be placed at or above 4 GiB.
TEST(Pe32PlusImage, EachMachinesLoaderRefusesTheOther) {
  const Bytes X64 = X64Image(), Ia32 = Ia32Image();
  const uint32_t X64Coff = U32(X64, 0x3C) + 4, Ia32Coff = U32(Ia32, 0x3C) + 4;
  EXPECT_EQ("PE image offset " + emu::HexLower(X64Coff) + ": machine is 0x8664, not i386 (0x14c)",
            Refusal(X64, IMAGE_FILE_MACHINE_I386));
  EXPECT_EQ("TE image offset 0x2: machine is 0x8664, not i386 (0x14c)",
            Refusal(emu::ConvertToTe(X64), IMAGE_FILE_MACHINE_I386));
  EXPECT_EQ("PE image offset " + emu::HexLower(Ia32Coff) + ": machine is 0x14c, not x64 (0x8664)",
            Refusal(Ia32, IMAGE_FILE_MACHINE_X64));
  EXPECT_EQ("TE image offset 0x2: machine is 0x14c, not x64 (0x8664)",
            Refusal(emu::ConvertToTe(Ia32), IMAGE_FILE_MACHINE_X64));
  const emu::PeImage I = emu::ParsePe(Ia32, IMAGE_FILE_MACHINE_I386);
  EXPECT_NO_THROW(emu::LoadPe(Ia32, I, 0x100000000ull - I.SizeOfImage));
  EXPECT_THROW(emu::LoadPe(Ia32, I, 0x100000000ull - I.SizeOfImage + 1), emu::PeError);
  EXPECT_THROW(emu::LoadPe(Ia32, I, 0x140000000ull), emu::PeError);
}

}  // namespace
