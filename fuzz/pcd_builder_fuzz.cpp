// Fuzz target: the PCD module on images made by the database builder from a
// description decoded from the input (token spaces, tokens of every datum and
// storage kind, HII variables, VPD, SKUs with their deltas, raw delta
// records), with header fields overridden and image bytes patched, then an
// arbitrary sequence of service calls (see pcd_session.h).
//
// A description the builder refuses (BuildError) ends the input; anything
// else the builder does wrong is a finding too.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/pcd_session.h"
#include "pcd_db_builder/pcd_db_builder.h"

namespace {

using namespace pcd_db_builder;

constexpr EFI_GUID kSpaces[] = {
    {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}},
    {0xA0A1A2A3, 0xB0B1, 0xC0C1, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}},
    {0x5E7A5E7A, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}},
    VPD_BASE_SPACE_GUID,
};
const std::u16string kVariableNames[] = {u"Setup", u"A", u"BoardConfig"};
constexpr UINT32 kDatums[] = {DATUM_PTR, DATUM_8, DATUM_16, DATUM_32, DATUM_64};
constexpr UINT32 kStorages[] = {STORAGE_DATA, STORAGE_STRING, STORAGE_VPD, STORAGE_HII, STORAGE_HII_STRING};

UINT32 DatumBytes(UINT32 Datum) { return Datum == DATUM_PTR ? 0 : Datum; }

Bytes ValueFor(fuzz::FuzzInput& In, const TokenSpec& T, UINT32 MaxPtr) {
  if (T.Datum != DATUM_PTR) return In.BytesPadded(DatumBytes(T.Datum));
  return In.Bytes(In.Below(MaxPtr + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  pcd_fuzz::StartPlan Plan = pcd_fuzz::StartPlan::Decode(In);
  pcd_fuzz::Session S;

  PcdDbDescription D;
  const uint32_t Spaces = In.Below(4);
  for (uint32_t I = 0; I < Spaces; ++I) D.Space("Space" + std::to_string(I), kSpaces[In.Below(4)]);

  const uint32_t Tokens = In.Below(24);
  for (uint32_t I = 0; I < Tokens; ++I) {
    const uint8_t Kind = In.U8();
    const uint8_t Shape = In.U8();
    TokenSpec T;
    T.Name = "Token" + std::to_string(I);
    T.SpaceName = "Local";
    T.Datum = kDatums[Kind % 5];
    T.Storage = kStorages[(Kind / 5) % 5];
    T.Boolean = T.Datum == DATUM_8 && (Kind & 0x80);
    T.InZeroFill = (Shape & 1) && (T.Storage == STORAGE_DATA || T.Storage == STORAGE_HII);
    if (T.Datum == DATUM_PTR) {
      T.MaxSize = UINT16(In.Below(40));
      if (Shape & 2) T.CurSize = UINT16(In.Below(T.MaxSize + 2));
    }
    if (T.InZeroFill) T.Value.assign(T.Datum == DATUM_PTR ? T.MaxSize : DatumBytes(T.Datum), 0);
    else T.Value = ValueFor(In, T, T.MaxSize ? T.MaxSize : 24);
    T.VpdOffset = In.U8() * 4u;
    if (T.Storage == STORAGE_HII || T.Storage == STORAGE_HII_STRING) {
      T.Hii.Name = kVariableNames[In.Below(3)];
      T.Hii.Guid = kSpaces[In.Below(4)];
      T.Hii.VarOffset = UINT16(In.Below(24));
    }
    T.PadBefore = (Shape >> 2) & 3;
    if ((Shape & 0xF0) == 0xF0) T.RawDescriptor = In.U32();
    const TokenId Id = D.Token(T);
    if (Spaces != 0 && (Shape & 0x10)) D.SpaceToken(Id, In.Below(Spaces), In.U8() < 0xF0 ? In.Below(8) : In.U32());
  }
  if (In.Bit()) D.VpdBase(S.VpdBase());

  const uint32_t Skus = In.Below(4);
  for (uint32_t K = 0; K < Skus; ++K) {
    const UINT64 Id = 1 + In.Below(8);
    std::vector<SkuValue> Values;
    const uint32_t N = Tokens == 0 ? 0 : In.Below(4);
    for (uint32_t V = 0; V < N; ++V) {
      const TokenId T = In.Below(Tokens);
      Values.push_back({T, ValueFor(In, D.Tokens[T], D.Tokens[T].MaxSize)});
    }
    D.Sku(Id, Values);
  }
  if (In.Below(4) == 0) {
    RawDeltaRecord R;
    R.SkuId = 1 + In.Below(8);
    R.BaseSku = In.Below(4) == 0 ? 1 : 0;
    const uint32_t N = In.Below(6);
    for (uint32_t E = 0; E < N; ++E) R.Entries.push_back(In.U8() < 0xE0 ? (In.U8() | uint32_t(In.U8()) << 24) : In.U32());
    if (In.Bit()) R.RecordLength = In.U8() < 0xF0 ? In.Below(28) : In.U32();
    D.RawRecord(R);
    if (In.Bit()) D.SkuList = std::vector<UINT64>{R.SkuId};
  }
  D.Names = In.Below(4) != 0;
  D.ZeroFillSize = In.Below(64);
  D.PreTableBytes = In.Bytes(In.Below(8));

  // Header fields overridden: small values, values near a table, or anything.
  HeaderOverrides& H = D.Header;
  const uint32_t Overrides = In.Below(8) < 6 ? 0 : In.Below(4);
  for (uint32_t K = 0; K < Overrides; ++K) {
    const uint8_t Field = In.U8();
    const uint32_t V = (Field & 0x80) ? In.U32() : In.U8();
    switch (Field % 14) {
      case 0: H.DbLength = V; break;
      case 1: H.FullImageLength = V; break;
      case 2: H.ZeroFillSize = V; break;
      case 3: H.ActiveSku = V; break;
      case 4: H.TokenInfoOffset = V; break;
      case 5: H.ExMapOffset = V; break;
      case 6: H.SpaceGuidOffset = V; break;
      case 7: H.StringPoolOffset = V; break;
      case 8: H.PtrSizeOffset = V; break;
      case 9: H.SkuListOffset = V; break;
      case 10: H.NamePairOffset = V; break;
      case 11: H.TokenCount = UINT16(V); break;
      case 12: H.ExMapCount = UINT16(V); break;
      default: H.SpaceGuidCount = UINT16(V); break;
    }
  }

  BuildResult R;
  try {
    R = Build(D);
  } catch (const BuildError&) {
    return 0;
  }
  // Bytes of the finished image changed at random places.
  const uint32_t Patches = In.Below(8) < 5 ? 0 : In.Below(4);
  for (uint32_t K = 0; K < Patches && !R.Image.empty(); ++K) R.Image[In.Below16(uint32_t(R.Image.size()))] = In.U8();

  // The variables that HII tokens name, present or not, with data of any length.
  for (const TokenSpec& T : D.Tokens) {
    if (T.Storage != STORAGE_HII && T.Storage != STORAGE_HII_STRING) continue;
    if (In.Below(4) != 0) Plan.Variables.push_back({T.Hii.Name, T.Hii.Guid, In.Blob(48)});
  }

  if (S.Start(R.Image, Plan)) S.RunCalls(In);
  return 0;
}
