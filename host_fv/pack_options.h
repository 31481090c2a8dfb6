// The options fvpack and rompack share, parsed by one loop: the output, the
// size, and the files in volume order with their file options (each applying
// to the --peim or --raw-file before it). A tool gives its own options to
// the loop as a handler; everything else is refused the same way in both.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "host_fv/vpd_base.h"
#include "pe_image/image_reader.h"

namespace emu {

// What differs between the packers: the container's name in messages, the
// sizes it may have, and whether a file without --name is named from its bytes.
struct PackerRules {
  const char* Container = "volume";      // "volume" or "ROM"
  uint64_t SizeGranularity = 4096;       // --size: a multiple of this ...
  uint64_t MaxSize = 16u << 20;          // ... from SizeGranularity to this
  const char* MaxSizeWhy = "";           // why the limit, for the message
  bool DerivedNames = true;              // false: every file needs --name
};

struct PackOptions {
  std::string Out;
  uint64_t Size = 0;
  // --allow-damaged: pack images the loader refuses and a database the check
  // refuses as they are (to test what the foundations make of them).
  bool AllowDamaged = false;
  std::vector<PackFile> Files;
  std::vector<PackFileOptions> Options;  // of each file, in order
  VpdChoice Vpd;
  // The processor the volume's PEIMs are for (set by FinishPackOptions; IA-32
  // when it holds none or AllowDamaged skips the images' check). It decides
  // how far the volume's addresses reach and which module's rules the
  // database is checked by.
  uint16_t Machine = IMAGE_FILE_MACHINE_I386;
};

// A tool's own option at A[I]: true when it took it (moving I past a value it
// read through Value), false when it does not know the option.
using ToolOption = std::function<bool(const std::string& Option, const std::function<std::string()>& Value)>;

// The PCD module finds its database through its own file name, which it
// carries as a constant: an image holding those 16 bytes is the module.
bool IsPcdModule(const Bytes& Image);

// The steps the options stand for, for a packer whose files come from a
// flash layout rather than its command line; the option loop calls the same.
// Each applies to the last file added, and throws as the option would.
void AddPeim(PackOptions& P, const PackerRules& Rules, Bytes Image, const std::string& Source);
void AddRawFile(PackOptions& P, const PackerRules& Rules, Bytes Data, const std::string& Source);
void NameLastFile(PackOptions& P, const Guid& Name);
void SetLastUi(PackOptions& P, const std::string& Ui);
void SetLastDepex(PackOptions& P, const std::string& Expression);
void AddLastRaw(PackOptions& P, Bytes Data, const std::string& Source);
void ConvertLastToTe(PackOptions& P);
// AfterRaw: the VPD area is the last file's last RAW section, not the file.
void MarkLastVpd(PackOptions& P, const PackerRules& Rules, bool AfterRaw);

// Parses A. Throws std::invalid_argument for a usage error (exit 2) and
// std::runtime_error for an input refused (exit 3): a file that cannot be
// read, a dependency expression that does not compile, an image --te
// cannot convert. --te converts the --peim before it.
PackOptions ParsePackOptions(const std::vector<std::string>& A, const PackerRules& Rules, const ToolOption& Tool);

// The checks after the loop, and the sections the options add: a refusal
// for a file without --name where names are not derived; every PEIM image
// by the loader's rules for Machine ("PATH: ..." with the reader's line),
// or, when the tool does not know the machine of the volume's foundation,
// all for the machine of the first PEIM, unless AllowDamaged; a warning (through Report) for a PEIM with RAW data and a
// derived name; then the dependency expression and user-interface sections
// put in front of each PEIM's.
void FinishPackOptions(PackOptions& P, const PackerRules& Rules, const std::function<void(const std::string&)>& Report,
                       uint16_t Machine = PE_MACHINE_EITHER);

// The PCD module's database as packed in Volume (its file's first RAW
// section, the VPD base written) by the check pcdtool check runs for the
// module of P.Machine: each of
// its lines ("PATH: problem", warnings too) to Report, and a refusal after
// them when it finds an error, unless AllowDamaged. Nothing to check in a
// volume without the module's file.
void CheckPackedDatabase(const Bytes& Volume, const PackOptions& P, const PackerRules& Rules,
                         const std::function<void(const std::string&)>& Report);

}  // namespace emu
