// Decoding of a checked database image into tokens and SKU changes, for the
// dump. Decode refuses (throws std::runtime_error) an image in which
// CheckImage finds an error, so it reads only what the checks proved to be in
// place; warnings do not stop it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pcd_service_pei/pcd_db_format.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/text_forms.h"

namespace pcd_image {

using Bytes = std::vector<UINT8>;

struct DecodedToken {
  UINT32 Number = 0;                  // local token number
  std::string Name, SpaceName;        // empty when the image carries no names
  std::optional<UINT16> SpaceIndex;   // ex-map tokens: their space in the GUID table
  std::optional<UINT32> SpaceToken;
  UINT32 Datum = 0;
  bool Boolean = false;
  UINT32 Storage = 0;
  UINT32 Size = 0;                    // as GetSize reports it
  UINT16 MaxSize = 0, CurSize = 0;    // pointer tokens
  UINT32 SizePairOffset = 0;          // pointer tokens: where their size pair lies
  UINT32 ValueLocation = 0;           // descriptor offset bits
  Bytes Value;                        // current value or default (CurSize bytes for pointers); empty for VPD
  UINT32 VpdOffset = 0;
  std::u16string HiiName;
  UINT16 HiiSpaceIndex = 0, VarOffset = 0;
};

struct SkuChange {
  UINT32 Token = 0;
  Bytes Before, After;  // the token's value without and with the SKU
};

struct DecodedSku {
  UINT64 Id = 0;
  bool HasRecord = false;               // a usable delta record exists for it
  std::vector<SkuChange> Changes;       // by token
  std::vector<UINT32> OtherBytes;       // changed PcdDb offsets that belong to no token value
};

struct DecodedImage {
  ImageForm Form = ImageForm::RawSection;
  PCD_DB_HEADER Header{};
  std::vector<EFI_GUID> Guids;
  std::vector<DecodedToken> Tokens;     // local token n at n - 1
  // In SKU-list order. A database HOB holds no delta records: its SKUs carry
  // only their ids (Header.ActiveSku is the one selected).
  std::vector<DecodedSku> Skus;
};

// Throws when the image fails the check for the module of Target.
DecodedImage Decode(std::span<const UINT8> Image, ImageForm Form = ImageForm::RawSection, Arch Target = Arch::Ia32);

const char* TypeName(const DecodedToken& T);     // uint8 uint16 uint32 uint64 bool ptr
const char* StorageName(UINT32 Storage);         // data string vpd hii hii-string
// A fixed-size value's bytes (little-endian, up to 8) as a number.
UINT64 FixedValue(const Bytes& V);

}  // namespace pcd_image
