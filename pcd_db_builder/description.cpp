#include "pcd_db_builder/description.h"

#include "pcd_db_builder/build_error.h"

namespace pcd_db_builder {

SpaceId PcdDbDescription::Space(std::string Name, const EFI_GUID& Guid) {
  Spaces.push_back({std::move(Name), Guid});
  return Spaces.size() - 1;
}

TokenId PcdDbDescription::Token(TokenSpec Spec) {
  Tokens.push_back(std::move(Spec));
  return Tokens.size() - 1;
}

void PcdDbDescription::SpaceToken(TokenId Token, SpaceId Space, UINT32 Number) {
  if (Token >= Tokens.size()) throw BuildError("SpaceToken: no token " + std::to_string(Token));
  if (Space >= Spaces.size()) throw BuildError("SpaceToken: no space " + std::to_string(Space));
  // A token has one space, so a second call for it replaces the first.
  Tokens[Token].Space = Space;
  Tokens[Token].SpaceToken = Number;
}

TokenId PcdDbDescription::VpdBase(UINT64 Address) {
  // Spaces.size() stands for not found; if several spaces share the GUID, the last is used.
  SpaceId S = Spaces.size();
  for (SpaceId I = 0; I < Spaces.size(); ++I)
    if (GuidEqual(Spaces[I].Guid, VPD_BASE_SPACE_GUID)) S = I;
  if (S == Spaces.size()) S = Space("VpdBaseSpace", VPD_BASE_SPACE_GUID);
  TokenId T = Token({.Name = "VpdBase", .Datum = DATUM_64, .Value = Le64(Address)});
  SpaceToken(T, S, VPD_BASE_TOKEN);
  return T;
}

void PcdDbDescription::Sku(UINT64 SkuId, std::vector<SkuValue> Values) {
  Records.push_back({SkuId, std::move(Values), std::nullopt});
}

void PcdDbDescription::RawRecord(RawDeltaRecord Record) {
  // The id is copied out before Record is moved from.
  UINT64 Id = Record.SkuId;
  Records.push_back({Id, {}, std::move(Record)});
}

bool PcdDbDescription::IsVpdBase(const TokenSpec& T) const {
  return T.Space && *T.Space < Spaces.size() && GuidEqual(Spaces[*T.Space].Guid, VPD_BASE_SPACE_GUID) &&
         T.SpaceToken == VPD_BASE_TOKEN;
}

}  // namespace pcd_db_builder
