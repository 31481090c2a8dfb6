// A structured description of a PCD database: token spaces, tokens with their
// kinds and values, SKUs with per-SKU values, and the raw escape hatches that
// tests use to produce malformed images on purpose.
//
//   PcdDbDescription Db;
//   SpaceId Gfx = Db.Space("Gfx", kGfxGuid);
//   TokenId W = Db.Token({.Name = "Width", .Datum = DATUM_32, .Value = Le32(800)});
//   Db.SpaceToken(W, Gfx, 0x1001);
//   Db.Sku(3, {{W, Le32(1024)}});
//   BuildResult R = Build(Db);
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pcd_db_builder/value_bytes.h"
#include "pcd_service_pei/pcd_db_format.h"

namespace pcd_db_builder {

// Handles into a description: positions in Tokens and Spaces.
using TokenId = size_t;
using SpaceId = size_t;

// Where an HII-kind token's value comes from.
struct HiiVariable {
  std::u16string Name{};    // variable name; stored NUL-terminated UTF-16 in the string pool
  EFI_GUID Guid{};        // vendor GUID; added to the GUID table unless already there
  UINT16 VarOffset = 0;   // offset of the value inside the variable's data
};

struct TokenSpec {
  std::string Name{};      // token name (name pairs)
  std::string SpaceName{}; // space name for a token without a space; a space's tokens use the space's name
  UINT32 Datum = DATUM_32;
  UINT32 Storage = STORAGE_DATA;
  bool Boolean = false;    // sets TOKEN_BOOL_FLAG
  // Initial value (DATA, STRING), default (HII kinds) or the bytes of the VPD
  // area (VPD, vpd_image.h; never in the database): the datum's size for
  // fixed kinds (empty = zeros), at most MaxSize bytes for pointer tokens.
  Bytes Value{};
  UINT16 MaxSize = 0;               // pointer tokens: bytes reserved; 0 = Value's size
  std::optional<UINT16> CurSize{};  // pointer tokens: default Value's size
  UINT32 VpdOffset = 0;             // VPD kind: offset from the VPD base
  HiiVariable Hii{};                // HII kinds
  // The value bytes (DATA value, HII default) lie in the zero tail behind
  // DbLength; the value must then be all zeros.
  bool InZeroFill = false;
  UINT32 PadBefore = 0;             // filler bytes laid before the value location
  std::optional<UINT32> RawDescriptor{}; // replaces the computed descriptor word

  // Set by PcdDbDescription::SpaceToken.
  std::optional<SpaceId> Space{};
  UINT32 SpaceToken = 0;
};

struct SpaceSpec {
  std::string Name{};
  EFI_GUID Guid{};
};

struct SkuValue {
  TokenId Token = 0;
  Bytes Value{};  // same size rules as TokenSpec::Value; a pointer token's CurSize follows it
};

// A SKU delta record as it stands; RecordLength defaults to 20 + 4 per entry.
struct RawDeltaRecord {
  UINT64 SkuId = 0;
  UINT64 BaseSku = 0;
  std::vector<PCD_SKU_DELTA_ENTRY> Entries{};
  std::optional<UINT32> RecordLength{};
};

// Header fields to write instead of the computed ones.
struct HeaderOverrides {
  std::optional<UINT32> DbLength, FullImageLength, ZeroFillSize;
  std::optional<UINT64> ActiveSku;
  std::optional<UINT32> TokenInfoOffset, ExMapOffset, SpaceGuidOffset, StringPoolOffset;
  std::optional<UINT32> PtrSizeOffset, SkuListOffset, NamePairOffset;
  std::optional<UINT16> TokenCount, ExMapCount, SpaceGuidCount;
};

// Bytes written over the finished image at Offset (inside it).
struct Patch {
  UINT32 Offset = 0;
  Bytes Data{};
};

// One record of the delta area: computed from a SKU's values, or raw.
struct DeltaRecordSpec {
  UINT64 SkuId = 0;
  std::vector<SkuValue> Values{};     // computed record
  std::optional<RawDeltaRecord> Raw{}; // raw record
};

struct PcdDbDescription {
  std::vector<SpaceSpec> Spaces;
  std::vector<TokenSpec> Tokens;
  std::vector<DeltaRecordSpec> Records;  // in image order

  bool Names = true;          // false: no name pairs, NamePairOffset 0
  UINT32 ZeroFillSize = 0;    // at least this many zero-tail bytes
  // The VPD area's size (vpd_image.h); by default up to its last value.
  std::optional<UINT32> VpdSize;
  std::array<UINT8, 20> Producer{};
  Bytes PreTableBytes;        // bytes between the header and the first table
  // The SKU list; by default the ids of the computed records, in order.
  std::optional<std::vector<UINT64>> SkuList;
  HeaderOverrides Header;
  std::vector<Patch> Patches;

  SpaceId Space(std::string Name, const EFI_GUID& Guid);
  TokenId Token(TokenSpec Spec);
  // Puts a token into a space's ex map under SpaceToken.
  void SpaceToken(TokenId Token, SpaceId Space, UINT32 Number);
  // The VPD base token: a 64-bit data token with space token VPD_BASE_TOKEN
  // in VPD_BASE_SPACE_GUID (the space is added when not yet described).
  TokenId VpdBase(UINT64 Address);
  // True for the token VpdBase adds, or one described in its place.
  bool IsVpdBase(const TokenSpec& T) const;
  // A SKU delta record computed from per-SKU values; SkuId joins the SKU list.
  void Sku(UINT64 SkuId, std::vector<SkuValue> Values);
  void RawRecord(RawDeltaRecord Record);
};

}  // namespace pcd_db_builder
