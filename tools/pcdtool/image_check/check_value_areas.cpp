// Value areas: the bytes the module writes after the build (a token's value
// by the set services, an HII default by every successful variable read, a
// string token's pool item). Each must lie clear of every other value area
// and of everything the module reads to find values: the header, the tables,
// the offset words and HII descriptors, the HII variable names and the name
// texts. A write into any of them moves or changes another token, or the
// token itself, and the next read goes wherever the changed bytes point.
#include <algorithm>
#include <set>

#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image::detail {
namespace {

struct Area {
  UINT64 Start = 0, Length = 0;
  UINT32 Token = 0;       // 0: the header or a table
  bool Value = false;     // written by the module
  std::string What;       // "value", "VPD offset word", "the table of ExMapOffset"
  std::string Field;      // value areas: the field that places them, for the line
  UINT64 FieldOffset = 0;
};

struct Collector {
  CheckContext& C;
  std::vector<Area> Areas;

  void Add(Area A) {
    if (A.Length != 0 && C.View.Fits(A.Start, A.Length)) Areas.push_back(std::move(A));
  }
  void Table(const char* Field, UINT64 Start, UINT64 Length, bool Ok) {
    if (Ok) Add({Start, Length, 0, false, std::string("the table of ") + Field, "", 0});
  }
  void Word(UINT32 N, const char* What, UINT64 At, UINT64 Length) { Add({At, Length, N, false, What, "", 0}); }
  void Value(UINT32 N, const char* What, UINT64 At, UINT64 Length, const char* Field, UINT64 FieldOffset) {
    Add({At, Length, N, true, What, Field, FieldOffset});
  }
  // A u32 string-pool offset at At, and the Size-byte pool item it names.
  void PoolWord(UINT32 N, const char* What, UINT64 At, UINT64 Size) {
    Word(N, What, At, 4);
    if (C.PoolOk && C.View.Fits(At, 4))
      Value(N, "string-pool item", UINT64(C.H.StringPoolOffset) + C.View.U32(At), Size, What, At);
  }
  // A NUL-terminated text in the copied bytes, terminator included.
  void Text(UINT32 N, const char* What, UINT64 At, bool Utf16) {
    if (Utf16) {
      if (const auto End = C.Utf16End(At)) Add({At, *End + 2 - At, N, false, What, "", 0});
    } else if (const auto T = C.AsciiAt(At)) {
      Add({At, T->End + 1 - At, N, false, What, "", 0});
    }
  }
  void Tables();
  void Token(UINT32 N);
};

void Collector::Tables() {
  const PCD_DB_HEADER& H = C.H;
  Add({0, sizeof(PCD_DB_HEADER), 0, false, "the header", "", 0});
  Table("TokenInfoOffset", H.TokenInfoOffset, 4ull * H.TokenCount, C.DescriptorsOk);
  Table("ExMapOffset", H.ExMapOffset, 8ull * H.ExMapCount, C.ExMapOk);
  Table("SpaceGuidOffset", H.SpaceGuidOffset, 16ull * H.SpaceGuidCount, C.GuidsOk);
  Table("PtrSizeOffset", H.PtrSizeOffset, 4ull * C.PointerCount, C.SizePairsOk);
  if (C.SkuListOk) Table("SkuListOffset", H.SkuListOffset, 8 + 8 * PcdDbSkuCount(C.View.Layout), true);
  Table("NamePairOffset", H.NamePairOffset, 8ull * H.TokenCount, C.NamesOk && H.NamePairOffset != 0);
}

void Collector::Token(UINT32 N) {
  const TokenFields F = C.Fields(N);
  const UINT64 DescAt = F.At, Loc = F.Loc;
  const UINT32 Datum = F.Datum, Storage = F.Storage;
  const UINT64 Pool = C.H.StringPoolOffset;
  if (!ValidDatum(Datum)) return;  // reported with the token
  UINT64 Size = Datum;
  if (Datum == DATUM_PTR) {
    if (!C.SizePairsOk) return;
    Size = PcdMaxSize(C.View.Layout, UINT32(C.SizePairAt(N)));
  }
  switch (Storage) {
    case STORAGE_DATA:
      Value(N, "value", Loc, Size, "TokenDescriptor", DescAt);
      break;
    case STORAGE_STRING:
      PoolWord(N, "string-pool offset word", Loc, Size);
      break;
    case STORAGE_VPD:
      Word(N, "VPD offset word", Loc, 4);
      break;
    case STORAGE_HII:
    case STORAGE_HII_STRING: {
      Word(N, "PCD_HII_DESCRIPTOR", Loc, sizeof(PCD_HII_DESCRIPTOR));
      if (!C.View.Fits(Loc, sizeof(PCD_HII_DESCRIPTOR))) break;
      const UINT64 DefaultField = Loc + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset);
      const PCD_HII_FIELDS Hii = C.View.Hii(Loc);
      const UINT64 Default = Hii.DefaultOffset;
      if (C.PoolOk) Text(N, "HII variable name", Pool + Hii.NameOffset, true);
      if (Storage == STORAGE_HII) {
        Value(N, "default area", Default, Size, "PCD_HII_DESCRIPTOR.DefaultOffset", DefaultField);
      } else {
        PoolWord(N, "string-default offset word", Default, Size);
      }
      break;
    }
    default:
      break;  // a storage kind of no meaning: reported with the token
  }
}

