// A sound database used by the check and decode tests, and helpers that
// break one thing in it at a time.
#pragma once

#include <functional>

#include "pcd_db_builder/pcd_db_builder.h"

namespace check_fixture {

using namespace pcd_db_builder;

inline constexpr EFI_GUID kGfxGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
inline constexpr EFI_GUID kSetupGuid = {0x5E7A5E7A, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

// Local tokens Debug (1), Str (2), Hii (3), Serial (4, VPD); ex tokens Width
// (5, Gfx 0x1001) and the VPD base (6); SKU 3 changes Width.
struct Sound {
  PcdDbDescription Db;
  SpaceId Gfx;
  TokenId Debug, Str, Hii, Serial, Width, VpdBase;
  Sound() {
    Gfx = Db.Space("Gfx", kGfxGuid);
    Debug = Db.Token({.Name = "Debug", .SpaceName = "Core", .Datum = DATUM_8, .Boolean = true, .Value = {1}});
    Str = Db.Token({.Name = "Str", .SpaceName = "Core", .Datum = DATUM_PTR, .Storage = STORAGE_STRING,
                    .Value = AsciiZ("abc"), .MaxSize = 8});
    Hii = Db.Token({.Name = "Hii", .SpaceName = "Core", .Datum = DATUM_16, .Storage = STORAGE_HII,
                    .Value = Le16(7), .Hii = {u"Setup", kSetupGuid, 2}});
    Serial = Db.Token({.Name = "Serial", .SpaceName = "Core", .Datum = DATUM_PTR, .Storage = STORAGE_VPD,
                       .MaxSize = 12, .VpdOffset = 0x10});
    Width = Db.Token({.Name = "Width", .Datum = DATUM_32, .Value = Le32(800)});
    Db.SpaceToken(Width, Gfx, 0x1001);
    VpdBase = Db.VpdBase(0xFFD00000);
    Db.Sku(3, {{Width, Le32(1024)}});
  }
};

// The sound image with the description changed first.
inline Bytes Described(const std::function<void(Sound&)>& Change) {
  Sound S;
  Change(S);
  return Build(S.Db).Image;
}

// The sound image with bytes written over it; Change sees where things are.
inline Bytes Patched(const std::function<void(Sound&, const BuildResult&)>& Change) {
  Sound S;
  const BuildResult R = Build(S.Db);
  Change(S, R);
  return Build(S.Db).Image;
}

inline void Put32(Sound& S, UINT32 Offset, UINT32 V) { S.Db.Patches.push_back({Offset, Le32(V)}); }
inline void Put16(Sound& S, UINT32 Offset, UINT16 V) { S.Db.Patches.push_back({Offset, Le16(V)}); }
inline void Put64(Sound& S, UINT32 Offset, UINT64 V) { S.Db.Patches.push_back({Offset, Le64(V)}); }

}  // namespace check_fixture
