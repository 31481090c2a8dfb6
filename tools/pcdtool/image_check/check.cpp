// CheckImage: the order of the checks and the shared helpers.
#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image {
namespace detail {

UINT64 CheckContext::SizePairAt(UINT32 Local) const {
  UINT64 K = 0;
  for (UINT32 N = 1; N < Local; ++N) K += (Descriptor(N) & TOKEN_DATUM_MASK) == 0 ? 1 : 0;
  return H.PtrSizeOffset + 4 * K;
}

bool CheckContext::AsciiAt(UINT64 Offset, std::string* Text) const {
  std::string S;
  for (UINT64 At = Offset; At < View.Copied; ++At) {
    const UINT8 B = View.Image[size_t(At)];
    if (B == 0) {
      if (Text) *Text = std::move(S);
      return true;
    }
    S += char(B);
  }
  return false;
}

size_t FirstUnprintable(const std::string& Name) {
  for (size_t I = 0; I < Name.size(); ++I)
    if (UINT8(Name[I]) < 0x20 || UINT8(Name[I]) > 0x7E) return I;
  return std::string::npos;
}

std::string CheckContext::Name(UINT32 Local) const {
  if (!NamesOk || !PoolOk || Local == 0 || Local > H.TokenCount) return "";
  const UINT64 Pair = H.NamePairOffset + 8ull * (Local - 1);
  std::string Space, Token;
  if (!AsciiAt(H.StringPoolOffset + UINT64(View.U32(Pair)), &Space)) return "";
  if (!AsciiAt(H.StringPoolOffset + UINT64(View.U32(Pair + 4)), &Token)) return "";
  // A name that breaks the printable-ASCII rule is reported, not shown.
  if (FirstUnprintable(Space) != std::string::npos || FirstUnprintable(Token) != std::string::npos) return "";
  return Space + "." + Token;
}

void CheckContext::Report(UINT32 Token, std::string Where, std::string Field, UINT64 Offset, std::string Message,
                          Severity Kind) {
  if (!Under.empty()) Where = Where == "token" ? Under : Where + ", " + Under;
  Problems.push_back(
      {Kind, Token, Token ? Name(Token) : "", std::move(Where), std::move(Field), Offset, std::move(Message)});
}

}  // namespace detail

std::string FormatProblem(const Problem& P) {
  std::string S = P.Kind == Severity::Warning ? "warning: " : "";
  S += P.Token ? "token " + std::to_string(P.Token) : P.Where;
  if (P.Token && !P.TokenName.empty()) S += " (" + P.TokenName + ")";
  if (P.Token && P.Where != "token") S += ", " + P.Where;
  return S + ": " + P.Field + " at " + Hex(P.Offset) + ": " + P.Message;
}

bool HasErrors(const std::vector<Problem>& Problems) {
  for (const Problem& P : Problems)
    if (P.Kind == Severity::Error) return true;
  return false;
}

std::vector<Problem> CheckImage(std::span<const UINT8> Image) {
  detail::CheckContext C;
  if (Image.size() < sizeof(PCD_DB_HEADER)) {
    C.Report(0, "image", "PCD_DB_HEADER", 0,
             std::to_string(Image.size()) + " bytes cannot hold the " + std::to_string(sizeof(PCD_DB_HEADER)) +
                 "-byte header");
    return C.Problems;
  }
  C.View = DbView::Of(Image);
  C.H = ReadHeader(Image);
  detail::CheckHeaderAndTables(C);
  detail::CheckTokens(C);
  detail::CheckExMap(C);
  detail::CheckSpaceGuids(C);
  detail::CheckValueAreas(C);
  detail::CheckSkus(C);
  return C.Problems;
}

}  // namespace pcd_image
