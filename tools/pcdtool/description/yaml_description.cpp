// LoadDescription: the document's sections, each entry checked where it
// stands so that every error can point at its line.
#include "tools/pcdtool/description/yaml_description.h"

#include <algorithm>
#include <map>
#include <set>

#include "pei_support/unaligned.h"
#include "tools/pcdtool/description/yaml_text.h"
#include "tools/pcdtool/description/yaml_values.h"

namespace pcdtool {
namespace {

using namespace pcd_db_builder;
using detail::OnlyKeys;
using detail::ReadBool;
using detail::ReadGuid;
using detail::ReadName;
using detail::ReadString;
using detail::ReadUnsigned;
using detail::ReadValue;
using detail::Source;

// uint8 and bool share DATUM_8, so Boolean is what still tells them apart when ReadValue parses a
// token's value.
struct TypeName {
  const char* Name;
  UINT32 Datum;
  bool Boolean;
};
constexpr TypeName kTypes[] = {{"uint8", DATUM_8, false},  {"uint16", DATUM_16, false}, {"uint32", DATUM_32, false},
                               {"uint64", DATUM_64, false}, {"bool", DATUM_8, true},     {"ptr", DATUM_PTR, false}};
struct StorageName {
  const char* Name;
  UINT32 Storage;
};
constexpr StorageName kStorages[] = {{"data", STORAGE_DATA},
                                     {"string", STORAGE_STRING},
                                     {"vpd", STORAGE_VPD},
                                     {"hii", STORAGE_HII},
                                     {"hii-string", STORAGE_HII_STRING}};

// The row of Table whose Name the node's text is; refused, with the list of
// names, when there is none.
template <typename Row, size_t Count>
const Row& Named(const Source& S, const YAML::Node& N, const Row (&Table)[Count], const std::string& Token,
                 const char* What) {
  // List grows while the rows are compared, so it names the whole table by the time no row has
  // matched. No return follows Fail, so this function, like Find, relies on it not coming back.
  const std::string Text = ReadString(S, N, Token, What);
  std::string List;
  for (const Row& R : Table) {
    if (Text == R.Name) return R;
    List += std::string(List.empty() ? "" : ", ") + R.Name;
  }
  S.Fail(N, Token, "unknown " + std::string(What) + " '" + Text + "' (" + List + ")");
}

// State shared by the section readers. A TokenId indexes Out.Db.Tokens, Out.TokenMarks,
// Out.TokenLabels and TokenNodes alike, so the four must grow together. LoadDescription
// initialises the fields by position, so their order matters there.
struct Loader {
  Source S;
  pcd_image::Arch Target;
  PlatformDescription Out;
  std::map<std::string, SpaceId> SpacesByName;
  std::map<std::string, int> SpaceLines;         // where each space was described (1-based)
  std::map<std::string, TokenId> TokensByLabel;  // full labels ("Space.Name", or "Name" without a space)
  std::map<std::string, TokenId> TokensByName;   // bare names, for SKU values
  std::set<std::string> AmbiguousNames;          // bare names that several tokens carry
  std::map<std::pair<SpaceId, UINT32>, std::string> SpaceTokens;  // -> label of its token
  // The YAML entry of each token, kept so that RequireVpdBase, which runs once all tokens are
  // known, can still point at an entry or one of its keys.
  std::vector<YAML::Node> TokenNodes;

