// PE32 images for IA-32: header checks, section layout and base relocation.
// A PEIM must be a PE32 (not PE32+) image for machine 0x14C with an EFI
// subsystem, import nothing, and carry its base relocations so that it can be
// placed at its address in flash and again at its address in memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/le_bytes.h"

namespace emu {

// A malformed or unsupported image; the message names the offset.
struct PeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
};

struct PeImage {
  uint32_t ImageBase = 0;       // the link-time base
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t EntryPoint = 0;      // RVA
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint16_t Subsystem = 0;
  uint32_t RelocRva = 0, RelocSize = 0;
  std::vector<PeSection> Sections;
  // Whether the file bytes are laid out as the image executes (every section
  // at file offset == RVA, no uninitialised tail), so it can run in place.
  bool ExecutesInPlace = false;
  std::string InPlaceProblem;   // why not, when ExecutesInPlace is false
};

constexpr uint32_t kPeScnMemWrite = 0x80000000u;

// Parses and checks File; throws PeError.
PeImage ParsePe(const Bytes& File);

// The image laid out at Base: sections copied to their RVAs, the rest zero,
// relocations applied, ImageBase in the header set to Base.
Bytes LoadPe(const Bytes& File, const PeImage& Image, uint32_t Base);

// Applies the relocations in place on an image laid out as it executes
// (file layout == memory layout), moving it from its current ImageBase to Base.
void RebaseInPlace(uint8_t* Laid, uint32_t Size, const PeImage& Image, uint32_t Base);

}  // namespace emu
