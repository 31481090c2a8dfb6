// CheckImage: the order of the checks and the shared helpers.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pi/hob.h"
#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image {
namespace detail {

void CheckContext::CountPointerTokens() {
  PairsBelow.assign(size_t(H.TokenCount) + 2, 0);
  UINT32 Below = 0;
  for (UINT32 Local = 1; Local <= H.TokenCount; ++Local) {
    PairsBelow[Local] = Below;
    UINT32 D = 0;
    if (PcdDbDescriptor(View.Layout, Local, &D) && PcdDatumOf(D) == DATUM_PTR) Below += sizeof(PCD_SIZE_PAIR);
  }
  PairsBelow[size_t(H.TokenCount) + 1] = Below;
  PointerCount = Below / sizeof(PCD_SIZE_PAIR);
}

UINT64 CheckContext::SizePairAt(UINT32 Local) const { return UINT64(H.PtrSizeOffset) + PairsBelow.at(Local); }

// Built once and then shared by later lookups, also by copies of the context. Texts must be reset
// when View changes, or the lookups would answer for the old bytes.
const TextIndex& CheckContext::Index() const {
  if (!Texts) Texts = std::make_shared<const TextIndex>(TextIndex::Of(View.Image.first(View.Copied)));
  return *Texts;
}

std::optional<CheckContext::Ascii> CheckContext::AsciiAt(UINT64 Offset) const {
  if (Offset >= View.Copied) return std::nullopt;
  const UINT64 End = Index().Nul8[size_t(Offset)];
  if (End == Index().Size) return std::nullopt;
  // The first unprintable byte may lie beyond this text, so it is cut to End: a NUL at 105 and a
  // bad byte at 120 give 105, meaning the text is clean up to its NUL.
  return Ascii{End, std::min<UINT64>(Index().Bad8[size_t(Offset)], End)};
}

std::optional<UINT64> CheckContext::Utf16End(UINT64 Offset) const {
  if (Offset >= View.Copied) return std::nullopt;
  const UINT64 End = Index().Nul16[size_t(Offset)];
  if (End == Index().Size) return std::nullopt;
  return End;
}

// Nothing is checked here: From must not exceed To, and both must lie inside the image.
std::string CheckContext::Text(UINT64 From, UINT64 To) const {
  return std::string(View.Image.begin() + From, View.Image.begin() + To);
}

std::string CheckContext::Name(UINT32 Local) const {
  // Problems are also reported while tables are broken, so the name is given up before any table
  // is read.
  if (!NamesOk || !PoolOk || !WithinHobLimits || Local == 0 || Local > H.TokenCount) return "";
  UINT32 SpaceName = 0, TokenName = 0;
  if (!PcdDbNamePair(View.Layout, Local, &SpaceName, &TokenName)) return "";
  const UINT64 SpaceAt = H.StringPoolOffset + UINT64(SpaceName);
  const UINT64 TokenAt = H.StringPoolOffset + UINT64(TokenName);
  const auto Space = AsciiAt(SpaceAt), Token = AsciiAt(TokenAt);
  // A name that breaks the printable-ASCII rule is reported, not shown.
  if (!Space || !Token || Space->Unprintable != Space->End || Token->Unprintable != Token->End) return "";
  return Text(SpaceAt, Space->End) + "." + Text(TokenAt, Token->End);
}

void CheckContext::Report(UINT32 Token, std::string Where, std::string Field, UINT64 Offset, std::string Message,
                          Severity Kind) {
  // With Under set to "under SKU 3", "token" becomes "under SKU 3" and "VPD base token" becomes
  // "VPD base token, under SKU 3".
  if (!Under.empty()) Where = Where == "token" ? Under : Where + ", " + Under;
  Problems.push_back(
      {Kind, Token, Token ? Name(Token) : "", std::move(Where), std::move(Field), Offset, std::move(Message)});
}

}  // namespace detail

