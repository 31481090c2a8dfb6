/*
 * Gives the checks and the decoder their bounded view of an image, a header copied field by field
 * through the format's reader, and the application of SKU deltas to a database held in a vector.
 * DbView::Of reads the header first, because DbLength and ZeroFillSize set the limits of the view.
 */
#include "tools/pcdtool/image_check/db_view.h"

#include <algorithm>
#include <cstring>

namespace pcd_image {

PCD_DB_HEADER ReadHeader(std::span<const UINT8> Image) {
  const PCD_DB_VIEW V = ViewOf(Image);
  PCD_DB_HEADER H;
  // Nothing here tests the length, so the caller must pass at least sizeof(PCD_DB_HEADER) bytes.
  std::memcpy(H.Producer, V.Base, sizeof H.Producer);
  H.DbLength = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, DbLength));
  H.ActiveSku = PcdDbHeader64(V, offsetof(PCD_DB_HEADER, ActiveSku));
  H.FullImageLength = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, FullImageLength));
  H.ZeroFillSize = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, ZeroFillSize));
  H.TokenInfoOffset = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, TokenInfoOffset));
  H.ExMapOffset = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, ExMapOffset));
  H.SpaceGuidOffset = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, SpaceGuidOffset));
  H.StringPoolOffset = PcdDbStringPool(V);
  H.PtrSizeOffset = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, PtrSizeOffset));
  H.SkuListOffset = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, SkuListOffset));
  H.NamePairOffset = PcdDbHeader32(V, offsetof(PCD_DB_HEADER, NamePairOffset));
  H.TokenCount = UINT16(PcdDbTokenCount(V));
  H.ExMapCount = UINT16(PcdDbExMapCount(V));
  H.SpaceGuidCount = UINT16(PcdDbHeader16(V, offsetof(PCD_DB_HEADER, SpaceGuidCount)));
  return H;
}

PCD_DB_VIEW ViewOf(std::span<const UINT8> Bytes) {
  return {Bytes.data(), UINT32(std::min<UINT64>(Bytes.size(), 0xFFFFFFFFu))};
}

std::vector<UINT8> WithHeaderOf(std::span<const UINT8> Image, std::vector<UINT8> Bytes) {
  std::copy_n(Image.begin(), std::min({Image.size(), Bytes.size(), sizeof(PCD_DB_HEADER)}), Bytes.begin());
  return Bytes;
}

bool ApplySkuRecord(std::vector<UINT8>& Db, const UINT8* Record, UINT32 Length) {
  // The whole record is tested before the first store, which is what leaves Db untouched on a
  // refusal.
  if (!PcdSkuRecordInside(Record, Length, UINT32(std::min<UINT64>(Db.size(), 0xFFFFFFFFu)))) return false;
  PcdSkuStoreRecord(Db.data(), Record, Length);
  return true;
}

EFI_GUID GuidAt(const UINT8* P) {
  EFI_GUID G{ReadLe32(P), ReadLe16(P + 4), ReadLe16(P + 6), {}};
  std::memcpy(G.Data4, P + 8, sizeof G.Data4);
  return G;
}

DbView DbView::Of(std::span<const UINT8> Image, bool WithTail) {
  const PCD_DB_HEADER H = ReadHeader(Image);
  DbView V;
  V.Image = Image;
  V.Copied = UINT32(std::min<UINT64>(H.DbLength, Image.size()));
  V.DbSize = UINT64(V.Copied) + H.ZeroFillSize;
  // With DbLength 0x100, ZeroFillSize 0x20 and 0x180 image bytes, DbSize is 0x120. Readable is
  // then 0x100, since the bytes behind the copy are not the tail, but 0x120 with WithTail.
  V.Readable = WithTail ? std::min<UINT64>(V.DbSize, Image.size()) : V.Copied;
  V.Layout = ViewOf(Image.first(V.Copied));
  return V;
}

}  // namespace pcd_image
