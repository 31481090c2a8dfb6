#include "tools/pcdtool/description/yaml_text.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

namespace pcdtool::detail {
namespace {

// YAML texts hold printable characters, tab and line breaks; of the ASCII
// controls nothing else.
bool ControlByte(unsigned char C) { return (C < 0x20 && C != '\t' && C != '\n' && C != '\r') || C == 0x7F; }

// Walks the parser's events, keeping for every open mapping the keys seen so
// far. A mapping alternates key and value nodes; a key that is itself a
// collection is only stepped over.
class KeyScan : public YAML::EventHandler {
 public:
  explicit KeyScan(const Source& S) : S(S) {}

  void OnDocumentStart(const YAML::Mark& M) override {
    if (Documents++ > 0) S.Fail(M, "", "a second YAML document: a description is one document");
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& M, YAML::anchor_t) override { Leaf(M, ""); }
  void OnAlias(const YAML::Mark& M, YAML::anchor_t) override { Leaf(M, nullptr); }
  void OnScalar(const YAML::Mark& M, const std::string&, YAML::anchor_t, const std::string& Value) override {
    Leaf(M, Value.c_str());
  }
  void OnSequenceStart(const YAML::Mark& M, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Start(M, nullptr);
    Open.push_back({false, true, {}});
  }
  void OnSequenceEnd() override { End(); }
  void OnMapStart(const YAML::Mark& M, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Start(M, nullptr);
    Open.push_back({true, true, {}});
  }
  void OnMapEnd() override { End(); }

 private:
  struct Collection {
    bool Map;
    bool AtKey;                              // the next node of a mapping is a key
    std::map<std::string, YAML::Mark> Keys;  // scalar keys seen, where first
  };

  // A node begins; Scalar is its text when it is a scalar.
  void Start(const YAML::Mark& M, const char* Scalar) {
    if (Open.empty() || !Open.back().Map || !Open.back().AtKey || !Scalar) return;
    auto [It, New] = Open.back().Keys.emplace(Scalar, M);
    if (!New)
      S.Fail(M, "", "key '" + std::string(Scalar) + "' appears twice in this mapping (first at line " +
                        std::to_string(It->second.line + 1) + "); give it once");
  }
  // A node is complete: in a mapping, a key is followed by its value.
  void Done() {
    if (!Open.empty() && Open.back().Map) Open.back().AtKey = !Open.back().AtKey;
  }
  void Leaf(const YAML::Mark& M, const char* Scalar) {
    Start(M, Scalar);
    Done();
  }
  void End() {
    Open.pop_back();
    Done();
  }

  const Source& S;
  int Documents = 0;
  std::vector<Collection> Open;
};

}  // namespace

void CheckYamlText(const Source& S, const std::string& Text) {
  YAML::Mark At;
  At.line = 0;
  At.column = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (ControlByte(C)) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "0x%02x", C);
      S.Fail(At, "", std::string("byte ") + Hex + " is not allowed in a YAML text" +
                         (C == 0 ? " (is this a binary file?)" : ""));
    }
    if (C == '\n') {
      ++At.line;
      At.column = 0;
    } else {
      ++At.column;
    }
  }
  std::istringstream In(Text);
  YAML::Parser P(In);
  KeyScan Scan(S);
  while (P.HandleNextDocument(Scan)) {
  }
}

}  // namespace pcdtool::detail