  void Spaces(const YAML::Node& N);
  void Tokens(const YAML::Node& N);
  void Token(const YAML::Node& N);
  void Skus(const YAML::Node& N);
  void Options(const YAML::Node& N);
  void RequireVpdBase();
  TokenId Find(const YAML::Node& Key);
  // Where token Id was described, and the names it is found by.
  void Remember(const YAML::Node& N, const std::string& Label, const std::string& Name, TokenId Id);
  void VpdBase(const YAML::Node& N);
  bool IsVpdBase(const TokenSpec& T) const;
  // A VPD base the target's module cannot take whole, and its refusal at N.
  bool VpdBaseTooHigh(UINT64 Address) const { return Target == pcd_image::Arch::Ia32 && Address >> 32; }
  [[noreturn]] void RefuseVpdBase(const YAML::Node& N, const std::string& Label, const std::string& What);
  std::string UnknownSpace(const std::string& Name) const;
};

// Hexadecimal digits and dashes only: meant as a GUID, however malformed;
// anything else is meant as a space's name.
bool AttemptedGuid(const std::string& Text) {
  // "FACE" passes although it could be a name, while "Board" stops at the 'o'. The caller
  // therefore looks the text up among the described spaces before asking this.
  return !Text.empty() && Text.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

// Edits (insertions, deletions, substitutions, swaps of two neighbours)
// that turn A into B.
size_t EditDistance(const std::string& A, const std::string& B) {
  std::vector<std::vector<size_t>> D(A.size() + 1, std::vector<size_t>(B.size() + 1));
  for (size_t I = 0; I <= A.size(); ++I) D[I][0] = I;
  for (size_t J = 0; J <= B.size(); ++J) D[0][J] = J;
  for (size_t I = 1; I <= A.size(); ++I)
    for (size_t J = 1; J <= B.size(); ++J) {
      // In order: drop a character of A, insert one of B, or substitute, which is free when the
      // two characters are equal.
      D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + (A[I - 1] == B[J - 1] ? 0 : 1)});
      // A swap of neighbours counts as one edit instead of two substitutions: "Baord" is 1 away
      // from "Board", not 2.
      if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1]) D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
    }
  return D[A.size()][B.size()];
}

// An HII vendor that is neither a GUID nor a described space: most likely a
// misspelt space, so the message names the spaces and the nearest one.
std::string Loader::UnknownSpace(const std::string& Name) const {
  // Handled apart because the code below needs at least one space to have a nearest one; otherwise
  // Best would keep its huge starting value.
  if (SpacesByName.empty())
    return "guid '" + Name + "' is not a described space (there are none) nor a GUID of the form "
           "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  std::string List, Nearest;
  size_t Best = ~size_t(0);
  for (const auto& [Space, Id] : SpacesByName) {
    List += (List.empty() ? "" : ", ") + Space;
    // The strict comparison keeps the first of equally near spaces, in the map's alphabetical
    // order.
    if (const size_t D = EditDistance(Name, Space); D < Best) Best = D, Nearest = Space;
  }
  // A suggestion only for a near miss: at most a third of the name differs.
  const std::string Hint = Best * 3 <= std::max(Name.size(), Nearest.size()) ? "; did you mean '" + Nearest + "'?" : "";
  // For "Baord" with "Board" described, 1 * 3 <= 5 adds the hint. "Bd" is 3 edits away and 9 > 5,
  // so the message just lists the spaces.
  return "guid '" + Name + "' is not a described space (" + List + ") nor a GUID" + Hint;
}

// The X64 module takes the VPD base whole, the IA-32 module its low 32 bits.
void Loader::RefuseVpdBase(const YAML::Node& N, const std::string& Label, const std::string& What) {
  // Scalar() quotes the number as the description spells it, hexadecimal or decimal.
  S.Fail(N, Label,
         What + " " + N.Scalar() +
             " is at or above 4 GiB: the IA-32 module takes the low 32 bits of the VPD base as the address; give one "
             "below 0x100000000, or build for X64, whose module takes it whole");
}

