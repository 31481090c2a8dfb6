// The ex-token map, the VPD base token it must hold when VPD tokens exist,
// and the token-space GUID table the map's walks search by value.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image::detail {
namespace {

// Token-space GUID Index; the table lies inside the layout (GuidsOk).
EFI_GUID SpaceGuid(const CheckContext& C, UINT32 Index) {
  return GuidAt(C.View.Layout.Base + PcdDbSpaceGuid(C.View.Layout, Index));
}

bool VpdBaseGuidAt(const CheckContext& C, UINT16 Index) {
  if (!C.GuidsOk || Index >= C.H.SpaceGuidCount) return false;
  const EFI_GUID G = SpaceGuid(C, Index);
  const EFI_GUID& V = VPD_BASE_SPACE_GUID;
  bool Same = G.Data1 == V.Data1 && G.Data2 == V.Data2 && G.Data3 == V.Data3;
  for (int I = 0; I < 8; ++I) Same = Same && G.Data4[I] == V.Data4[I];
  return Same;
}

}  // namespace

// Lookups find a GUID by value and take its first entry, so a later equal
// entry is never reached, and the space walk, which finds the cursor's space
// by value, would hand out the later entry again and again.
void CheckSpaceGuids(CheckContext& C) {
  if (!C.GuidsOk) return;
  std::map<std::array<UINT8, 16>, UINT32> Seen;  // GUID bytes -> first entry
  for (UINT32 I = 0; I < C.H.SpaceGuidCount; ++I) {
    const UINT32 At = PcdDbSpaceGuid(C.View.Layout, I);
    std::array<UINT8, 16> Key;
    std::copy_n(C.View.Layout.Base + At, Key.size(), Key.begin());
    auto [It, New] = Seen.emplace(Key, I);
    if (!New)
      C.Report(0, "token-space GUID " + std::to_string(I), "EFI_GUID", At,
               GuidText(SpaceGuid(C, I)) + " repeats token-space GUID " + std::to_string(It->second));
  }
}

void CheckExMap(CheckContext& C) {
  const PCD_DB_HEADER& H = C.H;
  UINT32 VpdBase = 0;  // local token of the first (VPD base space, VPD_BASE_TOKEN) entry
  if (C.ExMapOk) {
    const UINT32 FirstEx = H.TokenCount >= H.ExMapCount ? H.TokenCount - H.ExMapCount + 1 : 1;
    std::map<std::pair<UINT16, UINT32>, UINT32> Seen;  // (space, space token) -> entry index
    // The whole map lies inside the layout (ExMapOk).
    for (UINT32 I = 0; I < PcdDbExMapInside(C.View.Layout); ++I) {
      const UINT8* Entry = PcdDbExEntry(C.View.Layout, I);
      const UINT64 E = UINT64(Entry - C.View.Layout.Base);
      const UINT32 SpaceToken = PcdExSpaceToken(Entry);
      const UINT16 Local = UINT16(PcdExLocalToken(Entry));
      const UINT16 Space = UINT16(PcdExSpaceIndex(Entry));
      const bool LocalOk = Local >= FirstEx && Local <= H.TokenCount;
      const UINT32 Token = LocalOk ? Local : 0;
      const std::string Where = "ex map entry " + std::to_string(I);
      auto Report = [&](const char* Field, size_t FieldOffset, const std::string& Message) {
        C.Report(Token, Where, Field, E + FieldOffset, Message);
      };
      if (!LocalOk)
        Report("PCD_EX_MAP_ENTRY.LocalToken", offsetof(PCD_EX_MAP_ENTRY, LocalToken),
               "local token " + std::to_string(Local) + " is outside " + std::to_string(FirstEx) + ".." +
                   std::to_string(H.TokenCount) + " (the tokens above TokenCount - ExMapCount)");
      if (Space >= H.SpaceGuidCount)
        Report("PCD_EX_MAP_ENTRY.SpaceIndex", offsetof(PCD_EX_MAP_ENTRY, SpaceIndex),
               "space index " + std::to_string(Space) + " is not below SpaceGuidCount " +
                   std::to_string(H.SpaceGuidCount));
      if (SpaceToken == 0)
        Report("PCD_EX_MAP_ENTRY.SpaceToken", offsetof(PCD_EX_MAP_ENTRY, SpaceToken),
               "space token 0 is the start value of token walks");
      auto [It, New] = Seen.emplace(std::make_pair(Space, SpaceToken), I);
      if (!New)
        Report("PCD_EX_MAP_ENTRY.SpaceToken", offsetof(PCD_EX_MAP_ENTRY, SpaceToken),
               "(space " + std::to_string(Space) + ", space token " + Hex(SpaceToken) + ") repeats ex map entry " +
                   std::to_string(It->second));
      if (!VpdBase && SpaceToken == VPD_BASE_TOKEN && VpdBaseGuidAt(C, Space)) VpdBase = Token ? Token : ~0u;
    }
  }

  if (!C.DescriptorsOk) return;
  UINT32 FirstVpd = 0;
  for (UINT32 N = 1; N <= H.TokenCount && !FirstVpd; ++N)
    if (C.Fields(N).Storage == STORAGE_VPD) FirstVpd = N;
  if (!FirstVpd || !C.ExMapOk || !C.GuidsOk) return;  // a broken table was reported already
  if (!VpdBase) {
    C.Report(FirstVpd, "token", "TokenDescriptor", C.Fields(FirstVpd).At,
             "VPD-kind token, but the ex map holds no VPD base token (space token 0x30006 in the VPD base space)");
    return;
  }
  if (VpdBase == ~0u) return;  // its entry's local number was reported above
  const TokenFields Base = C.Fields(VpdBase);
  if (Base.Storage == STORAGE_VPD)
    C.Report(VpdBase, "VPD base token", "TokenDescriptor", Base.At,
             "the VPD base token is itself VPD-kind: reading it would need its own value");
  else if (Base.Datum != DATUM_64)
    C.Report(VpdBase, "VPD base token", "TokenDescriptor", Base.At,
             "the VPD base token is read as 64 bits but has datum kind " + std::to_string(Base.Datum));
  else if (C.Target == Arch::Ia32 && Base.Storage == STORAGE_DATA && C.View.Fits(Base.Loc, 8) &&
           C.View.U64(Base.Loc) >> 32)
    // Every VPD read would land at the low half's address. The X64 module
    // takes the whole base: a VPD area above 4 GiB.
    C.Report(VpdBase, "VPD base token", "value", Base.Loc,
             Hex(C.View.U64(Base.Loc)) + " is at or above 4 GiB: the IA-32 module takes its low 32 bits, " +
                 Hex(C.View.U32(Base.Loc)) + ", as the VPD base (the X64 module takes it whole)");
  else if (Base.Storage == STORAGE_DATA && C.View.Fits(Base.Loc, 8) && C.View.U64(Base.Loc) == 0)
    // The placeholder a description gives when the packer is to write the
    // base (fvpack --vpd); left as it is, every VPD read lands at address 0.
    C.Warn(VpdBase, "VPD base token", "value", Base.Loc,
           "the VPD base is 0, the packer's placeholder: pack the volume with --vpd on the VPD file, or give the "
           "VPD area's address");
}

}  // namespace pcd_image::detail
