#include <nlohmann/json.hpp>

#include "tools/pcdtool/dump/dump.h"

namespace pcdtool {
namespace {

using Json = nlohmann::ordered_json;
using pcd_image::DecodedToken;

// Fixed values as numbers (bool as true/false), pointer values as byte lists.
Json Value(const DecodedToken& T, const pcd_image::Bytes& V) {
  if (T.Datum == DATUM_PTR) return Json(V);
  UINT64 N = 0;
  for (size_t I = 0; I < V.size(); ++I) N |= UINT64(V[I]) << (8 * I);
  if (T.Boolean && N <= 1) return Json(N == 1);
  return Json(N);
}

}  // namespace

std::string DumpJson(const pcd_image::DecodedImage& D) {
  Json Out;
  const PCD_DB_HEADER& H = D.Header;
  Out["dbLength"] = H.DbLength;
  Out["zeroFillSize"] = H.ZeroFillSize;
  Out["fullImageLength"] = H.FullImageLength;
  Out["names"] = H.NamePairOffset != 0;
  Out["guids"] = Json::array();
  for (const EFI_GUID& G : D.Guids) Out["guids"].push_back(pcd_image::GuidText(G));
  Out["tokens"] = Json::array();
  for (const DecodedToken& T : D.Tokens) {
    Json J;
    J["number"] = T.Number;
    J["name"] = T.Name;
    J["space"] = T.SpaceName;
    J["spaceGuid"] = T.SpaceIndex ? Json(pcd_image::GuidText(D.Guids.at(*T.SpaceIndex))) : Json(nullptr);
    J["spaceToken"] = T.SpaceToken ? Json(*T.SpaceToken) : Json(nullptr);
    J["type"] = pcd_image::TypeName(T);
    J["storage"] = pcd_image::StorageName(T.Storage);
    J["size"] = T.Size;
    J["maxSize"] = T.Datum == DATUM_PTR ? Json(T.MaxSize) : Json(nullptr);
    J["value"] = T.Storage == STORAGE_VPD ? Json(nullptr) : Value(T, T.Value);
    J["vpdOffset"] = T.Storage == STORAGE_VPD ? Json(T.VpdOffset) : Json(nullptr);
    if (T.Storage == STORAGE_HII || T.Storage == STORAGE_HII_STRING) {
      J["hii"] = {{"variable", std::string(T.HiiName.begin(), T.HiiName.end())},
                  {"guid", pcd_image::GuidText(D.Guids.at(T.HiiSpaceIndex))},
                  {"offset", T.VarOffset}};
    } else {
      J["hii"] = nullptr;
    }
    Out["tokens"].push_back(J);
  }
  Out["skus"] = Json::array();
  for (const pcd_image::DecodedSku& K : D.Skus) {
    Json J;
    J["id"] = K.Id;
    J["hasRecord"] = K.HasRecord;
    J["changes"] = Json::array();
    for (const pcd_image::SkuChange& C : K.Changes) {
      const DecodedToken& T = D.Tokens.at(C.Token - 1);
      J["changes"].push_back({{"number", C.Token},
                              {"name", T.SpaceName.empty() ? T.Name : T.SpaceName + "." + T.Name},
                              {"before", Value(T, C.Before)},
                              {"after", Value(T, C.After)}});
    }
    J["otherBytes"] = K.OtherBytes;
    Out["skus"].push_back(J);
  }
  return Out.dump(2) + "\n";
}

}  // namespace pcdtool