void Loader::Spaces(const YAML::Node& N) {
  if (!N.IsSequence()) S.Fail(N, "", "'spaces' must be a list of {name, guid}");
  for (const YAML::Node& E : N) {
    OnlyKeys(S, E, {"name", "guid"}, "", "a space");
    if (!E["name"] || !E["guid"]) S.Fail(E, "", "a space needs 'name' and 'guid'");
    const std::string Name = ReadName(S, E["name"], "", "name");
    if (SpacesByName.count(Name))
      S.Fail(E["name"], "", "space '" + Name + "' is described twice (first at line " +
                                std::to_string(SpaceLines[Name]) + ")");
    // One GUID under two names is refused as well. The comparison runs before Out.Db.Space adds
    // this entry, so a space is not compared with itself.
    const EFI_GUID G = ReadGuid(S, E["guid"], "");
    for (const SpaceSpec& Other : Out.Db.Spaces)
      if (GuidEqual(Other.Guid, G))
        S.Fail(E["guid"], "", "space '" + Name + "' has the GUID of '" + Other.Name + "' (line " +
                                  std::to_string(SpaceLines[Other.Name]) + ")");
    SpacesByName[Name] = Out.Db.Space(Name, G);
    // yaml-cpp counts lines and columns from 0, while messages count from 1.
    SpaceLines[Name] = E.Mark().line + 1;
  }
}