std::string Describe(const CheckContext& C, const Area& A) {
  if (!A.Token) return A.What + " at " + Hex(A.Start);
  const std::string Name = C.Name(A.Token);
  return "the " + A.What + " of token " + std::to_string(A.Token) + (Name.empty() ? "" : " (" + Name + ")") +
         " at " + Hex(A.Start);
}

}  // namespace

void CheckValueAreas(CheckContext& C) {
  if (!C.DescriptorsOk) return;
  Collector Col{C, {}};
  Col.Tables();
  for (UINT32 N = 1; N <= C.H.TokenCount; ++N) Col.Token(N);
  // Name texts are shared between tokens; each is taken once.
  if (C.NamesOk && C.PoolOk && C.H.NamePairOffset != 0) {
    std::set<UINT64> Seen;
    for (UINT32 N = 1; N <= C.H.TokenCount; ++N) {
      UINT32 Names[2] = {};
      PcdDbNamePair(C.View.Layout, N, &Names[0], &Names[1]);  // the table lies inside (NamesOk)
      for (UINT32 Name : Names) {
        const UINT64 At = C.H.StringPoolOffset + UINT64(Name);
        if (Seen.insert(At).second) Col.Text(N, "name text", At, false);
      }
    }
  }

  // One sweep in address order. Each area is held against the area that
  // reaches furthest among those before it, a value area against any, any
  // other against the furthest value area: every line names a real overlap,
  // each value area has one line at most, and a value area that overlaps
  // anything has its line or an overlapping one has. Linear after the sort,
  // whatever the image holds.
  std::vector<Area>& A = Col.Areas;
  std::stable_sort(A.begin(), A.end(), [](const Area& X, const Area& Y) { return X.Start < Y.Start; });
  std::vector<bool> Reported(A.size(), false);
  auto End = [&](size_t I) { return A[I].Start + A[I].Length; };
  auto Line = [&](size_t S, size_t O) {
    if (Reported[S]) return;
    Reported[S] = true;
    C.Report(A[S].Token, "token", A[S].Field, A[S].FieldOffset,
             A[S].What + " of " + std::to_string(A[S].Length) + " bytes at " + Hex(A[S].Start) + " overlaps " +
                 Describe(C, A[O]));
  };
  constexpr size_t None = ~size_t(0);
  size_t FurthestAny = None, FurthestValue = None;
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I].Value && FurthestAny != None && End(FurthestAny) > A[I].Start) Line(I, FurthestAny);
    if (!A[I].Value && FurthestValue != None && End(FurthestValue) > A[I].Start) Line(FurthestValue, I);
    if (FurthestAny == None || End(I) > End(FurthestAny)) FurthestAny = I;
    if (A[I].Value && (FurthestValue == None || End(I) > End(FurthestValue))) FurthestValue = I;
  }
}

}  // namespace pcd_image::detail
