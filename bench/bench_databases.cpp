#include "bench/bench_databases.h"

#include <string>

#include "pcd_db_builder/pcd_db_builder.h"

namespace bench {
namespace {

namespace db = pcd_db_builder;

// Token-space GUIDs of the benchmarks: distinct in their first word.
EFI_GUID SpaceGuid(uint32_t Index) {
  return {0xB3A50000u + Index, 0x5E1C, 0x4D27, {0x9A, 0x0F, 0x61, 0x2C, 0x8B, 0x44, 0xD7, uint8_t(Index)}};
}

// Pads to two digits: 5 gives "Space05", 100 gives "Space100".
std::string Numbered(const char* Stem, uint32_t N) {
  char B[32];
  std::snprintf(B, sizeof B, "%s%02u", Stem, N);
  return B;
}

// The variable the HII tokens read (BenchSetup, VarOffset 4): 4 bytes in
// front of the value, which is little-endian at bytes 4-7.
emu::Variable SetupVariable(uint32_t Value) {
  emu::Variable Setup;
  Setup.Name = u"BenchSetup";
  Setup.Vendor = emu::GuidFromPi(SpaceGuid(0));
  Setup.Data = {0x00, 0x11, 0x22, 0x33};
  // Low byte first: 0xC0DE5E70 is stored as 70 5E DE C0.
  for (unsigned B = 0; B < 4; ++B) Setup.Data.push_back(uint8_t(Value >> (8 * B)));
  return Setup;
}

// Leaves Variables to the caller. LocalCount relies on one map entry per space token: the
// reference database has 41 tokens and 12 entries, so 29 locals.
void Finish(BenchDb& Out, const db::PcdDbDescription& Db) {
  const db::BuildResult R = db::Build(Db);
  Out.Image = R.Image;
  Out.TokenCount = R.Header.TokenCount;
  Out.LocalCount = uint32_t(R.Header.TokenCount) - R.Header.ExMapCount;
  for (const auto& S : Db.Spaces) Out.Spaces.push_back(emu::GuidFromPi(S.Guid));
}

}  // namespace

ReferenceDb MakeReferenceDb() {
  db::PcdDbDescription Db;
  Db.Token({.Name = "Local32", .SpaceName = "Bench", .Datum = DATUM_32, .Value = db::Le32(ReferenceDb::kLocal32Value)});
  Db.Token({.Name = "LocalBytes", .SpaceName = "Bench", .Datum = DATUM_PTR, .Value = db::Bytes(16, 0x5A), .MaxSize = 32});
  Db.Token({.Name = "LocalText", .SpaceName = "Bench", .Datum = DATUM_PTR, .Storage = STORAGE_STRING,
            .Value = db::AsciiZ("reference board"), .MaxSize = 32});
  // The value here is 0 while the variable holds kSetupValue, so a read that missed the variable
  // would show.
  Db.Token({.Name = "LocalSetup", .SpaceName = "Bench", .Datum = DATUM_32, .Storage = STORAGE_HII,
            .Value = db::Le32(0), .Hii = {u"BenchSetup", SpaceGuid(0), 4}});
  std::vector<db::SkuValue> SkuValues;
  for (uint32_t I = 0; I < ReferenceDb::kSkuEntries / 4; ++I) {
    const db::TokenId T = Db.Token({.Name = Numbered("SkuWord", I), .SpaceName = "Bench", .Datum = DATUM_32});
    // No byte carries into the next: the last word, I = 24, is 0x293A4B5C.
    SkuValues.push_back({T, db::Le32(0x11223344u + I * 0x01010101u)});  // all four bytes differ from 0
  }
  const char* const SpaceNames[] = {"BenchSpaceA", "BenchSpaceB", "BenchSpaceC"};
  for (uint32_t S = 0; S < 3; ++S) {
    const db::SpaceId Space = Db.Space(SpaceNames[S], SpaceGuid(S));
    for (uint32_t K = 1; K <= ReferenceDb::kSpaceTokensEach; ++K) {
      // The value equals the space token number, so S = 1, K = 2 gives 0x2002 for both.
      const db::TokenId T =
          Db.Token({.Name = Numbered("Word", K), .Datum = DATUM_32, .Value = db::Le32(0x1000u * (S + 1) + K)});
      Db.SpaceToken(T, Space, 0x1000u * (S + 1) + K);
    }
  }
  Db.Sku(ReferenceDb::kSku, std::move(SkuValues));

  ReferenceDb Out;
  Finish(Out, Db);
  Out.Variables.push_back(SetupVariable(ReferenceDb::kSetupValue));
  return Out;
}

HiiSpaceDb MakeHiiSpaceDb() {
  db::PcdDbDescription Db;
  Db.Token({.Name = "Local32", .SpaceName = "Bench", .Datum = DATUM_32, .Value = db::Le32(1)});
  const db::SpaceId Space = Db.Space("BenchHii", SpaceGuid(0));
  const db::TokenId T = Db.Token({.Name = "SpaceSetup", .Datum = DATUM_32, .Storage = STORAGE_HII,
                                  .Value = db::Le32(0), .Hii = {u"BenchSetup", SpaceGuid(0), 4}});
  Db.SpaceToken(T, Space, HiiSpaceDb::kSpaceToken);
  HiiSpaceDb Out;
  Finish(Out, Db);
  Out.Variables.push_back(SetupVariable(HiiSpaceDb::kValue));
  return Out;
}

VpdHiiBaseDb MakeVpdHiiBaseDb(uint32_t VpdBase) {
  db::PcdDbDescription Db;
  Db.Token({.Name = "LocalVpd64", .SpaceName = "Bench", .Datum = DATUM_64, .Storage = STORAGE_VPD, .VpdOffset = 0});
  const db::SpaceId Space = Db.Space("BenchVpd", SpaceGuid(0));
  Db.SpaceToken(Db.Token({.Name = "Vpd32", .Datum = DATUM_32, .Storage = STORAGE_VPD}), Space, VpdHiiBaseDb::kSpace32);
  Db.SpaceToken(Db.Token({.Name = "Vpd64", .Datum = DATUM_64, .Storage = STORAGE_VPD}), Space, VpdHiiBaseDb::kSpace64);
  Db.SpaceToken(Db.Token({.Name = "VpdPtr", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .MaxSize = 8, .CurSize = 8}),
                Space, VpdHiiBaseDb::kSpacePtr);
  const db::TokenId Base = Db.VpdBase(0);
  Db.Tokens[Base].Storage = STORAGE_HII;
  Db.Tokens[Base].Hii = {u"BenchVpdBase", SpaceGuid(0), 0};
  VpdHiiBaseDb Out;
  Finish(Out, Db);
  emu::Variable V;
  V.Name = u"BenchVpdBase";
  V.Vendor = emu::GuidFromPi(SpaceGuid(0));
  for (unsigned B = 0; B < 8; ++B) V.Data.push_back(uint8_t(uint64_t(VpdBase) >> (8 * B)));
  Out.Variables.push_back(V);
  return Out;
}

BenchDb MakeTokenSeriesDb(uint32_t Count) {
  db::PcdDbDescription Db;
  Db.Names = false;
  // An odd Count gives the spare token to the space: 11 makes 5 locals and 6 in the space. Count
  // must be at least 2, because the pointer local is added even when Locals is 0.
  const uint32_t Locals = Count / 2, InSpace = Count - Locals;
  for (uint32_t I = 1; I < Locals; ++I) Db.Token({.Datum = DATUM_32, .Value = db::Le32(I)});
  Db.Token({.Datum = DATUM_PTR, .Value = db::Bytes(8, 0xA5), .MaxSize = 8});
  const db::SpaceId Space = Db.Space("Series", SpaceGuid(0));
  for (uint32_t I = 1; I <= InSpace; ++I) {
    // The offset keeps these values apart from those of the locals, so a read of the wrong half is
    // noticed.
    const db::TokenId T = Db.Token({.Datum = DATUM_32, .Value = db::Le32(0x10000u + I)});
    Db.SpaceToken(T, Space, I);
  }
  BenchDb Out;
  Finish(Out, Db);
  return Out;
}

BenchDb MakeSpaceSeriesDb(uint32_t Spaces) {
  db::PcdDbDescription Db;
  Db.Names = false;
  Db.Token({.Datum = DATUM_32, .Value = db::Le32(1)});
  for (uint32_t S = 0; S < Spaces; ++S) {
    const db::SpaceId Space = Db.Space(Numbered("Space", S), SpaceGuid(S));
    for (uint32_t K = 1; K <= 2; ++K) {
      // The space index sits above the low byte: the second token of space 9 holds 0x902.
      const db::TokenId T = Db.Token({.Datum = DATUM_32, .Value = db::Le32(0x100u * S + K)});
      Db.SpaceToken(T, Space, K);
    }
  }
  BenchDb Out;
  Finish(Out, Db);
  return Out;
}

}  // namespace bench