std::string FormatProblem(const Problem& P) {
  std::string S = P.Kind == Severity::Warning ? "warning: " : "";
  S += P.Token ? "token " + std::to_string(P.Token) : P.Where;
  if (P.Token && !P.TokenName.empty()) S += " (" + P.TokenName + ")";
  // A plain "token" would only repeat the start of the line, so just a more specific place is
  // added.
  if (P.Token && P.Where != "token") S += ", " + P.Where;
  return S + ": " + P.Field + " at " + Hex(P.Offset) + ": " + P.Message;
}

bool HasErrors(const std::vector<Problem>& Problems) {
  for (const Problem& P : Problems)
    if (P.Kind == Severity::Error) return true;
  return false;
}

namespace {

// Text where an image belongs: its first bytes hold no NUL and no control
// byte but tab, line feed and carriage return. Every image has zeros in its
// header (counts far below 2^24), so no image is taken for text.
bool LooksLikeText(std::span<const UINT8> Image) {
  const size_t Head = std::min<size_t>(Image.size(), 256);
  if (Head == 0) return false;
  for (size_t I = 0; I < Head; ++I)
    if (Image[I] < 0x20 && Image[I] != '\t' && Image[I] != '\n' && Image[I] != '\r') return false;
  return true;
}

}  // namespace

std::span<const UINT8> DatabaseHobData(std::span<const UINT8> Hob) {
  constexpr size_t Header = kGuidHobHeader;
  if (Hob.size() < Header)
    throw std::runtime_error(std::to_string(Hob.size()) + " bytes cannot hold a GUID-extension HOB's 24-byte header");
  const UINT16 Type = ReadLe16(Hob.data()), Length = ReadLe16(Hob.data() + 2);
  if (Type != EFI_HOB_TYPE_GUID_EXTENSION)
    throw std::runtime_error("HOB type " + Hex(Type) + " is not a GUID extension (0x4): not a database HOB");
  if (Length < Header || Length > Hob.size())
    throw std::runtime_error("HobLength " + Hex(Length) + " is below 24 or beyond the " + std::to_string(Hob.size()) +
                             " bytes given");
  const EFI_GUID Name = GuidAt(Hob.data() + 8);
  if (Name.Data1 != PCD_DB_HOB_GUID.Data1 || Name.Data2 != PCD_DB_HOB_GUID.Data2 ||
      Name.Data3 != PCD_DB_HOB_GUID.Data3 || std::memcmp(Name.Data4, PCD_DB_HOB_GUID.Data4, 8) != 0)
    throw std::runtime_error("the HOB is named " + GuidText(Name) +
                             ", not PCD_DB_HOB_GUID: not the database HOB");
  return Hob.subspan(Header, Length - Header);
}

std::vector<Problem> CheckImage(std::span<const UINT8> Image, ImageForm Form, Arch Target) {
  detail::CheckContext C;
  C.Form = Form;
  C.Target = Target;
  if (LooksLikeText(Image)) {
    C.Report(0, "image", "PCD_DB_HEADER", 0,
             "text, not a database image (is this a YAML description? pcdtool build makes the image of one)");
    return C.Problems;
  }
  if (Image.size() < sizeof(PCD_DB_HEADER)) {
    C.Report(0, "image", "PCD_DB_HEADER", 0,
             std::to_string(Image.size()) + " bytes cannot hold the " + std::to_string(sizeof(PCD_DB_HEADER)) +
                 "-byte header");
    return C.Problems;
  }
  C.View = DbView::Of(Image, Form == ImageForm::DatabaseHob);
  C.H = ReadHeader(Image);
  detail::CheckHeaderAndTables(C);
  if (C.WithinHobLimits) detail::CheckTokens(C);
  detail::CheckExMap(C);
  detail::CheckSpaceGuids(C);
  if (C.WithinHobLimits) detail::CheckValueAreas(C);
  if (Form == ImageForm::RawSection) detail::CheckSkus(C);
  return C.Problems;
}

}  // namespace pcd_image
