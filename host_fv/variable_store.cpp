#include "host_fv/variable_store.h"

#include <sstream>

namespace emu {

std::vector<Variable> ParseVariableFile(const std::string& Text, const std::string& FileName) {
  std::vector<Variable> Out;
  std::istringstream In(Text);
  std::string Line;
  for (int Number = 1; std::getline(In, Line); ++Number) {
    auto Fail = [&](const std::string& What) {
      throw VariableFileError(FileName + ":" + std::to_string(Number) + ": " + What);
    };
    if (const auto Hash = Line.find('#'); Hash != std::string::npos) Line.resize(Hash);
    std::istringstream Words(Line);
    std::string Name, GuidWord, Hex, Word;
    if (!(Words >> Name)) continue;
    if (!(Words >> GuidWord)) Fail("variable '" + Name + "' has no vendor GUID");
    const auto Vendor = ParseGuid(GuidWord);
    if (!Vendor) Fail("'" + GuidWord + "' is not a GUID in registry form");
    while (Words >> Word) Hex += Word;
    if (Hex.size() % 2) Fail("odd number of hex digits in the data of '" + Name + "'");
    Variable V;
    for (char C : Name) V.Name += char16_t(uint8_t(C));
    V.Vendor = *Vendor;
    for (size_t I = 0; I < Hex.size(); I += 2) {
      size_t Used = 0;
      unsigned long B = 0;
      try {
        B = std::stoul(Hex.substr(I, 2), &Used, 16);
      } catch (const std::exception&) {
        Used = 0;
      }
      if (Used != 2) Fail("'" + Hex.substr(I, 2) + "' is not a hex byte");
      V.Data.push_back(uint8_t(B));
    }
    for (const auto& E : Out)
      if (E.Name == V.Name && E.Vendor == V.Vendor) Fail("variable '" + Name + "' given twice");
    Out.push_back(std::move(V));
  }
  return Out;
}

}  // namespace emu
