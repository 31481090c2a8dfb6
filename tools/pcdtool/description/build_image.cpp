#include "tools/pcdtool/description/build_image.h"

#include <algorithm>

#include "pcd_db_builder/vpd_image.h"
#include "tools/pcdtool/image_check/pcd_image_decode.h"

namespace pcdtool {
namespace {

using pcd_db_builder::BuildResult;
using pcd_db_builder::TokenId;

std::string At(const std::string& File, const SourceMark& M) {
  return File + ":" + std::to_string(M.Line ? M.Line : 1) + ":" + std::to_string(M.Column ? M.Column : 1) + ": ";
}

std::string AtToken(const std::string& File, const PlatformDescription& D, TokenId T) {
  return At(File, D.TokenMarks.at(T)) + "token '" + D.TokenLabels.at(T) + "': ";
}

// The database HOB holds DbLength + ZeroFillSize bytes. Too large a database
// is blamed on what can bring it under the limit alone: the zero-fill-size
// option, else the largest value; failing both, on the token whose bytes
// cross the limit.
void CheckDatabaseSize(const PlatformDescription& D, const BuildResult& R, const std::string& File) {
  const UINT64 Total = UINT64(R.DbLength) + R.ZeroFillSize;
  if (Total <= pcd_image::kMaxDatabaseSize) return;
  const UINT64 Excess = Total - pcd_image::kMaxDatabaseSize;
  const std::string Size = "the database takes " + std::to_string(Total) + " bytes (DbLength " +
                           std::to_string(R.DbLength) + " + ZeroFillSize " + std::to_string(R.ZeroFillSize) +
                           "), " + std::to_string(Excess) + " more than the " +
                           std::to_string(pcd_image::kMaxDatabaseSize) + " a database HOB holds (" +
                           std::to_string(pcd_image::kMaxHobLength) +
                           " bytes with its 24-byte header: HOB lengths are 16 bits, rounded up to 8)";
  // Bytes of zero tail that the option adds beyond what zero-fill values need.
  UINT64 TailNeeded = 0;
  for (TokenId T = 0; T < D.Db.Tokens.size(); ++T)
    if (D.Db.Tokens[T].InZeroFill)
      TailNeeded = std::max<UINT64>(TailNeeded, UINT64(R.Tokens[T].DataOffset) + R.Tokens[T].DataSize - R.DbLength);
  if (D.ZeroFillSizeMark.Line && R.ZeroFillSize > TailNeeded && R.ZeroFillSize - TailNeeded >= Excess)
    throw DescriptionError(At(File, D.ZeroFillSizeMark) + Size + ": lower zero-fill-size to at most " +
                           std::to_string(R.ZeroFillSize - Excess));
  // Database bytes of a token's value; a VPD value lies outside.
  auto Taken = [&](TokenId T) { return D.Db.Tokens[T].Storage == STORAGE_VPD ? 0u : R.Tokens[T].DataSize; };
  const TokenId None = D.Db.Tokens.size();
  TokenId Largest = None, Crossing = None;
  for (TokenId T = 0; T < D.Db.Tokens.size(); ++T) {
    if (Taken(T) == 0) continue;
    if (Largest == None || Taken(T) > Taken(Largest)) Largest = T;
    if (UINT64(R.Tokens[T].DataOffset) + Taken(T) > pcd_image::kMaxDatabaseSize &&
        (Crossing == None || R.Tokens[T].DataOffset < R.Tokens[Crossing].DataOffset))
      Crossing = T;
  }
  if (Largest != None && Taken(Largest) >= Excess)
    throw DescriptionError(AtToken(File, D, Largest) + Size + "; this token's value takes " +
                           std::to_string(Taken(Largest)) + " of them: make its max-size or value " +
                           std::to_string(Excess) + " bytes smaller");
  const std::string Fix = ": leave out tokens, shorten values, or the names (options: names: false)";
  if (Crossing != None)
    throw DescriptionError(AtToken(File, D, Crossing) + Size + "; this token's value crosses the limit" + Fix);
  throw DescriptionError(At(File, {}) + Size + Fix);
}

// Bytes a token's value takes in the database, wherever the layout puts it.
UINT64 ValueBytes(const pcd_db_builder::TokenSpec& T) {
  if (T.Storage == STORAGE_VPD) return 0;
  if (T.Datum != DATUM_PTR) return T.Datum;
  return T.MaxSize ? T.MaxSize : T.Value.size();
}

// When the layout refuses a database whose values alone pass the limit (a
// value offset beyond what the descriptor's offset bits reach, say), the
// limit is what to say.
void CheckValueBytes(const PlatformDescription& D, const std::string& File) {
  UINT64 Sum = 0;
  TokenId Largest = 0;
  for (TokenId T = 0; T < D.Db.Tokens.size(); ++T) {
    Sum += ValueBytes(D.Db.Tokens[T]);
    if (ValueBytes(D.Db.Tokens[T]) > ValueBytes(D.Db.Tokens[Largest])) Largest = T;
  }
  if (Sum <= pcd_image::kMaxDatabaseSize) return;
  throw DescriptionError(AtToken(File, D, Largest) + "the token values alone take " + std::to_string(Sum) +
                         " bytes, more than the " + std::to_string(pcd_image::kMaxDatabaseSize) +
                         " a database HOB holds (" + std::to_string(pcd_image::kMaxHobLength) +
                         " bytes with its 24-byte header: HOB lengths are 16 bits, rounded up to 8); the largest, "
                         "this token's, takes " + std::to_string(ValueBytes(D.Db.Tokens[Largest])) +
                         ": make values and max-sizes smaller, or leave out tokens");
}

// The set-notification HOB holds 32 bytes a token.
void CheckTokenCount(const PlatformDescription& D, const std::string& File) {
  const UINT64 Most = (pcd_image::kMaxHobLength - pcd_image::kGuidHobHeader) / NOTIFY_BYTES_PER_TOKEN_IA32;
  if (D.Db.Tokens.size() <= Most) return;
  throw DescriptionError(AtToken(File, D, Most) + "token " + std::to_string(Most + 1) + " of the description: " +
                         "a database holds at most " + std::to_string(Most) +
                         " tokens (the set-notification HOB keeps 32 bytes a token within " +
                         std::to_string(pcd_image::kMaxHobLength) + " bytes); leave out tokens");
}

// The VPD base token's problems as the build sees them: the placeholder 0
// is what the documentation asks for, so the check's warning about it is
// dropped; instead each SKU value of the base with a zero byte in its low
// half is warned about: a delta record holds no entry for a byte equal to
// the placeholder's, so that byte would stay the packed address's, and the
// packer refuses the SKU unless the address has a 0 there too.
void PlaceholderWarnings(const PlatformDescription& D, const BuildResult& R, std::vector<pcd_image::Problem>& W) {
  TokenId Base = D.Db.Tokens.size();
  for (TokenId T = 0; T < D.Db.Tokens.size(); ++T)
    if (D.Db.IsVpdBase(D.Db.Tokens[T])) Base = T;
  if (Base == D.Db.Tokens.size()) return;
  const pcd_db_builder::Bytes& Value = D.Db.Tokens[Base].Value;
  if (!std::all_of(Value.begin(), Value.end(), [](UINT8 B) { return B == 0; })) return;
  const UINT32 Local = R.Local(Base);
  std::erase_if(W, [&](const pcd_image::Problem& P) { return P.Token == Local && P.Field == "value"; });
  for (const pcd_db_builder::DeltaRecordSpec& Sku : D.Db.Records)
    for (const pcd_db_builder::SkuValue& V : Sku.Values) {
      if (V.Token != Base || V.Value.size() < 4) continue;
      std::string Zeros;
      for (int I = 0; I < 4; ++I)
        if (V.Value[I] == 0) Zeros += (Zeros.empty() ? "" : ", ") + std::to_string(I);
      if (Zeros.empty()) continue;
      W.push_back({pcd_image::Severity::Warning, Local, D.TokenLabels[Base], "SKU " + std::to_string(Sku.SkuId),
                   "value", R.Tokens[Base].DataOffset,
                   "the SKU's VPD base " + pcd_image::Hex(pcd_image::FixedValue(V.Value)) + " has 0 in byte(s) " +
                       Zeros + " of its low half, as the placeholder has: those bytes get no delta entry and keep "
                       "the packed VPD address's, so the packer refuses this SKU unless that address has 0 there "
                       "too; give the real VPD base instead of the placeholder"});
    }
}

}  // namespace

BuiltImage BuildImage(const PlatformDescription& D, const std::string& File, pcd_image::Arch Target) {
  CheckTokenCount(D, File);
  BuildResult R;
  try {
    R = pcd_db_builder::Build(D.Db);
  } catch (const pcd_db_builder::BuildError& E) {
    CheckValueBytes(D, File);
    // Point at the token's entry when the layout refused a token.
    if (E.Token && *E.Token < D.TokenMarks.size()) throw DescriptionError(AtToken(File, D, *E.Token) + E.what());
    throw DescriptionError(File + ": " + E.what());
  }
  CheckDatabaseSize(D, R, File);
  BuiltImage Out{std::move(R.Image), {}};
  // What the description allows but the module could not take is refused
  // here rather than on the board.
  for (pcd_image::Problem& P : pcd_image::CheckImage(Out.Image, pcd_image::ImageForm::RawSection, Target)) {
    if (P.Kind == pcd_image::Severity::Error)
      throw DescriptionError(File + ": the image built from the description fails the " +
                             pcd_image::ArchName(Target) + " module's check: " +
                             pcd_image::FormatProblem(P));
    Out.Warnings.push_back(std::move(P));
  }
  PlaceholderWarnings(D, R, Out.Warnings);
  try {
    Out.Vpd = pcd_db_builder::BuildVpdImage(D.Db);
  } catch (const pcd_db_builder::BuildError& E) {
    if (E.Token && *E.Token < D.TokenMarks.size()) throw DescriptionError(AtToken(File, D, *E.Token) + E.what());
    throw DescriptionError(File + ": " + E.what());
  }
  return Out;
}

}  // namespace pcdtool
