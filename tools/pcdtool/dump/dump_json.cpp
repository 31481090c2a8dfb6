#include <nlohmann/json.hpp>


#include "tools/pcdtool/dump/dump.h"

namespace pcdtool {
namespace {

using Json = nlohmann::ordered_json;
using pcd_image::DecodedToken;

// A 64-bit field as a "0x..." text: JSON readers hold numbers as doubles,
// which keep 53 bits, so a number would lose digits above 2^53.
Json Hex64(UINT64 V) { return Json(pcd_image::Hex(V)); }

// Values of up to 32 bits as numbers (bool as true/false), uint64 values as
// hex texts, pointer values as byte lists.
Json Value(const DecodedToken& T, const pcd_image::Bytes& V) {
  if (T.Datum == DATUM_PTR) return Json(V);
  const UINT64 N = pcd_image::FixedValue(V);
  if (T.Boolean && N <= 1) return Json(N == 1);
  if (T.Datum == DATUM_64) return Hex64(N);
  return Json(N);
}

// Name bytes as text: each byte stands for the code point of its value, so a
// byte outside ASCII comes out as \u00XX (the dump escapes everything outside
// ASCII) and no byte sequence can make the JSON library throw.
std::string ByteText(const std::string& Bytes) {
  std::string S;
  for (const char Ch : Bytes) {
    const UINT8 B = UINT8(Ch);
    if (B < 0x80) {
      S += Ch;
    } else {
      S += char(0xC0 | B >> 6);
      S += char(0x80 | (B & 0x3F));
    }
  }
  return S;
}

void AppendUtf8(std::string& S, char32_t C) {
  if (C < 0x80) {
    S += char(C);
  } else if (C < 0x800) {
    S += char(0xC0 | C >> 6);
    S += char(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    S += char(0xE0 | C >> 12);
    S += char(0x80 | (C >> 6 & 0x3F));
    S += char(0x80 | (C & 0x3F));
  } else {
    S += char(0xF0 | C >> 18);
    S += char(0x80 | (C >> 12 & 0x3F));
    S += char(0x80 | (C >> 6 & 0x3F));
    S += char(0x80 | (C & 0x3F));
  }
}

// A UTF-16 variable name as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16Text(const std::u16string& Name) {
  std::string S;
  for (size_t I = 0; I < Name.size(); ++I) {
    const char32_t U = Name[I];
    if (U >= 0xD800 && U < 0xDC00 && I + 1 < Name.size() && Name[I + 1] >= 0xDC00 && Name[I + 1] < 0xE000) {
      AppendUtf8(S, 0x10000 + ((U - 0xD800) << 10) + (Name[I + 1] - 0xDC00));
      ++I;
    } else if (U >= 0xD800 && U < 0xE000) {
      AppendUtf8(S, 0xFFFD);
    } else {
      AppendUtf8(S, U);
    }
  }
  return S;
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
    J["name"] = ByteText(T.Name);
    J["space"] = ByteText(T.SpaceName);
    J["spaceGuid"] = T.SpaceIndex ? Json(pcd_image::GuidText(D.Guids.at(*T.SpaceIndex))) : Json(nullptr);
    J["spaceToken"] = T.SpaceToken ? Json(*T.SpaceToken) : Json(nullptr);
    J["type"] = pcd_image::TypeName(T);
    J["storage"] = pcd_image::StorageName(T.Storage);
    J["size"] = T.Size;
    J["maxSize"] = T.Datum == DATUM_PTR ? Json(T.MaxSize) : Json(nullptr);
    J["value"] = T.Storage == STORAGE_VPD ? Json(nullptr) : Value(T, T.Value);
    J["vpdOffset"] = T.Storage == STORAGE_VPD ? Json(T.VpdOffset) : Json(nullptr);
    if (T.Storage == STORAGE_HII || T.Storage == STORAGE_HII_STRING) {
      J["hii"] = {{"variable", Utf16Text(T.HiiName)},
                  {"guid", pcd_image::GuidText(D.Guids.at(T.HiiSpaceIndex))},
                  {"offset", T.VarOffset}};
    } else {
      J["hii"] = nullptr;
    }
    Out["tokens"].push_back(J);
  }
  // A database HOB: the SKU the boot selected (0: none); its SKUs carry no records.
  if (D.Form == pcd_image::ImageForm::DatabaseHob) Out["activeSku"] = Hex64(D.Header.ActiveSku);
  Out["skus"] = Json::array();
  for (const pcd_image::DecodedSku& K : D.Skus) {
    Json J;
    J["id"] = Hex64(K.Id);
    J["hasRecord"] = K.HasRecord;
    J["changes"] = Json::array();
    for (const pcd_image::SkuChange& C : K.Changes) {
      const DecodedToken& T = D.Tokens.at(C.Token - 1);
      J["changes"].push_back({{"number", C.Token},
                              {"name", ByteText(T.SpaceName.empty() ? T.Name : T.SpaceName + "." + T.Name)},
                              {"before", Value(T, C.Before)},
                              {"after", Value(T, C.After)}});
    }
    J["otherBytes"] = K.OtherBytes;
    Out["skus"].push_back(J);
  }
  return Out.dump(2, ' ', /*ensure_ascii=*/true) + "\n";
}

}  // namespace pcdtool
