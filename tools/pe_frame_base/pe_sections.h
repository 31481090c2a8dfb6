// The sections of a PE32 symbol file by name (long names through the COFF
// string table, as the linker writes them for .debug_*), and the file with
// some of its trailing discardable sections given new contents.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "pe_image/image_reader.h"
#include "tools/pe_frame_base/dwarf_bytes.h"
#include "tools/pe_frame_base/rewrite.h"

namespace frame_base {

struct NamedSection {
  std::string Name;
  pe_image::SECTION Header;
};

class SymbolFile {
 public:
  // Throws DwarfError when Bytes is no PE32 image or a name cannot be read.
  explicit SymbolFile(Bytes File);

  const PE_IMAGE_INFO& Info() const { return Info_; }
  const std::vector<NamedSection>& Sections() const { return Sections_; }
  // The VirtualSize bytes of the section named Name; empty when there is none.
  std::span<const uint8_t> Contents(const std::string& Name) const;
  uint64_t AddressOf(const std::string& Name) const;

  // The file with the sections named in New holding those bytes. Every
  // section from the first one replaced on must be discardable (debug
  // data); they are laid out again one behind the other, and the string
  // table behind them, with the headers' sizes and pointers updated.
  Bytes With(const std::map<std::string, Bytes>& New) const;

 private:
  Bytes File_;
  PE_IMAGE_INFO Info_{};
  std::vector<NamedSection> Sections_;
  uint32_t Symbols_ = 0, StringTable_ = 0, StringTableSize_ = 0;  // the COFF symbol and string tables
};

// The DWARF sections, code and entry point of a symbol file, as the rewrite
// takes them; empty spans for sections the file lacks.
SymbolFileDwarf DwarfOf(const SymbolFile& File);

}  // namespace frame_base