// Fills a TokenSpec key by key and adds it to the database at the end, once every check has
// passed. The label is settled first so that later errors can carry it, and type and storage come
// before the keys whose rules depend on them.
void Loader::Token(const YAML::Node& N) {
  OnlyKeys(S, N, {"name", "space", "number", "type", "storage", "value", "max-size", "vpd-offset", "hii", "zero-fill"},
           "", "a token");
  if (!N["name"]) S.Fail(N, "", "a token needs a 'name'");
  TokenSpec T;
  T.Name = ReadName(S, N["name"], "", "name");
  std::string Label = T.Name;
  // Stays empty when the named space is not under 'spaces'. That is accepted for a token without a
  // number; the name then serves for the label and T.SpaceName.
  std::optional<SpaceId> Space;
  if (N["space"]) {
    const std::string SpaceName = ReadName(S, N["space"], T.Name, "space");
    Label = SpaceName + "." + T.Name;
    T.SpaceName = SpaceName;
    if (SpacesByName.count(SpaceName)) Space = SpacesByName[SpaceName];
  }
  // Full labels are compared, so "A.Speed" and "B.Speed" can coexist, while a second "A.Speed" is
  // refused.
  if (auto It = TokensByLabel.find(Label); It != TokensByLabel.end())
    S.Fail(N["name"], Label, "described twice (first at line " + std::to_string(Out.TokenMarks[It->second].Line) + ")");
  if (!N["type"]) S.Fail(N, Label, "needs a 'type' (uint8, uint16, uint32, uint64, bool, ptr)");
  const TypeName& TN = Named(S, N["type"], kTypes, Label, "type");
  T.Datum = TN.Datum;
  T.Boolean = TN.Boolean;
  if (N["storage"]) T.Storage = Named(S, N["storage"], kStorages, Label, "storage").Storage;
  // Where to point when type and storage do not fit: at the storage if it was written, else at the
  // type.
  const YAML::Node At = N["storage"] ? N["storage"] : N["type"];
  if (T.Storage == STORAGE_STRING && T.Datum != DATUM_PTR)
    S.Fail(At, Label, "string storage holds ptr tokens only");

  // A number identifies a token within its space, so the space has to be a described one, with a
  // GUID.
  if (N["number"]) {
    if (!Space)
      S.Fail(N["number"], Label, N["space"] ? "a token with a 'number' needs its space in 'spaces'"
                                            : "a token with a 'number' needs a 'space'");
    T.SpaceToken = UINT32(ReadUnsigned(S, N["number"], 0xFFFFFFFF, Label, "number"));
    if (T.SpaceToken == 0) S.Fail(N["number"], Label, "number 0 is reserved (it starts token walks)");
    // emplace leaves an existing entry alone, so on a clash It->second is the label of the earlier
    // token. The key includes the space, so two spaces may use the same number.
    auto [It, New] = SpaceTokens.emplace(std::make_pair(*Space, T.SpaceToken), Label);
    if (!New) S.Fail(N["number"], Label, "number " + N["number"].Scalar() + " is already taken by '" + It->second + "'");
  }

  if (N["max-size"]) {
    if (T.Datum != DATUM_PTR) S.Fail(N["max-size"], Label, "max-size belongs to ptr tokens");
    T.MaxSize = UINT16(ReadUnsigned(S, N["max-size"], 0xFFFF, Label, "max-size"));
    // A MaxSize of 0 means "not given" in the rest of the code, so a written 0 has to be refused
    // here.
    if (T.MaxSize == 0) S.Fail(N["max-size"], Label, "max-size must be at least 1");
  }
  if (N["value"]) {
    // A vpd token's value goes into the VPD image (build --vpd-image), not the database.
    T.Value = ReadValue(S, N["value"], T.Datum, T.Boolean, Label);
    // Needs max-size to be read already: with max-size 4, a value of 5 bytes is refused. Without a
    // max-size the next check keeps the length within 16 bits.
    if (T.Datum == DATUM_PTR && T.MaxSize != 0 && T.Value.size() > T.MaxSize)
      S.Fail(N["value"], Label,
             "value of " + std::to_string(T.Value.size()) + " bytes exceeds max-size " + std::to_string(T.MaxSize));
    if (T.Datum == DATUM_PTR && T.Value.size() > 0xFFFF) S.Fail(N["value"], Label, "value above 65535 bytes");
  }
  // A ptr type has no size of its own: the room is max-size, else the length of the value. With
  // neither, or with an empty value alone, there would be no room at all. Other types may leave
  // the value out.
  if (T.Datum == DATUM_PTR && T.MaxSize == 0 && T.Value.empty())
    S.Fail(N, Label, "a ptr token needs a 'max-size' or a 'value'");

  if (T.Storage == STORAGE_VPD) {
    if (!N["vpd-offset"]) S.Fail(N, Label, "a vpd token needs a 'vpd-offset'");
    T.VpdOffset = UINT32(ReadUnsigned(S, N["vpd-offset"], 0xFFFFFFFF, Label, "vpd-offset"));
  } else if (N["vpd-offset"]) {
    S.Fail(N["vpd-offset"], Label, "vpd-offset belongs to vpd tokens");
  }

  // Both HII storages need the 'hii' map; on any other storage the key is refused rather than
  // ignored.
  const bool Hii = T.Storage == STORAGE_HII || T.Storage == STORAGE_HII_STRING;
  if (Hii) {
    if (!N["hii"]) S.Fail(N, Label, "an hii token needs 'hii: {variable, guid, offset}'");
    const YAML::Node& H = N["hii"];
    OnlyKeys(S, H, {"variable", "guid", "offset"}, Label, "hii");
    if (!H["variable"] || !H["guid"]) S.Fail(H, Label, "hii needs 'variable' and 'guid'");
    const std::string Variable = ReadString(S, H["variable"], Label, "variable");
    if (Variable.empty()) S.Fail(H["variable"], Label, "the variable name must not be empty");
    // unsigned char matters: as a signed char, a byte from 0x80 up would be negative, slip past
    // the test and be widened to a wrong character. An ASCII byte maps to one UTF-16 unit of the
    // same value.
    for (unsigned char C : Variable) {
      if (C >= 0x80) S.Fail(H["variable"], Label, "variable names take ASCII characters only");
      T.Hii.Name += char16_t(C);
    }
    // The vendor GUID: written out, or the name of a described space.
    const std::string G = ReadString(S, H["guid"], Label, "guid");
    // Space names go first, so a space called "FACE" is found as a space. Text that merely looks
    // like a GUID goes to ReadGuid, whose errors concern the GUID form; the rest is treated as a
    // misspelt space.
    if (SpacesByName.count(G))
      T.Hii.Guid = Out.Db.Spaces[SpacesByName[G]].Guid;
    else if (AttemptedGuid(G))
      T.Hii.Guid = ReadGuid(S, H["guid"], Label);
    else
      S.Fail(H["guid"], Label, UnknownSpace(G));
    if (H["offset"]) T.Hii.VarOffset = UINT16(ReadUnsigned(S, H["offset"], 0xFFFF, Label, "offset"));
  } else if (N["hii"]) {
    S.Fail(N["hii"], Label, "hii belongs to hii and hii-string tokens");
  }

  if (N["zero-fill"]) {
    T.InZeroFill = ReadBool(S, N["zero-fill"], Label, "zero-fill");
    if (T.InZeroFill && T.Storage != STORAGE_DATA && T.Storage != STORAGE_HII)
      S.Fail(N["zero-fill"], Label, "zero-fill is for data and hii tokens");
    // A value spelled out as zeros is accepted, since it agrees with the zero fill; a single
    // nonzero byte is refused.
    for (UINT8 B : T.Value)
      if (T.InZeroFill && B != 0) S.Fail(N["value"], Label, "a zero-fill token starts as 0; give no value");
  }

  // Registration comes last and in this order: the database hands out the id, the space token and
  // the lookup tables then refer to it. *Space is set whenever 'number' is, because a number
  // without a described space was refused above.
  const TokenId Id = Out.Db.Token(T);
  if (N["number"]) Out.Db.SpaceToken(Id, *Space, T.SpaceToken);
  Remember(N, Label, T.Name, Id);
}

