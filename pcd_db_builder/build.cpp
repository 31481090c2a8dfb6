// Build: layout, default database, SKU delta records, overrides, patches.
#include "pcd_db_builder/layout.h"
#include "pei_support/unaligned.h"

namespace pcd_db_builder {
namespace detail {

namespace {

UINT64 AlignUp8(UINT64 X) { return (X + 7) & ~UINT64(7); }

// An override counts when it is present, so an explicit 0 replaces the computed field too. Only
// the header changes; the tables stay where the layout put them.
PCD_DB_HEADER ApplyOverrides(PCD_DB_HEADER H, const HeaderOverrides& O) {
  auto Set = [](auto& Field, const auto& Override) {
    if (Override) Field = *Override;
  };
  Set(H.DbLength, O.DbLength);
  Set(H.ActiveSku, O.ActiveSku);
  Set(H.FullImageLength, O.FullImageLength);
  Set(H.ZeroFillSize, O.ZeroFillSize);
  Set(H.TokenInfoOffset, O.TokenInfoOffset);
  Set(H.ExMapOffset, O.ExMapOffset);
  Set(H.SpaceGuidOffset, O.SpaceGuidOffset);
  Set(H.StringPoolOffset, O.StringPoolOffset);
  Set(H.PtrSizeOffset, O.PtrSizeOffset);
  Set(H.SkuListOffset, O.SkuListOffset);
  Set(H.NamePairOffset, O.NamePairOffset);
  Set(H.TokenCount, O.TokenCount);
  Set(H.ExMapCount, O.ExMapCount);
  Set(H.SpaceGuidCount, O.SpaceGuidCount);
  return H;
}

// One entry per byte in which the SKU's database differs from the default.
std::vector<PCD_SKU_DELTA_ENTRY> DiffEntries(const Bytes& Default, const Bytes& Sku, UINT64 SkuId) {
  std::vector<PCD_SKU_DELTA_ENTRY> Entries;
  // Sku must be at least as long as Default; both come from WriteDatabase with the same layout.
  // The offset limit applies only to bytes that differ, so a larger database is fine while its
  // high part is the same for the SKU.
  for (UINT32 I = 0; I < Default.size(); ++I) {
    if (Default[I] == Sku[I]) continue;
    if (I > SKU_DELTA_OFFSET_MASK)
      throw BuildError("SKU " + std::to_string(SkuId) + ": byte offset " + std::to_string(I) +
                       " does not fit a delta entry");
    Entries.push_back(I | UINT32(Sku[I]) << SKU_DELTA_VALUE_SHIFT);
  }
  return Entries;
}

std::vector<PCD_SKU_DELTA_ENTRY> SkuEntries(const PcdDbDescription& Db, const Layout& L, const Bytes& DefaultDb,
                                            const DeltaRecordSpec& R) {
  // Values points into Db and R and starts out with the defaults, so a token the SKU does not
  // mention produces no difference. If a token is listed twice, the later value wins.
  std::vector<const Bytes*> Values;
  for (const TokenSpec& T : Db.Tokens) Values.push_back(&T.Value);
  for (const SkuValue& V : R.Values) {
    const std::string Where = "SKU " + std::to_string(R.SkuId) + ", " + TokenLabel(Db, V.Token);
    if (V.Token >= Db.Tokens.size()) throw BuildError(Where + ": no such token");
    const TokenSpec& T = Db.Tokens[V.Token];
    if (T.Storage == STORAGE_VPD) throw BuildError(Where + ": a VPD token has no value in the database", V.Token);
    try {
      CheckValue(T, V.Value, "SKU value");
    } catch (const BuildError& E) {
      // Rethrown to put the SKU and token in front of the text and to attach the token's id for
      // the caller.
      throw BuildError(Where + ": " + E.what(), V.Token);
    }
    Values[V.Token] = &V.Value;
  }
  // The whole database is written again with the SKU's values and compared byte by byte, so
  // whatever WriteDatabase derives from a value lands in the record as well.
  return DiffEntries(DefaultDb, WriteDatabase(Db, L, Values), R.SkuId);
}

}  // namespace

// Image must already hold the stored database, since records are placed from its current end. The
// result is the end of the last record without trailing padding, or the unchanged size when there
// are no records.
UINT32 AppendDeltaRecords(const PcdDbDescription& Db, const Layout& L, const Bytes& DefaultDb, Bytes& Image,
                          std::vector<UINT32>& RecordOffsets) {
  UINT64 End = Image.size();
  for (const DeltaRecordSpec& R : Db.Records) {
    std::vector<PCD_SKU_DELTA_ENTRY> Entries;
    UINT64 BaseSku = 0;
    std::optional<UINT32> Length;
    if (R.Raw) {
      Entries = R.Raw->Entries;
      BaseSku = R.Raw->BaseSku;
      Length = R.Raw->RecordLength;
    } else {
      Entries = SkuEntries(Db, L, DefaultDb, R);
    }
    // For example, an image of 101 bytes puts the first record at 104; with a 20-byte header and
    // two entries it ends at 132, and the next starts at 136.
    const UINT64 At = AlignUp8(End);
    End = At + SKU_DELTA_RECORD_HEADER_SIZE + 4ull * Entries.size();
    // End is kept in 64 bits and tested before the resize, so the casts to UINT32 below lose
    // nothing.
    if (End > 0xFFFFFFFFull) throw BuildError("SKU delta area beyond 4 GiB");
    Image.resize(End, 0);
    // Taken after the resize, which may move the buffer. The resize also zeroes the alignment gap.
    UINT8* P = &Image[At];
    WriteLe64(P + offsetof(PCD_SKU_DELTA_RECORD, SkuId), R.SkuId);
    WriteLe64(P + offsetof(PCD_SKU_DELTA_RECORD, BaseSku), BaseSku);
    // A raw RecordLength changes only this field; the space reserved still follows the number of
    // entries.
    WriteLe32(P + offsetof(PCD_SKU_DELTA_RECORD, RecordLength),
              Length ? *Length : UINT32(SKU_DELTA_RECORD_HEADER_SIZE + 4 * Entries.size()));
    for (size_t I = 0; I < Entries.size(); ++I) WriteLe32(P + SKU_DELTA_RECORD_HEADER_SIZE + 4 * I, Entries[I]);
    RecordOffsets.push_back(UINT32(At));
  }
  return UINT32(End);
}

}  // namespace detail

// Rebuilds the database from the stored bytes plus its zero tail. DbLength and ZeroFillSize are
// the computed values even when the header overrides them, but overrides and patches inside those
// bytes do show.
Bytes BuildResult::Database() const {
  Bytes Db(Image.begin(), Image.begin() + DbLength);
  Db.resize(size_t(DbLength) + ZeroFillSize, 0);
  return Db;
}

BuildResult Build(const PcdDbDescription& Db) {
  detail::Layout L = detail::ComputeLayout(Db);
  std::vector<const Bytes*> Values;
  for (const TokenSpec& T : Db.Tokens) Values.push_back(&T.Value);
  const Bytes DefaultDb = detail::WriteDatabase(Db, L, Values);

  BuildResult R;
  R.DbLength = L.DbLength;
  R.ZeroFillSize = L.Header.ZeroFillSize;
  R.Tokens = L.Tokens;
  R.ByLocalToken = L.Order;
  // Only the first DbLength bytes are stored, while the delta records are compared against all of
  // DefaultDb.
  R.Image.assign(DefaultDb.begin(), DefaultDb.begin() + L.DbLength);
  R.FullImageLength = detail::AppendDeltaRecords(Db, L, DefaultDb, R.Image, R.RecordOffsets);

  PCD_DB_HEADER H = L.Header;
  // The full length is known only once the records are appended, so the header is written over the
  // image's start afterwards. Overrides are applied last and win over it.
  H.FullImageLength = R.FullImageLength;
  R.Header = detail::ApplyOverrides(H, Db.Header);
  detail::WriteHeader(R.Image.data(), R.Header);

  // Patches run in order over the finished header and records, so a later one overwrites an
  // earlier one. They cannot extend the image.
  for (const Patch& P : Db.Patches) {
    if (P.Offset > R.Image.size() || P.Data.size() > R.Image.size() - P.Offset)
      throw BuildError("patch at " + std::to_string(P.Offset) + " of " + std::to_string(P.Data.size()) +
                       " bytes lies outside the " + std::to_string(R.Image.size()) + "-byte image");
    std::copy(P.Data.begin(), P.Data.end(), R.Image.begin() + P.Offset);
  }
  return R;
}

}  // namespace pcd_db_builder
