#include "pcd_db_builder/vpd_image.h"

#include <algorithm>

#include "pcd_db_builder/layout.h"

namespace pcd_db_builder {

using detail::ValueSize;

Bytes BuildVpdImage(const PcdDbDescription& Db) {
  // The VPD tokens in offset order (description order among equal offsets).
  std::vector<TokenId> Vpd;
  UINT64 End = 0;
  for (TokenId T = 0; T < Db.Tokens.size(); ++T) {
    const TokenSpec& S = Db.Tokens[T];
    if (S.Storage != STORAGE_VPD) continue;
    if (S.Value.size() > ValueSize(S))
      throw BuildError("VPD value of " + std::to_string(S.Value.size()) + " bytes does not fit its " +
                           std::to_string(ValueSize(S)),
                       T);
    End = std::max<UINT64>(End, UINT64(S.VpdOffset) + ValueSize(S));
    Vpd.push_back(T);
  }
  std::stable_sort(Vpd.begin(), Vpd.end(),
                   [&](TokenId A, TokenId B) { return Db.Tokens[A].VpdOffset < Db.Tokens[B].VpdOffset; });
  const UINT64 Size = Db.VpdSize ? *Db.VpdSize : End;
  Bytes Out(size_t(Size), 0xFF);
  UINT64 Reach = 0;      // where the bytes of the tokens before end
  TokenId Reacher = 0;   // the token whose bytes end there
  for (const TokenId T : Vpd) {
    const TokenSpec& S = Db.Tokens[T];
    const UINT64 Offset = S.VpdOffset, Room = ValueSize(S);
    if (Room && Offset < Reach)
      throw BuildError("VPD bytes at offset " + std::to_string(Offset) + " overlap those of token '" +
                           Db.Tokens[Reacher].Name + "'" + " (up to offset " + std::to_string(Reach) + ")",
                       T);
    if (Offset + Room > Size)
      throw BuildError("VPD bytes end at offset " + std::to_string(Offset + Room) +
                           ", beyond the VPD area's " + std::to_string(Size) + " bytes (vpd-size)",
                       T);
    std::fill_n(Out.begin() + Offset, Room, 0);
    std::copy(S.Value.begin(), S.Value.end(), Out.begin() + Offset);
    if (Offset + Room > Reach) Reach = Offset + Room, Reacher = T;
  }
  return Out;
}

}  // namespace pcd_db_builder