// Called once for each token, straight after the database adds it, by Token and VpdBase. The
// push_backs take no index, so skipping or reordering a call would attach marks and labels to the
// wrong ids, here and in BuildImage's messages.
void Loader::Remember(const YAML::Node& N, const std::string& Label, const std::string& Name, TokenId Id) {
  Out.TokenMarks.push_back({N.Mark().line + 1, N.Mark().column + 1});
  Out.TokenLabels.push_back(Label);
  TokenNodes.push_back(N);
  TokensByLabel[Label] = Id;
  // Tested before the name is stored, so a first use is not ambiguous. After a second use
  // TokensByName holds the later token, which does no harm because Find asks AmbiguousNames first.
  if (TokensByName.count(Name)) AmbiguousNames.insert(Name);
  TokensByName[Name] = Id;
}

void Loader::Tokens(const YAML::Node& N) {
  if (!N.IsSequence()) S.Fail(N, "", "'tokens' must be a list");
  for (const YAML::Node& E : N) Token(E);
}

// Resolves a token name used as a key in a SKU's values. An exact label wins: with "Speed" (no
// space) and "Board.Speed", the key "Speed" means the first. With "A.Speed" and "B.Speed" alone,
// "Speed" is refused as ambiguous.
TokenId Loader::Find(const YAML::Node& Key) {
  const std::string Ref = ReadString(S, Key, "", "token name");
  if (auto It = TokensByLabel.find(Ref); It != TokensByLabel.end()) return It->second;
  if (AmbiguousNames.count(Ref)) S.Fail(Key, Ref, "several tokens have this name; write Space.Name");
  if (auto It = TokensByName.find(Ref); It != TokensByName.end()) return It->second;
  S.Fail(Key, Ref, "no such token");
}

