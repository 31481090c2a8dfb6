// Validation of a database image against every rule the PCD module relies on
// but does not test itself. Works on untrusted bytes: nothing is read outside
// the span, and every walk is bounded, so it can run on any input.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pi/base.h"

namespace pcd_image {

// The checks sort every finding into one of two kinds. An error is what the
// format forbids or what makes the module misbehave or refuse; a warning is
// an image the module serves as the format says, with something in it that
// can never take effect (a SKU that cannot be selected, a record that is
// never applied) or that the module reads otherwise than it looks.
enum class Severity { Error, Warning };

struct Problem {
  Severity Kind = Severity::Error;
  UINT32 Token = 0;       // local token number; 0 when the problem is not a token's
  std::string TokenName;  // "Space.Name" when the image carries usable names
  std::string Where;      // the structure: "header", "ex map entry 2", "SKU record at 0x1e8"
  std::string Field;      // the field, by its format name
  UINT64 Offset = 0;      // image offset of the field
  std::string Message;
};

// One line: "token 3 (Gfx.Width): TokenDescriptor at 0x5a: ..."; a warning's
// line starts with "warning: ".
std::string FormatProblem(const Problem& P);

bool HasErrors(const std::vector<Problem>& Problems);

// The largest database HOB the foundation makes: HobLength is 16 bits and is
// rounded up to a multiple of 8, so 65528 bytes with the 24-byte GUID HOB
// header, which leaves 65504 for DbLength + ZeroFillSize.
inline constexpr UINT32 kMaxHobLength = 65528;
inline constexpr UINT32 kGuidHobHeader = 24;
inline constexpr UINT32 kMaxDatabaseSize = kMaxHobLength - kGuidHobHeader;

// The processor of the module that is to serve the image. One image serves
// both; they differ in what they accept: the set-notification table holds
// 8 callback addresses a token, 32 bytes on IA-32 and 64 on X64 (so one HOB
// holds it for at most 2047 tokens on IA-32, 1023 on X64, and the module
// refuses a larger database at its start), the VPD base is taken as its low
// 32 bits on IA-32, whole on X64, and so is a SKU id.
enum class Arch { Ia32, X64 };
constexpr UINT32 NotifyBytesPerToken(Arch A) { return A == Arch::X64 ? 64 : 32; }
constexpr const char* ArchName(Arch A) { return A == Arch::X64 ? "X64" : "IA-32"; }

// What the bytes are: the RAW section the PCD module copies its database
// from (database, then the SKU delta records), or the data of the database
// HOB it made (the database with its zero tail as the services left it:
// values written, a SKU's deltas applied and ActiveSku set, and no delta
// records, which stay in flash).
enum class ImageForm { RawSection, DatabaseHob };

// Every problem found in Image by the rules of the module for Target; a
// text where the image belongs gets one problem that says so. In the HOB
// form the rules that hold for an image before the boot only (ActiveSku 0,
// FullImageLength inside, the delta records) are not applied, and the zero
// tail is read as it is.
std::vector<Problem> CheckImage(std::span<const UINT8> Image, ImageForm Form = ImageForm::RawSection,
                                Arch Target = Arch::Ia32);

// The data of a database HOB, given the whole HOB (its GUID-extension header
// first, named PCD_DB_HOB_GUID); throws std::runtime_error saying what else
// the bytes are.
std::span<const UINT8> DatabaseHobData(std::span<const UINT8> Hob);

}  // namespace pcd_image
