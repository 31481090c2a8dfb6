// Placement of the tables, value locations and string-pool items.
#include <algorithm>
#include <limits>

#include "pcd_db_builder/layout.h"

namespace pcd_db_builder::detail {
namespace {

bool IsFixedDatum(UINT32 Datum) {
  return Datum == DATUM_8 || Datum == DATUM_16 || Datum == DATUM_32 || Datum == DATUM_64;
}

bool IsHii(UINT32 Storage) { return Storage == STORAGE_HII || Storage == STORAGE_HII_STRING; }

// Returns the index of the first GUID equal to G and appends G when there is none, so HII tokens
// with one vendor GUID share an entry, as do a vendor GUID and an equal space GUID. The narrowing
// is unchecked here; ComputeLayout rejects an oversized table through Count16 once the token loop
// ends.
UINT16 GuidIndex(std::vector<EFI_GUID>& Guids, const EFI_GUID& G) {
  for (size_t I = 0; I < Guids.size(); ++I)
    if (GuidEqual(Guids[I], G)) return UINT16(I);
  Guids.push_back(G);
  return UINT16(Guids.size() - 1);
}

UINT16 Count16(size_t N, const char* What) {
  if (N > 0xFFFF) throw BuildError(std::string("too many ") + What + ": " + std::to_string(N));
  return UINT16(N);
}

// Grows a running offset, refusing images beyond 32 bits.
UINT32 Advance(UINT64& Offset, UINT64 Bytes) {
  UINT32 At = UINT32(Offset);
  Offset += Bytes;
  if (Offset > std::numeric_limits<UINT32>::max()) throw BuildError("image larger than 4 GiB");
  return At;
}

}  // namespace

std::string TokenLabel(const PcdDbDescription& Db, TokenId T) {
  std::string L = "token " + std::to_string(T);
  if (T < Db.Tokens.size() && !Db.Tokens[T].Name.empty()) L += " '" + Db.Tokens[T].Name + "'";
  return L;
}

// A fixed kind's number is its byte size. For a pointer token MaxSize wins: 8 with a six-byte
// value gives 8, while 0 gives 6.
UINT32 ValueSize(const TokenSpec& T) {
  if (T.Datum != DATUM_PTR) return T.Datum;
  return T.MaxSize != 0 ? T.MaxSize : UINT32(T.Value.size());
}

// The error text holds sizes only; ComputeLayout adds the token's label. A fixed kind accepts an
// empty value. For a pointer token with MaxSize 0 the limit is the length of its own default, so a
// longer replacement is refused.
void CheckValue(const TokenSpec& T, const Bytes& Value, const char* What) {
  if (T.Datum != DATUM_PTR) {
    if (!Value.empty() && Value.size() != T.Datum)
      throw BuildError(std::string(What) + " of " + std::to_string(Value.size()) + " bytes for a " +
                       std::to_string(T.Datum) + "-byte token");
    return;
  }
  if (Value.size() > ValueSize(T))
    throw BuildError(std::string(What) + " of " + std::to_string(Value.size()) + " bytes exceeds MaxSize " +
                     std::to_string(ValueSize(T)));
}

Layout ComputeLayout(const PcdDbDescription& Db) {
  Layout L;
  const size_t TokenCount = Db.Tokens.size();
  // Two passes keep description order within each group. If tokens 0, 2 and 4 belong to spaces and
  // 1 and 3 do not, Order becomes 1, 3, 0, 2, 4.
  for (TokenId T = 0; T < TokenCount; ++T)
    if (!Db.Tokens[T].Space) L.Order.push_back(T);
  for (TokenId T = 0; T < TokenCount; ++T)
    if (Db.Tokens[T].Space) L.Order.push_back(T);
  Count16(TokenCount, "tokens");
  for (const TokenSpec& T : Db.Tokens) L.ExCount += T.Space ? 1 : 0;

  // Space GUIDs are copied without merging equal ones, so a space's index in Db.Spaces is also its
  // GUID index.
  for (const SpaceSpec& S : Db.Spaces) L.Guids.push_back(S.Guid);
  L.Tokens.resize(TokenCount);
  for (TokenId T = 0; T < TokenCount; ++T) {
    const TokenSpec& Spec = Db.Tokens[T];
    try {
      if (Spec.Datum > 0xF) throw BuildError("datum kind " + std::to_string(Spec.Datum) + " does not fit 4 bits");
      if ((Spec.Storage & ~TOKEN_STORAGE_MASK) != 0) throw BuildError("storage kind outside TOKEN_STORAGE_MASK");
      if (Spec.Datum != DATUM_PTR && !IsFixedDatum(Spec.Datum) && !Spec.RawDescriptor)
        throw BuildError("datum kind " + std::to_string(Spec.Datum) + " is not 0, 1, 2, 4 or 8");
      if (Spec.Datum == DATUM_PTR && Spec.MaxSize == 0 && Spec.Value.empty())
        throw BuildError("pointer token without MaxSize or value");
      if (Spec.Datum == DATUM_PTR && ValueSize(Spec) > 0xFFFF) throw BuildError("pointer value above 65535 bytes");
      if (Spec.Storage != STORAGE_VPD) CheckValue(Spec, Spec.Value, "value");
    } catch (const BuildError& E) {
      throw BuildError(TokenLabel(Db, T) + ": " + E.what(), T);
    }
    // This can lengthen the GUID table, so the loop must finish before the table offsets are
    // computed.
    if (IsHii(Spec.Storage)) L.Tokens[T].HiiSpaceIndex = GuidIndex(L.Guids, Spec.Hii.Guid);
  }
  Count16(L.Guids.size(), "GUIDs");

  std::vector<UINT64> Skus;
  for (const DeltaRecordSpec& R : Db.Records)
    if (!R.Raw) Skus.push_back(R.SkuId);
  L.SkuList = Db.SkuList ? *Db.SkuList : Skus;

  UINT32 PointerCount = 0;
  for (const TokenSpec& T : Db.Tokens) PointerCount += T.Datum == DATUM_PTR ? 1 : 0;

  PCD_DB_HEADER& H = L.Header;
  std::copy(Db.Producer.begin(), Db.Producer.end(), H.Producer);
  UINT64 Off = sizeof(PCD_DB_HEADER) + Db.PreTableBytes.size();
  // Each Advance returns a table's start and moves Off to its end, so the statement order is the
  // table order. With five tokens, three of them in two spaces, one pointer token, names and no
  // SKUs, the offsets run 74, 94, 118, 150, 154, 162, and values start at 202.
  H.TokenInfoOffset = Advance(Off, 4ull * TokenCount);
  H.ExMapOffset = Advance(Off, 8ull * L.ExCount);
  H.SpaceGuidOffset = Advance(Off, 16ull * L.Guids.size());
  H.PtrSizeOffset = Advance(Off, 4ull * PointerCount);
  H.SkuListOffset = Advance(Off, 8 + 8ull * L.SkuList.size());
  H.NamePairOffset = Db.Names ? Advance(Off, 8ull * TokenCount) : 0;
  H.TokenCount = UINT16(TokenCount);
  H.ExMapCount = L.ExCount;
  H.SpaceGuidCount = UINT16(L.Guids.size());

  // Value area: value locations in local order; tokens whose bytes lie in the
  // zero tail are placed after DbLength is known.
  std::vector<TokenId> Tail;
  UINT32 Pointer = 0;
  for (UINT32 N = 0; N < L.Order.size(); ++N) {
    TokenId T = L.Order[N];
    const TokenSpec& Spec = Db.Tokens[T];
    TokenPlacement& P = L.Tokens[T];
    P.LocalToken = N + 1;
    // Pairs are numbered by the pointer tokens met so far in local order, which is how a reader
    // finds them, since a pair does not say whose it is.
    if (Spec.Datum == DATUM_PTR) P.SizePairOffset = H.PtrSizeOffset + 4 * Pointer++;
    P.DataSize = ValueSize(Spec);
    const bool ZeroTail = Spec.InZeroFill;
    if (ZeroTail && Spec.Storage != STORAGE_DATA && Spec.Storage != STORAGE_HII)
      throw BuildError(TokenLabel(Db, T) + ": only DATA values and HII defaults can lie in the zero tail", T);
    // The image records only the tail's length, not its bytes, so a non-zero default could not be
    // stored.
    if (ZeroTail)
      for (UINT8 B : Spec.Value)
        if (B != 0) throw BuildError(TokenLabel(Db, T) + ": a value in the zero tail must be all zeros", T);
    Advance(Off, Spec.PadBefore);
    switch (Spec.Storage) {
      case STORAGE_DATA:
        if (ZeroTail) {
          Tail.push_back(T);
        } else {
          P.ValueOffset = P.DataOffset = Advance(Off, P.DataSize);
        }
        break;
      case STORAGE_STRING:
      case STORAGE_VPD:
        P.ValueOffset = Advance(Off, 4);
        break;
      case STORAGE_HII:
        P.ValueOffset = Advance(Off, sizeof(PCD_HII_DESCRIPTOR));
        if (ZeroTail) {
          Tail.push_back(T);
        } else {
          P.DataOffset = Advance(Off, P.DataSize);
        }
        break;
      case STORAGE_HII_STRING:
        P.ValueOffset = Advance(Off, sizeof(PCD_HII_DESCRIPTOR));
        // One more indirection than HII: this extra word sits between the descriptor and the
        // default, which lies in the string pool.
        P.HiiDefaultWord = Advance(Off, 4);
        break;
      default:
        if (!Spec.RawDescriptor)
          throw BuildError(TokenLabel(Db, T) + ": storage kind not one of DATA, STRING, VPD, HII, HII_STRING", T);
        P.ValueOffset = UINT32(Off);  // a raw descriptor decides what it means
    }
  }

  // String pool: token items in local order, then the names.
  H.StringPoolOffset = UINT32(Off);
  UINT64 Pool = 0;
  for (TokenId T : L.Order) {
    const TokenSpec& Spec = Db.Tokens[T];
    TokenPlacement& P = L.Tokens[T];
    if (IsHii(Spec.Storage)) P.HiiNameOffset = Advance(Pool, Utf16Z(Spec.Hii.Name).size());
    if (Spec.Storage == STORAGE_STRING || Spec.Storage == STORAGE_HII_STRING) {
      P.PoolOffset = Advance(Pool, P.DataSize);
      P.DataOffset = H.StringPoolOffset + P.PoolOffset;
    }
  }
  if (Db.Names) {
    auto AddName = [&](const std::string& Text) {
      // Equal texts share one pool item, so a space name used by several tokens is stored once.
      if (!L.Names.count(Text)) L.Names[Text] = Advance(Pool, Text.size() + 1);
    };
    for (TokenId T : L.Order) {
      const TokenSpec& Spec = Db.Tokens[T];
      AddName(Spec.Space ? Db.Spaces[*Spec.Space].Name : Spec.SpaceName);
      AddName(Spec.Name);
    }
  }
  // Adding the whole pool also covers the DataOffset sums above: if one passed 32 bits, this
  // throws.
  Advance(Off, Pool);
  L.DbLength = UINT32(Off);

  UINT64 TailOff = Off;
  for (TokenId T : Tail) {
    TokenPlacement& P = L.Tokens[T];
    Advance(TailOff, Db.Tokens[T].PadBefore);
    P.DataOffset = Advance(TailOff, P.DataSize);
    if (Db.Tokens[T].Storage == STORAGE_DATA) P.ValueOffset = P.DataOffset;
  }
  // The tail is as long as its values need or as requested, whichever is more: 14 needed and 3
  // requested give 14.
  UINT64 ZeroFill = std::max<UINT64>(TailOff - Off, Db.ZeroFillSize);
  Advance(Off, ZeroFill);
  L.DbSize = UINT32(Off);
  H.DbLength = L.DbLength;
  H.ZeroFillSize = UINT32(ZeroFill);

  for (TokenId T = 0; T < TokenCount; ++T) {
    const TokenSpec& Spec = Db.Tokens[T];
    TokenPlacement& P = L.Tokens[T];
    // Checked last because DATA tokens in the tail get their ValueOffset only above. Offset bits
    // outside the mask would mix with the flag, datum and storage bits ORed in next; a raw
    // descriptor is written as given, so it is exempt.
    if ((P.ValueOffset & ~TOKEN_OFFSET_MASK) != 0 && !Spec.RawDescriptor)
      throw BuildError(TokenLabel(Db, T) + ": value offset " + std::to_string(P.ValueOffset) +
                       " does not fit the descriptor's offset bits", T);
    P.Descriptor = Spec.RawDescriptor
                       ? *Spec.RawDescriptor
                       : P.ValueOffset | (Spec.Boolean ? TOKEN_BOOL_FLAG : 0) | Spec.Datum << TOKEN_DATUM_SHIFT |
                             Spec.Storage;
  }
  return L;
}

}  // namespace pcd_db_builder::detail