// Reads the per-SKU values, each checked against the type and size of the token it overrides, so
// all tokens must be loaded before.
void Loader::Skus(const YAML::Node& N) {
  if (!N.IsSequence()) S.Fail(N, "", "'skus' must be a list of {id, values}");
  std::map<UINT64, int> Ids;  // -> the line it was described at
  for (const YAML::Node& E : N) {
    OnlyKeys(S, E, {"id", "values"}, "", "a sku");
    if (!E["id"]) S.Fail(E, "", "a sku needs an 'id'");
    const UINT64 Id = ReadUnsigned(S, E["id"], 0xFFFFFFFF, "", "sku id");
    if (Id == 0) S.Fail(E["id"], "", "sku id 0 stands for no SKU; the tokens' own values are its values");
    if (auto [It, New] = Ids.emplace(Id, E.Mark().line + 1); !New)
      S.Fail(E["id"], "", "sku " + std::to_string(Id) + " is described twice (first at line " +
                              std::to_string(It->second) + ")");
    std::vector<SkuValue> Values;
    // Keyed by token rather than by text, so giving both "Speed" and "Board.Speed" is caught when
    // they name the same token.
    std::map<TokenId, std::string> Given;  // token -> the name its value was given under
    if (E["values"]) {
      if (!E["values"].IsMap()) S.Fail(E["values"], "", "'values' must map token names to values");
      for (const auto& KV : E["values"]) {
        const TokenId T = Find(KV.first);
        const TokenSpec& Spec = Out.Db.Tokens[T];
        const std::string& Label = Out.TokenLabels[T];
        if (auto [It, New] = Given.emplace(T, KV.first.Scalar()); !New)
          S.Fail(KV.first, Label, "this SKU gives the token a value twice (also as '" + It->second + "')");
        if (Spec.Storage == STORAGE_VPD) S.Fail(KV.first, Label, "a vpd token has no per-SKU value in the database");
        Bytes V = ReadValue(S, KV.second, Spec.Datum, Spec.Boolean, Label);
        // ReadLe64 takes eight bytes. RequireVpdBase has by now refused a base token that is not a
        // uint64, which is one reason it runs before Skus.
        if (IsVpdBase(Spec) && VpdBaseTooHigh(ReadLe64(V.data()))) RefuseVpdBase(KV.second, Label, "value");
        // The token's own entry fixes the room: with a 6-byte value and no max-size, a 7-byte SKU
        // value is refused and a shorter one passes.
        if (Spec.Datum == DATUM_PTR && V.size() > (Spec.MaxSize ? Spec.MaxSize : Spec.Value.size()))
          S.Fail(KV.second, Label, "sku value of " + std::to_string(V.size()) + " bytes exceeds max-size " +
                                       std::to_string((Spec.MaxSize ? Spec.MaxSize : Spec.Value.size())));
        Values.push_back({T, std::move(V)});
      }
    }
    // A SKU without 'values' is still recorded, with an empty list.
    Out.Db.Sku(Id, std::move(Values));
  }
}

void Loader::Options(const YAML::Node& N) {
  OnlyKeys(S, N, {"names", "zero-fill-size", "vpd-size"}, "", "options");
  if (N["names"]) Out.Db.Names = ReadBool(S, N["names"], "", "names");
  // The limit 16u << 20 is 16 MiB, or 16777216 bytes.
  if (N["vpd-size"]) Out.Db.VpdSize = UINT32(ReadUnsigned(S, N["vpd-size"], 16u << 20, "", "vpd-size"));
  if (N["zero-fill-size"]) {
    Out.Db.ZeroFillSize = UINT32(ReadUnsigned(S, N["zero-fill-size"], 0xFFFF, "", "zero-fill-size"));
    // CheckDatabaseSize reads a nonzero line here as "the option was written" and can then blame
    // the option for an oversized database.
    Out.ZeroFillSizeMark = {N["zero-fill-size"].Mark().line + 1, N["zero-fill-size"].Mark().column + 1};
  }
}

// 'vpd-base: ADDRESS' adds the VPD base token (a uint64 data token, space
// token 0x30006 of the VPD base space).
void Loader::VpdBase(const YAML::Node& N) {
  // The whole 64-bit range is read, so that an address too high for the IA-32 module gets the
  // refusal that explains why.
  const UINT64 Address = ReadUnsigned(S, N, ~UINT64(0), "", "vpd-base");
  if (VpdBaseTooHigh(Address)) RefuseVpdBase(N, "", "vpd-base");
  // Finds a base token already written out under 'tokens'. The space is matched by GUID because
  // the description may give it any name.
  for (const auto& [Key, Label] : SpaceTokens)
    if (GuidEqual(Out.Db.Spaces[Key.first].Guid, VPD_BASE_SPACE_GUID) && Key.second == VPD_BASE_TOKEN)
      S.Fail(N, "", "vpd-base is already described by token '" + Label + "'");
  const TokenId T = Out.Db.VpdBase(Address);
  const TokenSpec& Spec = Out.Db.Tokens[T];
  // Built as Token builds its labels, so SKU values can refer to this token as Space.Name or by
  // its bare name.
  const std::string Label = Out.Db.Spaces[*Spec.Space].Name + "." + Spec.Name;
  if (TokensByLabel.count(Label)) S.Fail(N, Label, "vpd-base needs this name, which another token has");
  Remember(N, Label, Spec.Name, T);
}

