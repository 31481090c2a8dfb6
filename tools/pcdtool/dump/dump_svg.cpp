// The database image's layout as a picture: the header, each table, the
// token values between them, the string pool and the SKU delta records
// behind the database, to scale.
#include <algorithm>

#include "host_pi/layout_svg.h"
#include "tools/pcdtool/dump/dump.h"

namespace pcdtool {

std::string DumpSvg(const pcd_image::DecodedImage& D, const std::string& Title) {
  const PCD_DB_HEADER& H = D.Header;
  UINT64 Pointers = 0;
  for (const pcd_image::DecodedToken& T : D.Tokens) Pointers += T.Datum == DATUM_PTR;
  struct Table {
    UINT64 Offset, Size;
    const char* Name;
  };
  std::vector<Table> Tables = {
      {0, sizeof(PCD_DB_HEADER), "header (PCD_DB_HEADER)"},
      {H.TokenInfoOffset, 4ull * H.TokenCount, "token descriptors"},
      {H.ExMapOffset, sizeof(PCD_EX_MAP_ENTRY) * UINT64(H.ExMapCount), "ex-token map"},
      {H.SpaceGuidOffset, 16ull * H.SpaceGuidCount, "token-space GUIDs"},
      {H.PtrSizeOffset, sizeof(PCD_SIZE_PAIR) * Pointers, "size pairs"},
      {H.SkuListOffset, 8 + 8ull * D.Skus.size(), "SKU list"},
  };
  if (H.NamePairOffset) Tables.push_back({H.NamePairOffset, sizeof(PCD_NAME_PAIR) * UINT64(H.TokenCount), "name pairs"});
  std::erase_if(Tables, [](const Table& T) { return T.Size == 0; });
  std::sort(Tables.begin(), Tables.end(), [](const Table& A, const Table& B) { return A.Offset < B.Offset; });
  std::vector<emu::SvgRegion> Regions;
  UINT64 At = 0;
  auto Values = [&](UINT64 To) {  // what lies between the tables: values and the pool
    if (At < H.StringPoolOffset && H.StringPoolOffset < To) {
      Regions.push_back({At, H.StringPoolOffset - At, "token values", 1});
      At = H.StringPoolOffset;
    }
    if (At < To) Regions.push_back({At, To - At, At >= H.StringPoolOffset ? "string pool" : "token values", 1});
    At = std::max(At, To);
  };
  for (const Table& T : Tables) {
    Values(T.Offset);
    Regions.push_back({T.Offset, T.Size, T.Name, T.Offset == 0 ? 4 : 2});
    At = std::max(At, T.Offset + T.Size);
  }
  Values(H.DbLength);
  const bool Hob = D.Form == pcd_image::ImageForm::DatabaseHob;
  UINT64 Total = H.DbLength;
  if (Hob && H.ZeroFillSize) {
    Regions.push_back({H.DbLength, H.ZeroFillSize, "zero tail", 1});
    Total += H.ZeroFillSize;
  } else if (!Hob && H.FullImageLength > H.DbLength) {
    Regions.push_back({H.DbLength, H.FullImageLength - H.DbLength, "SKU delta records", 3});
    Total = H.FullImageLength;
  }
  std::string Note = Hob ? ": database HOB" : ": database image";
  if (!Hob && H.ZeroFillSize) Note += " (the HOB adds a " + std::to_string(H.ZeroFillSize) + "-byte zero tail)";
  return emu::LayoutSvg(Title + Note, Total, 0, std::move(Regions));
}

}  // namespace pcdtool
