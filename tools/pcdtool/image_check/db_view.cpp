#include "tools/pcdtool/image_check/db_view.h"

#include <algorithm>
#include <cstring>

namespace pcd_image {

PCD_DB_HEADER ReadHeader(std::span<const UINT8> Image) {
  const UINT8* P = Image.data();
  PCD_DB_HEADER H;
  std::memcpy(H.Producer, P, sizeof H.Producer);
  H.DbLength = ReadLe32(P + offsetof(PCD_DB_HEADER, DbLength));
  H.ActiveSku = ReadLe64(P + offsetof(PCD_DB_HEADER, ActiveSku));
  H.FullImageLength = ReadLe32(P + offsetof(PCD_DB_HEADER, FullImageLength));
  H.ZeroFillSize = ReadLe32(P + offsetof(PCD_DB_HEADER, ZeroFillSize));
  H.TokenInfoOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, TokenInfoOffset));
  H.ExMapOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, ExMapOffset));
  H.SpaceGuidOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, SpaceGuidOffset));
  H.StringPoolOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, StringPoolOffset));
  H.PtrSizeOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, PtrSizeOffset));
  H.SkuListOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, SkuListOffset));
  H.NamePairOffset = ReadLe32(P + offsetof(PCD_DB_HEADER, NamePairOffset));
  H.TokenCount = ReadLe16(P + offsetof(PCD_DB_HEADER, TokenCount));
  H.ExMapCount = ReadLe16(P + offsetof(PCD_DB_HEADER, ExMapCount));
  H.SpaceGuidCount = ReadLe16(P + offsetof(PCD_DB_HEADER, SpaceGuidCount));
  return H;
}

DbView DbView::Of(std::span<const UINT8> Image) {
  const PCD_DB_HEADER H = ReadHeader(Image);
  DbView V;
  V.Image = Image;
  V.Copied = UINT32(std::min<UINT64>(H.DbLength, Image.size()));
  V.DbSize = UINT64(V.Copied) + H.ZeroFillSize;
  return V;
}

}  // namespace pcd_image
