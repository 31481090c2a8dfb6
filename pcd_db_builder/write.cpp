// Writes the database bytes of a layout for one set of token values.
#include <cstring>

#include "pcd_db_builder/layout.h"
#include "pei_support/unaligned.h"

namespace pcd_db_builder::detail {
namespace {

// Overwrites bytes in place and never grows Db, so Offset plus the data size must lie within it.
// Empty Data changes nothing.
void Put(Bytes& Db, UINT32 Offset, const Bytes& Data) { std::copy(Data.begin(), Data.end(), Db.begin() + Offset); }

}  // namespace

// Stores field by field at the struct's offsets, so P needs no alignment. Bytes that belong to no
// listed field keep what the buffer held.
void WriteHeader(UINT8* P, const PCD_DB_HEADER& H) {
  std::memcpy(P, H.Producer, sizeof H.Producer);
  WriteLe32(P + offsetof(PCD_DB_HEADER, DbLength), H.DbLength);
  WriteLe64(P + offsetof(PCD_DB_HEADER, ActiveSku), H.ActiveSku);
  WriteLe32(P + offsetof(PCD_DB_HEADER, FullImageLength), H.FullImageLength);
  WriteLe32(P + offsetof(PCD_DB_HEADER, ZeroFillSize), H.ZeroFillSize);
  WriteLe32(P + offsetof(PCD_DB_HEADER, TokenInfoOffset), H.TokenInfoOffset);
  WriteLe32(P + offsetof(PCD_DB_HEADER, ExMapOffset), H.ExMapOffset);
  WriteLe32(P + offsetof(PCD_DB_HEADER, SpaceGuidOffset), H.SpaceGuidOffset);
  WriteLe32(P + offsetof(PCD_DB_HEADER, StringPoolOffset), H.StringPoolOffset);
  WriteLe32(P + offsetof(PCD_DB_HEADER, PtrSizeOffset), H.PtrSizeOffset);
  WriteLe32(P + offsetof(PCD_DB_HEADER, SkuListOffset), H.SkuListOffset);
  WriteLe32(P + offsetof(PCD_DB_HEADER, NamePairOffset), H.NamePairOffset);
  WriteLe16(P + offsetof(PCD_DB_HEADER, TokenCount), H.TokenCount);
  WriteLe16(P + offsetof(PCD_DB_HEADER, ExMapCount), H.ExMapCount);
  WriteLe16(P + offsetof(PCD_DB_HEADER, SpaceGuidCount), H.SpaceGuidCount);
}

// Values[T] is the value of token T; when it is the description's own value,
// the token's CurSize override applies, otherwise CurSize follows the value.
Bytes WriteDatabase(const PcdDbDescription& Db, const Layout& L, const std::vector<const Bytes*>& Values) {
  // Zero-filled first: gaps, and the rest of a slot whose value is short or empty, read as 0
  // without being written.
  Bytes Out(L.DbSize, 0);
  const PCD_DB_HEADER& H = L.Header;
  WriteHeader(Out.data(), H);
  Put(Out, sizeof(PCD_DB_HEADER), Db.PreTableBytes);

  // N is the position in the database and T the index in the description. Token table and name
  // pairs go by N; Values, Db.Tokens and L.Tokens go by T.
  for (UINT32 N = 0; N < L.Order.size(); ++N) {
    TokenId T = L.Order[N];
    const TokenSpec& Spec = Db.Tokens[T];
    const TokenPlacement& P = L.Tokens[T];
    const Bytes& Value = *Values[T];
    WriteLe32(&Out[H.TokenInfoOffset + 4 * N], P.Descriptor);

    if (Spec.Space) {
      // Tokens with a space must be the last ExCount of Order. With 9 tokens and 5 in spaces, N =
      // 4 gets map entry 0 and N = 8 entry 4; an earlier N would wrap below zero.
      UINT32 Entry = H.ExMapOffset + 8 * (N - (L.Order.size() - L.ExCount));
      WriteLe32(&Out[Entry + offsetof(PCD_EX_MAP_ENTRY, SpaceToken)], Spec.SpaceToken);
      WriteLe16(&Out[Entry + offsetof(PCD_EX_MAP_ENTRY, LocalToken)], UINT16(P.LocalToken));
      WriteLe16(&Out[Entry + offsetof(PCD_EX_MAP_ENTRY, SpaceIndex)], UINT16(*Spec.Space));
    }

    if (Spec.Datum == DATUM_PTR) {
      UINT16 Cur = UINT16(Value.size());
      // The value of a VPD token is not stored here, so its size is the placed size, not that of
      // Value.
      if (Spec.Storage == STORAGE_VPD) Cur = UINT16(P.DataSize);
      // Compares addresses, not contents: an equal copy passed in Values does not get the
      // override.
      if (&Value == &Spec.Value && Spec.CurSize) Cur = *Spec.CurSize;
      WriteLe16(&Out[P.SizePairOffset + offsetof(PCD_SIZE_PAIR, MaxSize)], UINT16(P.DataSize));
      WriteLe16(&Out[P.SizePairOffset + offsetof(PCD_SIZE_PAIR, CurSize)], Cur);
    }

    if (Db.Names) {
      UINT32 Pair = H.NamePairOffset + 8 * N;
      const std::string& SpaceName = Spec.Space ? Db.Spaces[*Spec.Space].Name : Spec.SpaceName;
      // Names.at throws when a name was not laid out, so the layout must have collected both names
      // of every token.
      WriteLe32(&Out[Pair + offsetof(PCD_NAME_PAIR, SpaceNameOffset)], L.Names.at(SpaceName));
      WriteLe32(&Out[Pair + offsetof(PCD_NAME_PAIR, TokenNameOffset)], L.Names.at(Spec.Name));
    }

    switch (Spec.Storage) {
      case STORAGE_DATA:
        Put(Out, P.DataOffset, Value);
        break;
      case STORAGE_STRING:
        // The value slot holds an offset relative to the string pool, while DataOffset counts from
        // the start of the database.
        WriteLe32(&Out[P.ValueOffset], P.PoolOffset);
        Put(Out, P.DataOffset, Value);
        break;
      case STORAGE_VPD:
        WriteLe32(&Out[P.ValueOffset], Spec.VpdOffset);
        break;
      case STORAGE_HII:
      case STORAGE_HII_STRING: {
        const bool StringDefault = Spec.Storage == STORAGE_HII_STRING;
        UINT8* D = &Out[P.ValueOffset];
        WriteLe32(D + offsetof(PCD_HII_DESCRIPTOR, NameOffset), P.HiiNameOffset);
        // HII points straight at the default value. HII_STRING takes one more step: DefaultOffset
        // leads to a 32-bit word, and that word holds the value's pool offset.
        WriteLe32(D + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset), StringDefault ? P.HiiDefaultWord : P.DataOffset);
        WriteLe16(D + offsetof(PCD_HII_DESCRIPTOR, SpaceIndex), P.HiiSpaceIndex);
        WriteLe16(D + offsetof(PCD_HII_DESCRIPTOR, VarOffset), Spec.Hii.VarOffset);
        if (StringDefault) WriteLe32(&Out[P.HiiDefaultWord], P.PoolOffset);
        Put(Out, H.StringPoolOffset + P.HiiNameOffset, Utf16Z(Spec.Hii.Name));
        Put(Out, P.DataOffset, Value);
        break;
      }
      default:
        break;  // raw descriptor: no value written
    }
  }

  for (size_t I = 0; I < L.Guids.size(); ++I) Put(Out, H.SpaceGuidOffset + 16 * UINT32(I), GuidBytes(L.Guids[I]));
  // A 64-bit count precedes the SKU ids, so two ids take 8 + 16 = 24 bytes.
  WriteLe64(&Out[H.SkuListOffset], L.SkuList.size());
  for (size_t I = 0; I < L.SkuList.size(); ++I) WriteLe64(&Out[H.SkuListOffset + 8 + 8 * UINT32(I)], L.SkuList[I]);
  // Name offsets are relative to the pool, as stored in the name pairs, so the pool's own offset
  // is added only here.
  for (const auto& [Text, Offset] : L.Names) Put(Out, H.StringPoolOffset + Offset, AsciiZ(Text));
  return Out;
}

}  // namespace pcd_db_builder::detail
