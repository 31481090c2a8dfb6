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
  std::vector<PackFile> Files;
  std::vector<PackFileOptions> Options;  // of each file, in order
  VpdChoice Vpd;
};

// A tool's own option at A[I]: true when it took it (moving I past a value it
// read through Value), false when it does not know the option.
using ToolOption = std::function<bool(const std::string& Option, const std::function<std::string()>& Value)>;

// Parses A. Throws std::invalid_argument for a usage error (exit 2) and
// std::runtime_error for an input refused (exit 3): a file that cannot be
// read, an image the loader's rules refuse ("PATH: ..." with the reader's
// line), a dependency expression that does not compile. Images are read
// and checked as they are named; --te converts the --peim before it.
PackOptions ParsePackOptions(const std::vector<std::string>& A, const PackerRules& Rules, const ToolOption& Tool);

// The checks after the loop, and the sections the options add: a warning
// (through Warn) for a PEIM with RAW data and a derived name, a refusal for
// a file without --name where names are not derived, then the dependency
// expression and user-interface sections put in front of each PEIM's.
void FinishPackOptions(PackOptions& P, const PackerRules& Rules, const std::function<void(const std::string&)>& Warn);

}  // namespace emu
