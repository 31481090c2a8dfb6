// A platform's flash layout: one YAML file beside its platform description
// that says how large the ROM is and what goes where in it, read by rompack
// (the ROM), fvpack (its volume) and pei_emu (its variables). Every refusal
// is one line naming the layout file, the line and the column. The format
// is documented in README.md beside this file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_pi/guid_text.h"

namespace flash_layout {

// A file the layout names, and where it names it.
struct LayoutPath {
  std::string Given;                  // as written
  std::string Path;                   // data files: resolved from the layout's folder; images: empty until found
  int Line = 0, Column = 0;           // 1-based
};

enum class FileKind { Peim, RawFile, Vpd };

struct LayoutFile {
  FileKind Kind = FileKind::Peim;
  LayoutPath File;                    // the image or RAW data; Vpd: its 'file' (Given empty: the database's VPD image)
  std::optional<emu::Guid> Name;
  std::string Ui, Depex;
  std::vector<LayoutPath> Raw;        // peim: RAW sections, in order
  std::optional<bool> Te;             // peim: its own image-form
  int Line = 0, Column = 0;           // where the entry starts
};

struct FlashLayout {
  std::string File;                   // the layout's path, for messages
  // The processors the platform's images are built for (ia32, x64), and the
  // one packed: the first, or the packer's --arch.
  std::vector<std::string> Arches{"ia32"};
  std::string Arch = "ia32";
  uint64_t Size = 0;
  std::optional<LayoutPath> Database;
  bool DatabaseIsDescription = false; // a .yaml or .yml text, built while packing
  std::optional<LayoutPath> Variables;
  bool Te = true;                     // the volume's image-form
  std::vector<LayoutFile> Files;
  LayoutPath BootBlock{"boot_block.bin"}, Foundation{"qemu_foundation.efi"};
};

// Reads the layout at Path. Throws pcdtool::DescriptionError.
FlashLayout LoadFlashLayout(const std::string& Path);
// The same from Text; Path names it in messages and is the base of relative paths.
FlashLayout ParseFlashLayout(const std::string& Text, const std::string& Path);

// An image the layout names: found in ImageFolders in order, then beside the
// layout when given without a folder; taken from the layout's folder when
// given with one. Throws pcdtool::DescriptionError at the name's line.
std::string FindImage(const FlashLayout& L, const LayoutPath& Image, const std::vector<std::string>& ImageFolders);

}  // namespace flash_layout
