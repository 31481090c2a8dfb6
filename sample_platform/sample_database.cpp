/*
 * Describes the sample's PCD tokens, spaces and SKU deltas for the database builder, and supplies
 * the VPD bytes that two of the tokens refer to. The order of the calls matters: the local tokens
 * come first, a space exists before tokens join it, and the deltas come last because they use
 * token ids returned earlier.
 */
#include "sample_platform/sample_database.h"

#include "sample_platform/sample_ids.h"

using namespace pcd_db_builder;

Bytes SampleVpd() {
  Bytes V = Le32(0x5A17C0DE);   // serial number at VPD offset 0
  V.push_back(7);               // revision at offset 4
  // The serial number and the revision take bytes 0 to 4; bytes 5 to 15 are filler.
  V.resize(16, 0xFF);
  return V;
}

PcdDbDescription SampleDatabase() {
  PcdDbDescription Db;
  // Local tokens first: they take local numbers 1 and 2.
  const TokenId Debug = Db.Token({.Name = "DebugLevel", .SpaceName = "Sample", .Datum = DATUM_32, .Value = Le32(0x80000042)});
  Db.Token({.Name = "BootTimeout", .SpaceName = "Sample", .Datum = DATUM_16, .Value = Le16(5)});
  (void)Debug;
  const SpaceId Platform = Db.Space("SamplePlatform", SAMPLE_PLATFORM_SPACE_GUID);
  const SpaceId Board = Db.Space("SampleBoard", SAMPLE_BOARD_SPACE_GUID);
  // Adds a token and enters it in space S under Number. Only the callers whose token has a SKU
  // delta keep the returned id.
  auto InSpace = [&](SpaceId S, UINT32 Number, TokenSpec Spec) {
    const TokenId T = Db.Token(std::move(Spec));
    Db.SpaceToken(T, S, Number);
    return T;
  };
  const TokenId Baud = InSpace(Platform, kSerialBaud, {.Name = "SerialBaud", .Datum = DATUM_32, .Value = Le32(115200)});
  const TokenId Feature =
      InSpace(Platform, kFeatureEnabled, {.Name = "FeatureEnabled", .Datum = DATUM_8, .Boolean = true, .Value = Le8(1)});
  InSpace(Platform, kMemoryBase, {.Name = "MemoryBase", .Datum = DATUM_64, .Value = Le64(0x0000000100000000ull)});
  const TokenId Name = InSpace(Platform, kBoardName,
                               {.Name = "BoardName", .Datum = DATUM_PTR, .Storage = STORAGE_STRING,
                                .Value = AsciiZ("Sample Board A"), .MaxSize = 32});
  InSpace(Platform, kFanCurve, {.Name = "FanCurve", .Datum = DATUM_PTR, .Value = Bytes{10, 20, 30, 40}});
  // The VPD tokens carry an offset into SampleVpd instead of a value, so a change of the byte
  // layout there must be repeated here.
  InSpace(Platform, kVpdSerial, {.Name = "VpdSerial", .Datum = DATUM_32, .Storage = STORAGE_VPD, .VpdOffset = 0});
  InSpace(Platform, kVpdRevision, {.Name = "VpdRevision", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 4});
  const HiiVariable Setup{u"SampleSetup", SAMPLE_PLATFORM_SPACE_GUID, 0};
  InSpace(Platform, kSetupMode,
          {.Name = "SetupMode", .Datum = DATUM_8, .Storage = STORAGE_HII, .Value = Le8(3), .Hii = Setup});
  // Shares the variable of SetupMode: that token is the byte at offset 0, this one the two bytes
  // at offset 2.
  InSpace(Platform, kSetupTimeout,
          {.Name = "SetupTimeout", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(0x10),
           .Hii = {u"SampleSetup", SAMPLE_PLATFORM_SPACE_GUID, 2}});
  InSpace(Platform, kSetupLanguage,
          {.Name = "SetupLanguage", .Datum = DATUM_32, .Storage = STORAGE_HII, .Value = Le32(0xCAFE),
           .Hii = {u"SampleLanguage", SAMPLE_PLATFORM_SPACE_GUID, 0}});
  const TokenId Rev = InSpace(Board, kBoardRevision, {.Name = "Revision", .Datum = DATUM_32, .Value = Le32(0x00010002)});
  Db.VpdBase(kSampleVpdBase);
  // Two board variants.
  Db.Sku(1, {{Rev, Le32(0x00010003)}});
  // A SKU lists only the tokens that differ from the default, so SKU 1 keeps the baud rate of
  // 115200 while this one lowers it to 9600.
  Db.Sku(kSampleSkuSelected, {{Baud, Le32(9600)}, {Feature, Le8(0)}, {Name, AsciiZ("Sample Board B")},
                              {Rev, Le32(0x00020001)}});
  return Db;
}
