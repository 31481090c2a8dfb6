// A small reader of database images, written from the image format alone
// (field offsets as literal numbers), so the builder's tests check its output
// against an independent decoding rather than against its own structures.
#pragma once

#include <string>
#include <vector>

#include "pei_support/unaligned.h"

namespace image_reader {

using Bytes = std::vector<UINT8>;

struct Reader {
  const Bytes& Db;  // PcdDb bytes (image prefix plus zero tail) or the image

  UINT32 U32(UINT32 Off) const { return ReadLe32(&Db.at(Off + 3) - 3); }
  UINT16 U16(UINT32 Off) const { return ReadLe16(&Db.at(Off + 1) - 1); }
  UINT64 U64(UINT32 Off) const { return ReadLe64(&Db.at(Off + 7) - 7); }

  UINT32 DbLength() const { return U32(20); }
  UINT64 ActiveSku() const { return U64(24); }
  UINT32 FullImageLength() const { return U32(32); }
  UINT32 ZeroFillSize() const { return U32(36); }
  UINT32 TokenInfo() const { return U32(40); }
  UINT32 ExMap() const { return U32(44); }
  UINT32 GuidTable() const { return U32(48); }
  UINT32 Pool() const { return U32(52); }
  UINT32 PtrSizes() const { return U32(56); }
  UINT32 SkuList() const { return U32(60); }
  UINT32 NamePairs() const { return U32(64); }
  UINT16 TokenCount() const { return U16(68); }
  UINT16 ExMapCount() const { return U16(70); }
  UINT16 GuidCount() const { return U16(72); }

  UINT32 Descriptor(UINT32 Local) const { return U32(TokenInfo() + 4 * (Local - 1)); }
  UINT32 Location(UINT32 Local) const { return Descriptor(Local) & 0x20EFFFFF; }
  UINT32 Datum(UINT32 Local) const { return (Descriptor(Local) >> 24) & 0xF; }
  UINT32 Storage(UINT32 Local) const { return Descriptor(Local) & 0xD0000000; }

  // Offset of the size pair of a pointer token: one pair per earlier pointer token.
  UINT32 SizePair(UINT32 Local) const {
    UINT32 K = 0;
    for (UINT32 N = 1; N < Local; ++N) K += Datum(N) == 0 ? 1 : 0;
    return PtrSizes() + 4 * K;
  }
  UINT16 MaxSize(UINT32 Local) const { return U16(SizePair(Local)); }
  UINT16 CurSize(UINT32 Local) const { return U16(SizePair(Local) + 2); }

  // Offset of the token's current value bytes (the HII kinds: the default);
  // 0 for VPD.
  UINT32 ValueAt(UINT32 Local) const {
    const UINT32 Loc = Location(Local);
    switch (Storage(Local)) {
      case 0x00000000: return Loc;
      case 0x10000000: return Pool() + U32(Loc);
      case 0x80000000: return U32(Loc + 4);
      case 0x90000000: return Pool() + U32(U32(Loc + 4));
      default: return 0;
    }
  }
  Bytes Value(UINT32 Local) const {
    UINT32 Size = Datum(Local) != 0 ? Datum(Local) : CurSize(Local);
    UINT32 At = ValueAt(Local);
    return Bytes(Db.begin() + At, Db.begin() + At + Size);
  }

  std::string Ascii(UINT32 Off) const {
    std::string S;
    while (Db.at(Off) != 0) S += char(Db[Off++]);
    return S;
  }
  std::u16string Utf16(UINT32 Off) const {
    std::u16string S;
    while (U16(Off) != 0) {
      S += char16_t(U16(Off));
      Off += 2;
    }
    return S;
  }
  std::string TokenName(UINT32 Local) const { return Ascii(Pool() + U32(NamePairs() + 8 * (Local - 1) + 4)); }
  std::string SpaceName(UINT32 Local) const { return Ascii(Pool() + U32(NamePairs() + 8 * (Local - 1))); }

  struct ExEntry {
    UINT32 SpaceToken;
    UINT16 Local;
    UINT16 SpaceIndex;
  };
  ExEntry Ex(UINT32 I) const { return {U32(ExMap() + 8 * I), U16(ExMap() + 8 * I + 4), U16(ExMap() + 8 * I + 6)}; }
  Bytes Guid(UINT32 Index) const {
    UINT32 At = GuidTable() + 16 * Index;
    return Bytes(Db.begin() + At, Db.begin() + At + 16);
  }
};

struct Record {
  UINT32 Offset;
  UINT64 SkuId, BaseSku;
  UINT32 Length;
  std::vector<UINT32> Entries;
};

// The delta records of a full image, walked as the module walks them; a
// record header that does not fit before FullImageLength ends the walk.
inline std::vector<Record> Records(const Bytes& Image) {
  Reader R{Image};
  std::vector<Record> Out;
  UINT32 Off = (R.DbLength() + 7) & ~7u;
  const UINT32 End = R.FullImageLength();
  while (Off < End && End - Off >= 20) {
    Record Rec{Off, R.U64(Off), R.U64(Off + 8), R.U32(Off + 16), {}};
    for (UINT32 E = Off + 20; E + 4 <= Off + Rec.Length && E + 4 <= End; E += 4) Rec.Entries.push_back(R.U32(E));
    Out.push_back(Rec);
    if (Rec.Length < 20) break;
    Off = (Off + Rec.Length + 7) & ~7u;
  }
  return Out;
}

// The HOB bytes after the build and after applying the first usable record of SkuId.
inline Bytes DatabaseForSku(const Bytes& Image, UINT64 SkuId) {
  Reader R{Image};
  Bytes Db(Image.begin(), Image.begin() + R.DbLength());
  Db.resize(Db.size() + R.ZeroFillSize(), 0);
  for (const Record& Rec : Records(Image)) {
    if (Rec.SkuId != SkuId || Rec.BaseSku != 0) continue;
    for (UINT32 E : Rec.Entries) Db.at(E & 0xFFFFFF) = UINT8(E >> 24);
    break;
  }
  return Db;
}

}  // namespace image_reader
