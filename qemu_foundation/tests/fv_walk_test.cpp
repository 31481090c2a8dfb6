// The freestanding volume walk against the emulator's parser on packed
// volumes, and on every one-byte corruption of a volume's first bytes:
// the walk ends, and whatever it reports lies inside the volume.
#include "fv_format/fv_walk.h"

#include <gtest/gtest.h>

#include "host_fv/firmware_volume.h"

namespace {

using namespace emu;

// Packs a small volume in memory and checks what FvCheckHeader, FvNextFile and FvFindSection
// report about it. On the intact volume ParseVolume supplies the expected offsets, sizes and
// types. The corruption tests change a fresh copy for each case and look at where the walk stops
// or whether its results stay in bounds. The last test needs no volume, because the section search
// works on the bytes of a single file.
Guid Named(uint8_t B) {
  Guid G{};
  G.fill(B);
  return G;
}

// A RAW file, a PEIM with a name, a PE32-typed blob and two RAW sections, and
// a RAW file after it: pad files appear in front of the PE32 data.
Bytes SampleVolume() {
  PackFile Raw{Named(0x11), kFileTypeRaw, {}, Bytes(37, 0x5A)};
  PackFile Peim{Named(0x22), kFileTypePeim,
                {UserInterfaceSection("walked"), {EFI_SECTION_PE32, Bytes(200, 0xC3)}, {EFI_SECTION_RAW, Bytes(5, 1)},
                 {EFI_SECTION_RAW, Bytes(9, 2)}},
                {}};
  PackFile Tail{Named(0x33), kFileTypeRaw, {}, Bytes(3, 0x7E)};
  return PackVolume({Raw, Peim, Tail}, 0x2000);
}

struct Walked {
  std::vector<FvWalkFile> Files;
};

Walked WalkAll(const Bytes& V, uint32_t Length) {
  Walked W;
  FvWalkFile F;
  // The limit of 1000 files turns a walk that stops advancing into a failed comparison instead of
  // an endless test.
  for (uint32_t Cursor = 0; FvNextFile(V.data(), Length, &Cursor, &F) && W.Files.size() < 1000;) W.Files.push_back(F);
  return W;
}

TEST(FvWalk, FilesAndSectionsAreTheOnesTheParserFinds) {
  const Bytes V = SampleVolume();
  const FirmwareVolume Parsed = ParseVolume(V);
  uint32_t First = 0;
  ASSERT_EQ(V.size(), FvCheckHeader(V.data(), uint32_t(V.size()), &First));
  EXPECT_EQ(Parsed.HeaderLength, First);
  const Walked W = WalkAll(V, uint32_t(V.size()));
  ASSERT_EQ(Parsed.Files.size(), W.Files.size());  // pad files skipped by both
  for (size_t I = 0; I < W.Files.size(); ++I) {
    const FvFile& P = Parsed.Files[I];
    SCOPED_TRACE(GuidText(P.Name));
    EXPECT_EQ(P.Offset, W.Files[I].Offset);
    EXPECT_EQ(P.Size, W.Files[I].Size);
    EXPECT_EQ(P.Type, W.Files[I].Type);
    if (P.Type == kFileTypeRaw) continue;
    uint32_t RawInstance = 0;
    for (const FvSection& S : P.Sections) {
      FvWalkSection Found;
      const uint32_t Instance = S.Type == EFI_SECTION_RAW ? RawInstance++ : 0;
      ASSERT_TRUE(FvFindSection(&V[P.Offset], P.Size, S.Type, Instance, &Found));
      EXPECT_EQ(S.Offset - P.Offset, Found.Offset);
      EXPECT_EQ(S.DataOffset - P.Offset, Found.DataOffset);
      EXPECT_EQ(S.DataSize, Found.DataSize);
    }
    FvWalkSection None;
    EXPECT_FALSE(FvFindSection(&V[P.Offset], P.Size, EFI_SECTION_RAW, RawInstance, &None));
    EXPECT_FALSE(FvFindSection(&V[P.Offset], P.Size, EFI_SECTION_PEI_DEPEX, 0, &None));
  }
}

TEST(FvWalk, HeadersThatDoNotHoldAreRefused) {
  const Bytes Good = SampleVolume();
  struct Case {
    const char* Name;
    void (*Break)(Bytes&);
    uint32_t Size;  // bytes given to the walk; 0: all
  };
  // The byte numbers are offsets in the volume header. FvLength is an 8-byte field at 32, so a 1
  // in byte 36 adds 4 GiB to it. A limit of 0x1FFF is one byte less than the packed length of
  // 0x2000.
  const Case Cases[] = {
      {"signature", [](Bytes& V) { V[40] ^= 1; }, 0},
      {"file system GUID", [](Bytes& V) { V[16] ^= 1; }, 0},
      {"revision", [](Bytes& V) { V[55] = 1; }, 0},
      {"header checksum", [](Bytes& V) { V[50] ^= 1; }, 0},
      {"FvLength above 4 GiB", [](Bytes& V) { V[36] = 1; }, 0},
      {"FvLength beyond the bytes given", [](Bytes&) {}, 0x1FFF},
      {"too short for a header", [](Bytes&) {}, 60},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes V = Good;
    C.Break(V);
    const uint32_t Size = C.Size ? C.Size : uint32_t(V.size());
    EXPECT_EQ(0u, FvCheckHeader(V.data(), Size, nullptr));
    FvWalkFile F;
    uint32_t Cursor = 0;
    // FvNextFile must refuse such a volume by itself, since callers may start at cursor 0 without
    // calling FvCheckHeader.
    EXPECT_FALSE(FvNextFile(V.data(), Size, &Cursor, &F));
  }
}

TEST(FvWalk, AMalformedFileHeaderIsNamedWhereTheWalkStops) {
  const Bytes Good = SampleVolume();
  const FirmwareVolume Parsed = ParseVolume(Good);
  // Both parser and walk skip pad files, so index 1 is the PEIM.
  const uint32_t Second = Parsed.Files[1].Offset;
  struct Case {
    const char* Name;
    uint32_t Byte;  // in the second file's header
    uint8_t Xor;
  };
  // Offsets 20 to 22 hold the 24-bit file size, so flipping 0x80 in byte 22 changes it by 8 MiB,
  // far beyond the volume. Bit 0x04 of the state byte at 23 is the one that marks the file's data
  // as valid.
  for (const Case& C : {Case{"header checksum", 16, 1}, Case{"size below a header", 20, 0xFF},
                        Case{"size past the volume", 22, 0x80}, Case{"state under construction", 23, 0x04}}) {
    SCOPED_TRACE(C.Name);
    Bytes V = Good;
    V[Second + C.Byte] ^= C.Xor;
    // Malformed starts at 1, so the final check for 0 shows that the walk itself cleared it.
    uint32_t Cursor = 0, Malformed = 1;
    FvWalkFile F;
    size_t Files = 0;
    while (FvNextFile(V.data(), uint32_t(V.size()), &Cursor, &F, &Malformed)) ++Files;
    // The file before the damaged one is still reported, and the walk does not resume behind the
    // damage.
    EXPECT_EQ(1u, Files);
    EXPECT_EQ(Second, Malformed);
  }
  uint32_t Cursor = 0, Malformed = 1;
  FvWalkFile F;
  while (FvNextFile(Good.data(), uint32_t(Good.size()), &Cursor, &F, &Malformed)) {
  }
  EXPECT_EQ(0u, Malformed);  // a walk that reaches free space names nothing
}

TEST(FvWalk, EveryCorruptedByteEndsTheWalkInsideTheVolume) {
  const Bytes Good = SampleVolume();
  const uint32_t Length = uint32_t(Good.size());
  const size_t Files = WalkAll(Good, Length).Files.size();
  for (size_t At = 0; At < 0x300; ++At) {
    for (uint8_t Flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Bytes V = Good;
      V[At] ^= Flip;
      const Walked W = WalkAll(V, Length);
      ASSERT_LE(W.Files.size(), Files) << "byte " << At;
      for (const FvWalkFile& F : W.Files) {
        ASSERT_LE(uint64_t(F.Offset) + F.Size, Length) << "byte " << At;
        FvWalkSection S;
        for (uint8_t Type : {EFI_SECTION_PE32, EFI_SECTION_RAW, EFI_SECTION_USER_INTERFACE}) {
          if (FvFindSection(&V[F.Offset], F.Size, Type, 0, &S)) {
            ASSERT_LE(uint64_t(S.DataOffset) + S.DataSize, F.Size) << "byte " << At;
          }
        }
      }
    }
  }
}

TEST(FvWalk, SectionSizesThatOverrunTheFileStopTheSearch) {
  // A file of 24 + 12 bytes: one 8-byte section, then one claiming more than is left.
  Bytes F(36, 0);
  WriteLe24(&F[24], 8);
  F[27] = EFI_SECTION_RAW;
  struct Case {
    const char* Name;
    uint32_t Size;
  };
  for (const Case& C : {Case{"past the end", 9}, Case{"zero", 0}, Case{"below its header", 3},
                        Case{"extended size past the end", 0xFFFFFF}}) {
    SCOPED_TRACE(C.Name);
    WriteLe24(&F[32], C.Size);
    F[35] = EFI_SECTION_PE32;
    FvWalkSection S;
    EXPECT_FALSE(FvFindSection(F.data(), uint32_t(F.size()), EFI_SECTION_PE32, 0, &S));
    ASSERT_TRUE(FvFindSection(F.data(), uint32_t(F.size()), EFI_SECTION_RAW, 0, &S));
    EXPECT_EQ(28u, S.DataOffset);
    EXPECT_EQ(4u, S.DataSize);
  }
}

}  // namespace

