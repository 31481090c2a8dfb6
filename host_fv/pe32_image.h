// PE32, PE32+ and TE images, as the emulator's loader and the packers see
// them: the shared reader (pe_image/) with the load rules, and the image
// placed and relocated. A PEIM must be code for the machine its foundation
// runs (i386 in a PE32 image, x64 in a PE32+ one; TE for either) with an EFI
// subsystem, import nothing, and carry its base relocations so that it can be
// placed at its address in flash and again at its address in memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_pi/le_bytes.h"
#include "pe_image/image_reader.h"

namespace emu {

// A malformed or unsupported image; the message names the offset.
struct PeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;  // RVA
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;       // file offset of the data
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
};

enum class ImageForm { Pe32, Te };

struct PeImage {
  ImageForm Form = ImageForm::Pe32;
  PE_IMAGE_INFO Info{};
  uint16_t Machine = 0;         // IMAGE_FILE_MACHINE_I386 or IMAGE_FILE_MACHINE_X64
  uint64_t ImageBase = 0;       // the link-time address of RVA 0
  uint32_t HeaderRva = 0;       // RVA of the file's first byte: 0, or StrippedSize - 40 for TE
  // Offsets from the file's first byte as placed: what a loader allocates
  // and where it enters.
  uint32_t SizeOfImage = 0;
  uint32_t EntryPoint = 0;
  uint32_t SizeOfHeaders = 0;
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

// "PE32" or "TE".
const char* FormName(ImageForm Form);

// The image's form with its width: "PE32", "PE32+" or "TE".
const char* FormName(const PeImage& Image);

// "i386" or "x64" (what the load rules accept), else the number in hexadecimal.
std::string MachineName(uint16_t Machine);

// Section Index's name: up to 8 bytes, NUL-padded; unprintable bytes as '?'.
std::string SectionName(const Bytes& File, const PE_IMAGE_INFO& Info, uint32_t Index);

// A fault's text (pe_image/image_fault.h) with its fields filled in from
// the file and what the reader made of it; every tool prints this wording.
std::string FaultText(const Bytes& File, const PE_IMAGE_INFO& Info, const PE_IMAGE_FAULT& Fault);

// The message for a fault of the shared reader: "PE image offset 0x..: TEXT".
std::string FaultMessage(const Bytes& File, const PE_IMAGE_FAULT& Fault);

// Parses a PE32, PE32+ or TE file and checks the load rules of a loader for
// Machine (IMAGE_FILE_MACHINE_I386 or _X64; PE_MACHINE_EITHER for a tool
// that takes an image of either); throws PeError.
PeImage ParsePe(const Bytes& File, uint16_t Machine = PE_MACHINE_EITHER);

// The image laid out at Base (the address of its first byte): sections
// copied to their places, the rest zero, relocations applied, the base in
// the header updated. Throws PeError when the image's addresses cannot
// reach Base (an image of 4-byte addresses at or above 4 GiB).
Bytes LoadPe(const Bytes& File, const PeImage& Image, uint64_t Base);

// Applies the relocations in place on an image laid out as it executes
// (file layout == memory layout), moving its first byte to Base; throws
// PeError as LoadPe does.
void RebaseInPlace(uint8_t* Laid, uint32_t Size, const PeImage& Image, uint64_t Base);

// The terse form of a PE32 or PE32+ image; throws PeError when it cannot be
// made.
Bytes ConvertToTe(const Bytes& Pe);

// One line on an image for a listing: "x64 PE32+ image based at 0x...,
// entry 0x..., 768 bytes" (the base its header records, where RVA 0 lies),
// or "image refused: " and the loader's reason.
std::string DescribeImage(const Bytes& File);

}  // namespace emu
