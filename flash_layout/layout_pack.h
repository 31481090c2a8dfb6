// A flash layout's volume as the packers' options: its files in order, each
// with its name, display name, dependency expression, RAW sections and image
// form, the PCD database (built from its description, or read as an image)
// as the PCD module's first RAW section, and the VPD area. fvpack and rompack
// then pack it as they pack their command lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flash_layout/flash_layout.h"
#include "host_fv/pack_options.h"

namespace flash_layout {

struct PackChoices {
  std::vector<std::string> ImageFolders;  // where images named without a folder are looked for
  std::optional<bool> Te;                 // every PEIM in this form, whatever the layout says
  // An image packed as the database instead of the layout's, as it is: the
  // VPD area is packed, but its address is not written into this image.
  std::string Database;
  // The processor to pack for, one of the layout's arch list (empty: its first).
  std::string Arch;
};

// Throws pcdtool::DescriptionError at the layout's line for what it names
// wrongly (an image not found, a file rompack needs named, a database built
// from a description that refuses), std::runtime_error as the options would.
// The database build's warnings go to Report.
emu::PackOptions LayoutPackOptions(const FlashLayout& L, const emu::PackerRules& Rules, const PackChoices& Choices,
                                   const std::function<void(const std::string&)>& Report);

// What a packer's command line asks of a layout: --flash LAYOUT, --images
// DIR (repeatable), --image-form te|pe32, --database IMAGE, --arch ia32|x64.
struct LayoutRequest {
  std::string Layout;
  PackChoices Choices;
};

// For a packer's option loop: true when O is one of the layout options
// (reading its value through Value). Throws std::invalid_argument for a bad value.
bool TakeLayoutOption(const std::string& O, const std::function<std::string()>& Value, LayoutRequest& R);
inline constexpr const char* kLayoutOptionsHelp = R"(  --flash LAYOUT    pack what the flash layout LAYOUT names (YAML; see
                    flash_layout/README.md): its files, database and VPD
                    area, at its size unless --size is given; no --peim or
                    --raw-file then
  --images DIR      where to look for images the layout names without a
                    folder (repeatable, in order; then beside the layout)
  --image-form te|pe32
                    pack every PEIM of the layout in this form
  --database IMAGE  pack IMAGE as the PCD database instead of the layout's,
                    as it is (the VPD base is not written into it)
  --arch ia32|x64   the processor to pack for, one the layout's arch names
                    (default: its first)
)";

// With R.Layout given: P's files become the layout's (files given on the
// command line too are refused), P.Size the layout's unless given, and L
// the layout read. Without: nothing changes.
void ApplyLayout(emu::PackOptions& P, const LayoutRequest& R, const emu::PackerRules& Rules, FlashLayout& L,
                 const std::function<void(const std::string&)>& Report);

}  // namespace flash_layout
