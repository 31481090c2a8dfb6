#include <cstdio>

#include "tools/pcdtool/dump/dump.h"

namespace pcdtool {
namespace {

using pcd_image::DecodedImage;
using pcd_image::DecodedToken;
using pcd_image::Hex;

std::string Label(const DecodedToken& T) {
  if (T.Name.empty() && T.SpaceName.empty()) return "(no names)";
  return T.SpaceName.empty() ? T.Name : T.SpaceName + "." + T.Name;
}

// Fixed values as numbers; pointer values as bytes, with the text when they
// hold NUL-terminated printable ASCII.
std::string ValueText(const DecodedToken& T, const pcd_image::Bytes& V) {
  if (T.Datum != DATUM_PTR) {
    const UINT64 N = pcd_image::FixedValue(V);
    // A bool that holds neither 0 nor 1 is shown as a hex number, so the odd value stays visible.
    if (T.Boolean) return N == 0 ? "false" : N == 1 ? "true" : Hex(N);
    return Hex(N) + " (" + std::to_string(N) + ")";
  }
  std::string Bytes = "[";
  for (size_t I = 0; I < V.size(); ++I) {
    char B[4];
    std::snprintf(B, sizeof B, "%02x", V[I]);
    Bytes += (I ? " " : "") + std::string(B);
  }
  Bytes += "]";
  // The last byte must be NUL and those before it printable: 41 62 00 prints as "Ab" [41 62 00],
  // and a lone NUL as "" [00]. A NUL further forward leaves only the byte list.
  bool Text = !V.empty() && V.back() == 0;
  for (size_t I = 0; Text && I + 1 < V.size(); ++I) Text = V[I] >= 0x20 && V[I] < 0x7F;
  return Text ? "\"" + std::string(V.begin(), V.end() - 1) + "\" " + Bytes : Bytes;
}

// A UTF-16 variable name: printable ASCII as it is, every other unit as \uXXXX.
std::string VariableText(const std::u16string& Name) {
  std::string S;
  for (const char16_t U : Name) {
    // Backslash and quote are escaped too, so a name can neither imitate an escape nor end the
    // quoted text early. A surrogate pair comes out as two escapes.
    if (U >= 0x20 && U < 0x7F && U != '\\' && U != '"') {
      S += char(U);
    } else {
      char B[8];
      std::snprintf(B, sizeof B, "\\u%04x", unsigned(U));
      S += B;
    }
  }
  return S;
}

}  // namespace

std::string DumpText(const DecodedImage& D) {
  const PCD_DB_HEADER& H = D.Header;
  const bool Hob = D.Form == pcd_image::ImageForm::DatabaseHob;
  std::string S = std::string(Hob ? "database HOB" : "database") + ": DbLength " + Hex(H.DbLength) +
                  ", ZeroFillSize " + Hex(H.ZeroFillSize) +
                  (Hob ? ", ActiveSku " + Hex(H.ActiveSku) : ", FullImageLength " + Hex(H.FullImageLength)) + ", " +
                  std::to_string(H.TokenCount) + " tokens (" +
                  std::to_string(H.ExMapCount) + " in token spaces), " + std::to_string(H.SpaceGuidCount) +
                  " GUIDs, names " + (H.NamePairOffset ? "yes" : "no") + "\n";
  for (size_t I = 0; I < D.Guids.size(); ++I)
    S += "guid " + std::to_string(I) + ": " + pcd_image::GuidText(D.Guids[I]) + "\n";
  for (const DecodedToken& T : D.Tokens) {
    S += "token " + std::to_string(T.Number) + " " + Label(T);
    if (T.SpaceToken) S += " [space " + std::to_string(*T.SpaceIndex) + " token " + Hex(*T.SpaceToken) + "]";
    S += ": " + std::string(pcd_image::TypeName(T)) + " " + pcd_image::StorageName(T.Storage) + ", size " +
         std::to_string(T.Size);
    if (T.Datum == DATUM_PTR) S += " (max " + std::to_string(T.MaxSize) + ")";
    if (T.Storage == STORAGE_VPD) {
      S += ", vpd offset " + Hex(T.VpdOffset);
    } else {
      const bool Hii = T.Storage == STORAGE_HII || T.Storage == STORAGE_HII_STRING;
      S += std::string(Hii ? ", default " : ", value ") + ValueText(T, T.Value);
      if (Hii) {
        S += ", variable \"" + VariableText(T.HiiName) + "\" guid " + std::to_string(T.HiiSpaceIndex) + " offset " +
             std::to_string(T.VarOffset);
      }
    }
    S += "\n";
  }
  if (Hob) {
    // The delta records stay in flash: the HOB knows the ids and the one selected.
    std::string Ids;
    for (const pcd_image::DecodedSku& K : D.Skus) Ids += (Ids.empty() ? "" : ", ") + std::to_string(K.Id);
    S += "skus: " + (Ids.empty() ? std::string("none") : Ids) + "; selected: " +
         (H.ActiveSku ? std::to_string(H.ActiveSku) : std::string("none")) + "\n";
    return S;
  }
  for (const pcd_image::DecodedSku& K : D.Skus) {
    S += "sku " + std::to_string(K.Id) + ":";
    if (!K.HasRecord) S += " no delta record";
    if (K.HasRecord && K.Changes.empty() && K.OtherBytes.empty()) S += " no changes";
    S += "\n";
    for (const pcd_image::SkuChange& C : K.Changes) {
      const DecodedToken& T = D.Tokens.at(C.Token - 1);
      S += "  token " + std::to_string(C.Token) + " " + Label(T) + ": " + ValueText(T, C.Before) + " -> " +
           ValueText(T, C.After) + "\n";
    }
    for (UINT32 B : K.OtherBytes) S += "  byte " + Hex(B) + " (no token value)\n";
  }
  return S;
}

}  // namespace pcdtool