bool Loader::IsVpdBase(const TokenSpec& T) const { return Out.Db.IsVpdBase(T); }

// The VPD-kind tokens read their base from the VPD base token. Its value lies
// in the image, where the volume packer may write the address at which the
// VPD area lands.
void Loader::RequireVpdBase() {
  // Settled over all tokens first, because a vpd token may be described ahead of the base it
  // needs.
  bool HasBase = false;
  for (const TokenSpec& T : Out.Db.Tokens) HasBase |= IsVpdBase(T);
  for (TokenId I = 0; I < Out.Db.Tokens.size(); ++I) {
    const TokenSpec& T = Out.Db.Tokens[I];
    // For the token added by 'vpd-base' this node is the bare address, not a map, so keys are
    // looked up only inside the failing branches. VpdBase has already checked that address.
    const YAML::Node& N = TokenNodes[I];
    if (T.Storage == STORAGE_VPD && !HasBase)
      S.Fail(N["storage"], Out.TokenLabels[I], "vpd tokens need the VPD base: add 'vpd-base: ADDRESS'");
    if (!IsVpdBase(T)) continue;
    if (T.Storage != STORAGE_DATA || T.Datum != DATUM_64)
      S.Fail(N, Out.TokenLabels[I], "the VPD base token must be a uint64 token of data storage");
    if (T.InZeroFill)
      S.Fail(N["zero-fill"], Out.TokenLabels[I],
             "the VPD base token keeps its value in the image, where the packer can write it; drop zero-fill");
    // A base without a value has no eight bytes for ReadLe64 to read, hence the test for empty
    // first.
    if (!T.Value.empty() && VpdBaseTooHigh(ReadLe64(T.Value.data())))
      RefuseVpdBase(N["value"], Out.TokenLabels[I], "value");
  }
}

}  // namespace

// Parses the text and runs the section readers in a fixed order, whatever order the document uses.
// The first problem ends the load, so a returned description has passed every check here.
PlatformDescription LoadDescription(const std::string& Text, const std::string& FileName, pcd_image::Arch Target) {
  Loader L{{FileName}, Target, {}, {}, {}, {}, {}, {}, {}};
  YAML::Node Root;
  // The text check sits inside the try as well, so a parser exception from either call is reported
  // with its position in the description.
  try {
    detail::CheckYamlText(L.S, Text);
    Root = YAML::Load(Text);
  } catch (const YAML::ParserException& E) {
    L.S.Fail(E.mark, "", "YAML syntax: " + E.msg);
  }
  // An empty file would build an empty database; a description says what it holds.
  if (Root.IsNull()) L.S.Fail(YAML::Mark(), "", "the description is empty: it needs at least 'tokens'");
  OnlyKeys(L.S, Root, {"spaces", "tokens", "skus", "options", "vpd-base"}, "", "the description");
  if (Root["options"]) L.Options(Root["options"]);
  // The order carries dependencies: a token's number and an HII guid look up spaces, VpdBase looks
  // for clashes among the described tokens, RequireVpdBase must see the base whichever way it was
  // given, and Skus resolves names against the complete list.
  if (Root["spaces"]) L.Spaces(Root["spaces"]);
  if (Root["tokens"]) L.Tokens(Root["tokens"]);
  if (Root["vpd-base"]) L.VpdBase(Root["vpd-base"]);
  L.RequireVpdBase();
  if (Root["skus"]) L.Skus(Root["skus"]);
  return L.Out;
}

}  // namespace pcdtool
