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
// Values are read from B, the database's bytes; the header and the tables
// through the format's reader on L, the same bytes with the image's own
// header (a SKU's delta may have written over B's).
struct Db {
  const Bytes& B;
  const PCD_DB_HEADER& H;
  const PCD_DB_VIEW L;
  const UINT8* At(UINT64 O, UINT64 N, const char* What) const {
    if (!FitsIn(B.size(), O, N)) Outside(What, O, N);
    return B.data() + O;
  }
  [[noreturn]] static void Outside(const char* What, UINT64 O, UINT64 N) {
    throw std::runtime_error(std::string(What) + " of " + std::to_string(N) + " bytes at " + Hex(O) +
                             " lies outside the database");
  }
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

// Offset of the size pair behind Below bytes of pairs: the tokens are
// decoded in order and the pointer tokens counted on the way, so finding
// each pair costs nothing per token in front of it.
UINT32 SizePairAfter(const Db& D, UINT32 Below) {
  UINT32 Pair = 0;
  if (!PcdDbSizePairAfter(D.L, Below, &Pair)) Db::Outside("size-pair table", D.H.PtrSizeOffset, 4);
  return Pair;
}

// Texts (names, HII variable names) only when asked: a SKU's tokens are
// compared by value, and reading every name again for every SKU would cost
// names x SKUs.
std::vector<DecodedToken> DecodeTokens(const Db& D, bool WithTexts) {
  std::vector<DecodedToken> Out;
  const UINT64 Pool = D.H.StringPoolOffset;
  UINT32 PairsBelow = 0;
  for (UINT32 N = 1; N <= D.H.TokenCount; ++N) {
    DecodedToken T;
    UINT32 Desc = 0;
    if (!PcdDbDescriptor(D.L, N, &Desc)) Db::Outside("descriptor", D.H.TokenInfoOffset + 4ull * (N - 1), 4);
    T.Number = N;
    T.Datum = PcdDatumOf(Desc);
    T.Boolean = T.Datum == DATUM_8 && (Desc & TOKEN_BOOL_FLAG);
    T.Storage = PcdStorageOf(Desc);
    T.ValueLocation = PcdLocationOf(Desc);
    UINT32 Size = T.Datum;
    if (T.Datum == DATUM_PTR) {
      const UINT32 Pair = SizePairAfter(D, PairsBelow);
      PairsBelow += sizeof(PCD_SIZE_PAIR);
      T.SizePairOffset = Pair;
      T.MaxSize = UINT16(PcdMaxSize(D.L, Pair));
      T.CurSize = UINT16(PcdCurSize(D.L, Pair));
      Size = T.Storage == STORAGE_VPD ? T.MaxSize : T.CurSize;
    }
    T.Size = Size;
    const UINT64 Loc = T.ValueLocation;
    switch (T.Storage) {
      case STORAGE_DATA: T.Value = D.Slice(Loc, Size); break;
      case STORAGE_STRING: T.Value = D.Slice(Pool + D.U32(Loc), Size); break;
      case STORAGE_VPD: T.VpdOffset = D.U32(Loc); break;
      default: {
        const PCD_HII_FIELDS Hii = PcdHiiFields(D.At(Loc, sizeof(PCD_HII_DESCRIPTOR), "PCD_HII_DESCRIPTOR"));
        const UINT32 NameOff = Hii.NameOffset;
        const UINT32 DefaultOff = Hii.DefaultOffset;
        T.HiiSpaceIndex = UINT16(Hii.SpaceIndex);
        T.VarOffset = UINT16(Hii.VarOffset);
        for (UINT64 At = Pool + NameOff; WithTexts && D.U16(At) != 0; At += 2) T.HiiName += char16_t(D.U16(At));
        T.Value = T.Storage == STORAGE_HII ? D.Slice(DefaultOff, Size) : D.Slice(Pool + D.U32(DefaultOff), Size);
      }
    }
    if (WithTexts && D.H.NamePairOffset != 0) {
      UINT32 SpaceName = 0, TokenName = 0;
      if (!PcdDbNamePair(D.L, N, &SpaceName, &TokenName))
        Db::Outside("name pair", D.H.NamePairOffset + 8ull * (N - 1), sizeof(PCD_NAME_PAIR));
      T.SpaceName = D.Ascii(Pool + SpaceName);
      T.Name = D.Ascii(Pool + TokenName);
    }
    Out.push_back(std::move(T));
  }
  if (PcdDbExMapInside(D.L) != D.H.ExMapCount)
    Db::Outside("ex map", D.H.ExMapOffset, sizeof(PCD_EX_MAP_ENTRY) * UINT64(D.H.ExMapCount));
  for (UINT32 I = 0; I < D.H.ExMapCount; ++I) {
    const UINT8* E = PcdDbExEntry(D.L, I);
    const UINT32 Local = PcdExLocalToken(E);
    if (Local == 0 || Local > Out.size())
      throw std::runtime_error("ex map entry " + std::to_string(I) + " names local token " + std::to_string(Local));
    DecodedToken& T = Out[Local - 1];
    if (T.SpaceToken) continue;  // the first entry of a token names it
    T.SpaceToken = PcdExSpaceToken(E);
    T.SpaceIndex = UINT16(PcdExSpaceIndex(E));
  }
  return Out;
}

// PcdDb offsets that hold a token's value bytes or size pair.
std::vector<bool> TokenBytes(const Db& D, const std::vector<DecodedToken>& Tokens) {
  std::vector<bool> Mark(D.B.size(), false);
  auto Cover = [&](UINT64 At, UINT64 N) {
    for (UINT64 I = At; I < At + N && I < Mark.size(); ++I) Mark[I] = true;
  };
  for (const DecodedToken& T : Tokens) {
    const UINT32 Room = T.Datum == DATUM_PTR ? T.MaxSize : T.Datum;
    if (T.Datum == DATUM_PTR) Cover(T.SizePairOffset, sizeof(PCD_SIZE_PAIR));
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

DecodedImage Decode(std::span<const UINT8> Image, ImageForm Form, Arch Target) {
  for (const Problem& P : CheckImage(Image, Form, Target))
    if (P.Kind == Severity::Error) throw std::runtime_error("image fails the check: " + FormatProblem(P));
  DecodedImage Out;
  Out.Form = Form;
  Out.Header = ReadHeader(Image);
  const PCD_DB_HEADER& H = Out.Header;
  const bool Hob = Form == ImageForm::DatabaseHob;
  // A HOB holds the tail as the services left it (the check saw it hold it all).
  Bytes Base(Image.begin(), Image.begin() + (Hob ? size_t(H.DbLength) + H.ZeroFillSize : H.DbLength));
  Base.resize(size_t(H.DbLength) + H.ZeroFillSize, 0);
  const Db D{Base, H, ViewOf(Base)};
  if (PcdDbSpaceGuidsInside(D.L) != H.SpaceGuidCount)
    Db::Outside("token-space GUID table", H.SpaceGuidOffset, sizeof(EFI_GUID) * UINT64(H.SpaceGuidCount));
  for (UINT32 I = 0; I < H.SpaceGuidCount; ++I) Out.Guids.push_back(GuidAt(D.L.Base + PcdDbSpaceGuid(D.L, I)));
  Out.Tokens = DecodeTokens(D, true);
  const std::vector<bool> Owned = TokenBytes(D, Out.Tokens);

  const PCD_DB_VIEW Section = ViewOf(Image);
  if (!PcdDbHolds(D.L.Size, H.SkuListOffset, 0, sizeof(PCD_SKU_LIST))) Db::Outside("SKU list", H.SkuListOffset, 8);
  const UINT64 SkuCount = PcdDbSkuCount(D.L);
  for (UINT64 I = 0; I < SkuCount; ++I) {
    DecodedSku S;
    S.Id = D.U64(PcdDbSkuIdAt(D.L, UINT32(I)));
    if (Hob) {
      Out.Skus.push_back(std::move(S));
      continue;
    }
    // The record SetSku would use: the first with this id and BaseSku 0. A
    // SKU without one changes nothing.
    UINT32 At = 0, Length = 0;
    S.HasRecord = PcdSkuRecordOf(Section.Base, Section.Size, H.DbLength, H.FullImageLength, S.Id, &At, &Length);
    if (S.HasRecord) {
      Bytes Changed = Base;
      if (!ApplySkuRecord(Changed, Section.Base + At, Length))
        throw std::runtime_error("SKU delta entry outside the database");
      const Bytes Layout = WithHeaderOf(Image, Changed);
      const std::vector<DecodedToken> Tokens = DecodeTokens(Db{Changed, H, ViewOf(Layout)}, false);
      for (size_t N = 0; N < Tokens.size(); ++N)
        if (Tokens[N].Value != Out.Tokens[N].Value || Tokens[N].CurSize != Out.Tokens[N].CurSize)
          S.Changes.push_back({UINT32(N + 1), Out.Tokens[N].Value, Tokens[N].Value});
      for (UINT32 B = 0; B < Base.size(); ++B)
        if (Base[B] != Changed[B] && !Owned[B]) S.OtherBytes.push_back(B);
    }
    Out.Skus.push_back(std::move(S));
  }
  return Out;
}

}  // namespace pcd_image
