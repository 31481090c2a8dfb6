// Decode: tokens read from the PcdDb bytes, then each listed SKU's record
// applied to a copy and the tokens compared.
#include <stdexcept>

#include "tools/pcdtool/image_check/db_view.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/pcd_image_decode.h"

namespace pcd_image {
namespace {

// Every read is bounded by the database bytes and refuses with the decoder's
// error, so a fault the checks missed ends in that refusal and nothing else.
struct Db {
  const Bytes& B;
  const PCD_DB_HEADER& H;
  const UINT8* At(UINT64 O, UINT64 N, const char* What) const {
    if (!FitsIn(B.size(), O, N))
      throw std::runtime_error(std::string(What) + " of " + std::to_string(N) + " bytes at " + Hex(O) +
                               " lies outside the database");
    return B.data() + O;
  }
  UINT8 U8(UINT64 O) const { return *At(O, 1, "field"); }
  UINT16 U16(UINT64 O) const { return ReadLe16(At(O, 2, "field")); }
  UINT32 U32(UINT64 O) const { return ReadLe32(At(O, 4, "field")); }
  UINT64 U64(UINT64 O) const { return ReadLe64(At(O, 8, "field")); }
  std::string Ascii(UINT64 O) const {
    std::string S;
    for (UINT64 I = O; *At(I, 1, "name") != 0; ++I) S += char(B[I]);
    return S;
  }
  Bytes Slice(UINT64 O, UINT64 N) const {
    const UINT8* P = At(O, N, "value");
    return Bytes(P, P + N);
  }
};

// Texts (names, HII variable names) only when asked: a SKU's tokens are
// compared by value, and reading every name again for every SKU would cost
// names x SKUs.
std::vector<DecodedToken> DecodeTokens(const Db& D, bool WithTexts) {
  std::vector<DecodedToken> Out;
  UINT32 Pointers = 0;
  const UINT64 Pool = D.H.StringPoolOffset;
  for (UINT32 N = 1; N <= D.H.TokenCount; ++N) {
    DecodedToken T;
    const UINT32 Desc = D.U32(D.H.TokenInfoOffset + 4ull * (N - 1));
    T.Number = N;
    T.Datum = (Desc & TOKEN_DATUM_MASK) >> TOKEN_DATUM_SHIFT;
    T.Boolean = T.Datum == DATUM_8 && (Desc & TOKEN_BOOL_FLAG);
    T.Storage = Desc & TOKEN_STORAGE_MASK;
    T.ValueLocation = Desc & TOKEN_OFFSET_MASK;
    UINT32 Size = T.Datum;
    if (T.Datum == DATUM_PTR) {
      const UINT64 Pair = D.H.PtrSizeOffset + 4ull * Pointers++;
      T.MaxSize = D.U16(Pair);
      T.CurSize = D.U16(Pair + 2);
      Size = T.Storage == STORAGE_VPD ? T.MaxSize : T.CurSize;
    }
    T.Size = Size;
    const UINT64 Loc = T.ValueLocation;
    switch (T.Storage) {
      case STORAGE_DATA: T.Value = D.Slice(Loc, Size); break;
      case STORAGE_STRING: T.Value = D.Slice(Pool + D.U32(Loc), Size); break;
      case STORAGE_VPD: T.VpdOffset = D.U32(Loc); break;
      default: {
        const UINT32 NameOff = D.U32(Loc + offsetof(PCD_HII_DESCRIPTOR, NameOffset));
        const UINT32 DefaultOff = D.U32(Loc + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset));
        T.HiiSpaceIndex = D.U16(Loc + offsetof(PCD_HII_DESCRIPTOR, SpaceIndex));
        T.VarOffset = D.U16(Loc + offsetof(PCD_HII_DESCRIPTOR, VarOffset));
        for (UINT64 At = Pool + NameOff; WithTexts && D.U16(At) != 0; At += 2) T.HiiName += char16_t(D.U16(At));
        T.Value = T.Storage == STORAGE_HII ? D.Slice(DefaultOff, Size) : D.Slice(Pool + D.U32(DefaultOff), Size);
      }
    }
    if (WithTexts && D.H.NamePairOffset != 0) {
      const UINT64 Pair = D.H.NamePairOffset + 8ull * (N - 1);
      T.SpaceName = D.Ascii(Pool + D.U32(Pair));
      T.Name = D.Ascii(Pool + D.U32(Pair + 4));
    }
    Out.push_back(std::move(T));
  }
  for (UINT32 I = 0; I < D.H.ExMapCount; ++I) {
    const UINT64 E = D.H.ExMapOffset + 8ull * I;
    const UINT16 Local = D.U16(E + offsetof(PCD_EX_MAP_ENTRY, LocalToken));
    if (Local == 0 || Local > Out.size())
      throw std::runtime_error("ex map entry " + std::to_string(I) + " names local token " + std::to_string(Local));
    DecodedToken& T = Out[Local - 1];
    if (T.SpaceToken) continue;  // the first entry of a token names it
    T.SpaceToken = D.U32(E + offsetof(PCD_EX_MAP_ENTRY, SpaceToken));
    T.SpaceIndex = D.U16(E + offsetof(PCD_EX_MAP_ENTRY, SpaceIndex));
  }
  return Out;
}

// PcdDb offsets that hold a token's value bytes or size pair.
std::vector<bool> TokenBytes(const Db& D, const std::vector<DecodedToken>& Tokens) {
  std::vector<bool> Mark(D.B.size(), false);
  auto Cover = [&](UINT64 At, UINT64 N) {
    for (UINT64 I = At; I < At + N && I < Mark.size(); ++I) Mark[I] = true;
  };
  UINT32 Pointers = 0;
  for (const DecodedToken& T : Tokens) {
    const UINT32 Room = T.Datum == DATUM_PTR ? T.MaxSize : T.Datum;
    if (T.Datum == DATUM_PTR) Cover(D.H.PtrSizeOffset + 4ull * Pointers++, 4);
    const UINT64 Loc = T.ValueLocation;
    switch (T.Storage) {
      case STORAGE_DATA: Cover(Loc, Room); break;
      case STORAGE_STRING: Cover(D.H.StringPoolOffset + UINT64(D.U32(Loc)), Room); break;
      case STORAGE_HII: Cover(D.U32(Loc + 4), Room); break;
      case STORAGE_HII_STRING: Cover(D.H.StringPoolOffset + UINT64(D.U32(D.U32(Loc + 4))), Room); break;
      default: break;
    }
  }
  return Mark;
}

}  // namespace

