#include "tools/pcdtool/description/yaml_values.h"

#include <cctype>

#include "tools/pcdtool/description/yaml_description.h"

namespace pcdtool::detail {

using pcd_db_builder::Bytes;

void Source::Fail(const YAML::Mark& At, const std::string& Token, const std::string& Message) const {
  std::string Where = File + ":" + std::to_string(At.line + 1) + ":" + std::to_string(At.column + 1) + ": ";
  if (!Token.empty()) Where += "token '" + Token + "': ";
  throw DescriptionError(Where + Message);
}

void Source::Fail(const YAML::Node& At, const std::string& Token, const std::string& Message) const {
  Fail(At.Mark(), Token, Message);
}

void OnlyKeys(const Source& S, const YAML::Node& Map, std::initializer_list<const char*> Allowed,
              const std::string& Token, const char* What) {
  if (!Map.IsMap()) S.Fail(Map, Token, std::string(What) + " must be a mapping");
  for (const auto& KV : Map) {
    const std::string Key = KV.first.Scalar();
    bool Known = false;
    std::string List;
    for (const char* A : Allowed) {
      Known |= Key == A;
      List += std::string(List.empty() ? "" : ", ") + A;
    }
    if (!Known) S.Fail(KV.first, Token, "unknown key '" + Key + "' in " + What + " (known: " + List + ")");
  }
}

UINT64 ReadUnsigned(const Source& S, const YAML::Node& N, UINT64 Max, const std::string& Token, const char* What) {
  if (!N.IsScalar()) S.Fail(N, Token, std::string(What) + " must be a number");
  const std::string& T = N.Scalar();
  // A bare 0x is too short to count as hexadecimal, so the digit loop refuses its 'x'.
  const bool Hex = T.size() > 2 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X');
  const size_t Start = Hex ? 2 : 0;
  if (T.size() == Start) S.Fail(N, Token, std::string(What) + " must be a number, not '" + T + "'");
  UINT64 V = 0;
  const UINT64 Base = Hex ? 16 : 10;
  for (size_t I = Start; I < T.size(); ++I) {
    const char C = char(std::tolower(static_cast<unsigned char>(T[I])));
    UINT64 D;
    if (C >= '0' && C <= '9') {
      D = UINT64(C - '0');
    } else if (Hex && C >= 'a' && C <= 'f') {
      D = UINT64(C - 'a' + 10);
    } else {
      S.Fail(N, Token, std::string(What) + " must be a decimal or 0x-hexadecimal number, not '" + T + "'");
    }
    // Tested before the multiplication, since a wrapped V would look valid. With V at
    // 1844674407370955161 a last decimal digit of 5 still fits, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (V > (~UINT64(0) - D) / Base) S.Fail(N, Token, std::string(What) + " " + T + " does not fit 64 bits");
    V = V * Base + D;
  }
  if (V > Max) S.Fail(N, Token, std::string(What) + " " + T + " is above the largest allowed, " + std::to_string(Max));
  return V;
}

bool ReadBool(const Source& S, const YAML::Node& N, const std::string& Token, const char* What) {
  if (N.IsScalar() && (N.Scalar() == "true" || N.Scalar() == "false")) return N.Scalar() == "true";
  S.Fail(N, Token, std::string(What) + " must be true or false");
}

std::string ReadString(const Source& S, const YAML::Node& N, const std::string& Token, const char* What) {
  if (!N.IsScalar()) S.Fail(N, Token, std::string(What) + " must be a text");
  return N.Scalar();
}

std::string ReadName(const Source& S, const YAML::Node& N, const std::string& Token, const char* What) {
  const std::string Text = ReadString(S, N, Token, What);
  if (Text.empty()) S.Fail(N, Token, std::string(What) + " must not be empty");
  for (unsigned char C : Text) {
    if (C < 0x20 || C > 0x7E) S.Fail(N, Token, std::string(What) + " must be printable ASCII (0x20 to 0x7e)");
  }
  return Text;
}

namespace {

// The 32 hexadecimal digits of a GUID in registry form, or "" when T is not one.
std::string GuidDigits(const std::string& T) {
  const int Groups[] = {8, 4, 4, 4, 12};
  std::string Digits;
  size_t At = 0;
  bool Ok = true;
  for (int G = 0; G < 5 && Ok; ++G) {
    for (int I = 0; I < Groups[G]; ++I, ++At) {
      Ok = Ok && At < T.size() && std::isxdigit(static_cast<unsigned char>(T[At]));
      if (Ok) Digits += T[At];
    }
    if (G < 4) Ok = Ok && At < T.size() && T[At++] == '-';
  }
  return Ok && At == T.size() ? Digits : "";
}

}  // namespace

EFI_GUID ReadGuid(const Source& S, const YAML::Node& N, const std::string& Token) {
  const std::string T = ReadString(S, N, Token, "guid");
  const std::string Digits = GuidDigits(T);
  if (Digits.empty()) S.Fail(N, Token, "guid '" + T + "' is not of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  auto Field = [&](size_t From, size_t Count) { return std::stoull(Digits.substr(From, Count), nullptr, 16); };
  EFI_GUID G{UINT32(Field(0, 8)), UINT16(Field(8, 4)), UINT16(Field(12, 4)), {}};
  for (int I = 0; I < 8; ++I) G.Data4[I] = UINT8(Field(16 + 2 * I, 2));
  return G;
}

Bytes ReadValue(const Source& S, const YAML::Node& N, UINT32 Datum, bool Boolean, const std::string& Token) {
  if (Boolean) return {UINT8(ReadBool(S, N, Token, "a bool value") ? 1 : 0)};
  if (Datum != DATUM_PTR) {
    // Datum is the width in bytes: 2 gives 65535. Width 8 needs its own case because shifting a
    // 64-bit one by 64 is undefined.
    const UINT64 Max = Datum == 8 ? ~UINT64(0) : (UINT64(1) << (8 * Datum)) - 1;
    const UINT64 V = ReadUnsigned(S, N, Max, Token, ("a uint" + std::to_string(8 * Datum) + " value").c_str());
    Bytes B(Datum);
    // Lowest byte first: 0x1234 as a uint16 becomes 34 12.
    for (UINT32 I = 0; I < Datum; ++I) B[I] = UINT8(V >> (8 * I));
    return B;
  }
  // A scalar is taken as text here: an unquoted 12 gives the characters 1 and 2, not a number.
  if (N.IsScalar()) return pcd_db_builder::AsciiZ(N.Scalar());
  if (N.IsSequence()) {
    Bytes B;
    for (const YAML::Node& E : N) B.push_back(UINT8(ReadUnsigned(S, E, 0xFF, Token, "a byte")));
    return B;
  }
  if (N.IsMap() && N.size() == 1 && N["utf16"]) {
    const std::string Text = ReadString(S, N["utf16"], Token, "utf16");
    std::u16string U;
    for (unsigned char C : Text) {
      // Each byte becomes one UTF-16 unit, which is right for ASCII only; a UTF-8 sequence such as
      // c3 a9 would become two wrong units.
      if (C >= 0x80) S.Fail(N["utf16"], Token, "utf16 texts take ASCII characters only");
      U += char16_t(C);
    }
    return pcd_db_builder::Utf16Z(U);
  }
  S.Fail(N, Token, "a ptr value is a text (ASCII, NUL added), a list of bytes, or {utf16: text}");
}

}  // namespace pcdtool::detail