namespace {

// A file whose data no longer sums to its checksum is named and passed over:
// the files behind it are still walked, and the sound-file walk leaves it out.
TEST(FvWalk, AFileWithADamagedDataChecksumIsRefusedAndTheWalkGoesOn) {
  Bytes V = SampleVolume();
  const FirmwareVolume Parsed = ParseVolume(V);
  const FvFile& Damaged = Parsed.Files[1];
  V[Damaged.Offset + Damaged.Size - 1] ^= 0x40;
  std::vector<uint32_t> Sound, Refused;
  FvWalkFile F;
  FV_FAULT End;
  for (uint32_t Cursor = 0; FvNextAnyFile(V.data(), uint32_t(V.size()), &Cursor, &F, &End);) {
    if (F.Type == kFileTypePad) continue;
    (F.Fault.Kind == FV_FAULT_NONE ? Sound : Refused).push_back(F.Offset);
    if (F.Fault.Kind != FV_FAULT_NONE) {
      EXPECT_EQ(FV_FAULT_FILE_DATA_CHECKSUM, F.Fault.Kind);
      EXPECT_EQ(Damaged.Offset + 17, F.Fault.Offset);
    }
  }
  EXPECT_EQ(FV_FAULT_NONE, End.Kind);
  EXPECT_EQ((std::vector<uint32_t>{Damaged.Offset}), Refused);
  EXPECT_EQ((std::vector<uint32_t>{Parsed.Files[0].Offset, Parsed.Files[2].Offset}), Sound);
  EXPECT_EQ(2u, WalkAll(V, uint32_t(V.size())).Files.size());
}

// Checked before anything else, a missing signature says the bytes are no volume.
TEST(FvWalk, BytesWithoutAVolumeSignatureAreNoVolume) {
  const Bytes Text(200, 'x');
  FV_FAULT Fault;
  EXPECT_EQ(0u, FvCheckHeader(Text.data(), uint32_t(Text.size()), nullptr, &Fault));
  EXPECT_EQ(FV_FAULT_NO_SIGNATURE, Fault.Kind);
  EXPECT_EQ(40u, Fault.Offset);
}

}  // namespace