const char* TypeName(const DecodedToken& T) {
  switch (T.Datum) {
    case DATUM_PTR: return "ptr";
    case DATUM_8: return T.Boolean ? "bool" : "uint8";
    case DATUM_16: return "uint16";
    case DATUM_32: return "uint32";
    default: return "uint64";
  }
}

const char* StorageName(UINT32 Storage) {
  switch (Storage) {
    case STORAGE_DATA: return "data";
    case STORAGE_STRING: return "string";
    case STORAGE_VPD: return "vpd";
    case STORAGE_HII: return "hii";
    default: return "hii-string";
  }
}

UINT64 FixedValue(const Bytes& V) {
  UINT64 N = 0;
  for (size_t I = 0; I < V.size() && I < 8; ++I) N |= UINT64(V[I]) << (8 * I);
  return N;
}

DecodedImage Decode(std::span<const UINT8> Image) {
  for (const Problem& P : CheckImage(Image))
    if (P.Kind == Severity::Error) throw std::runtime_error("image fails the check: " + FormatProblem(P));
  DecodedImage Out;
  Out.Header = ReadHeader(Image);
  const PCD_DB_HEADER& H = Out.Header;
  Bytes Base(Image.begin(), Image.begin() + H.DbLength);
  Base.resize(size_t(H.DbLength) + H.ZeroFillSize, 0);
  const Db D{Base, H};
  for (UINT32 I = 0; I < H.SpaceGuidCount; ++I) {
    const UINT64 At = H.SpaceGuidOffset + 16ull * I;
    EFI_GUID G{D.U32(At), D.U16(At + 4), D.U16(At + 6), {}};
    for (int K = 0; K < 8; ++K) G.Data4[K] = D.U8(At + 8 + K);
    Out.Guids.push_back(G);
  }
  Out.Tokens = DecodeTokens(D, true);
  const std::vector<bool> Owned = TokenBytes(D, Out.Tokens);

  const UINT64 SkuCount = D.U64(H.SkuListOffset);
  for (UINT64 I = 0; I < SkuCount; ++I) {
    DecodedSku S;
    S.Id = D.U64(H.SkuListOffset + 8 + 8 * I);
    Bytes Changed = Base;
    // The record SetSku would use: the first with this id and BaseSku 0.
    for (UINT32 At = AlignUp8(H.DbLength); At < H.FullImageLength;) {
      const UINT8* P = Image.data() + At;
      const UINT32 Length = ReadLe32(P + offsetof(PCD_SKU_DELTA_RECORD, RecordLength));
      if (ReadLe64(P) == S.Id && ReadLe64(P + offsetof(PCD_SKU_DELTA_RECORD, BaseSku)) == 0) {
        S.HasRecord = true;
        for (UINT32 E = SKU_DELTA_RECORD_HEADER_SIZE; E + 4 <= Length; E += 4) {
          const UINT32 Entry = ReadLe32(P + E);
          if ((Entry & SKU_DELTA_OFFSET_MASK) >= Changed.size())
            throw std::runtime_error("SKU delta entry outside the database");
          Changed[Entry & SKU_DELTA_OFFSET_MASK] = UINT8(Entry >> SKU_DELTA_VALUE_SHIFT);
        }
        break;
      }
      At = AlignUp8(At + Length);
    }
    const Db After{Changed, H};
    const std::vector<DecodedToken> Tokens = DecodeTokens(After, false);
    for (size_t N = 0; N < Tokens.size(); ++N)
      if (Tokens[N].Value != Out.Tokens[N].Value || Tokens[N].CurSize != Out.Tokens[N].CurSize)
        S.Changes.push_back({UINT32(N + 1), Out.Tokens[N].Value, Tokens[N].Value});
    for (UINT32 B = 0; B < Base.size(); ++B)
      if (Base[B] != Changed[B] && !Owned[B]) S.OtherBytes.push_back(B);
    Out.Skus.push_back(std::move(S));
  }
  return Out;
}

}  // namespace pcd_image
