// The SKU delta area: records from DbLength rounded up to 8 until
// FullImageLength, each well formed and changing only bytes of PcdDb; SKU
// ids and records that SetSku can never use (warnings); then the database
// each listed SKU leaves behind, held to the token, ex map, GUID and
// value-area rules as the image's own database is.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image::detail {
namespace {

// A record as the walk met it.
struct Record {
  UINT32 At;
  UINT64 SkuId, BaseSku;
};

// One record of the delta area at At, RecordLength Length, of which Visible
// bytes lie before the area's end: its id, its length rule and the entries
// that lie in the area, each of which must name a byte of PcdDb.
void CheckRecord(CheckContext& C, std::vector<Record>& Records, UINT32 At, UINT32 Length, UINT32 Visible) {
  const UINT8* P = C.View.Image.data() + At;
  const std::string Where = "SKU record at " + Hex(At);
  auto Report = [&](const char* Field, UINT64 Offset, const std::string& Message) {
    C.Report(0, Where, Field, Offset, Message);
  };
  const UINT64 LengthAt = At + offsetof(PCD_SKU_DELTA_RECORD, RecordLength);
  Records.push_back({At, PcdSkuRecordSkuId(P), PcdSkuRecordBaseSku(P)});
  if ((Length - SKU_DELTA_RECORD_HEADER_SIZE) % 4 != 0)
    Report("PCD_SKU_DELTA_RECORD.RecordLength", LengthAt, std::to_string(Length) + " is not 20 + 4n");
  if (Length > Visible)
    Report("PCD_SKU_DELTA_RECORD.RecordLength", LengthAt,
           "record of " + std::to_string(Length) + " bytes ends beyond FullImageLength " + Hex(C.H.FullImageLength));
  // The first entry outside PcdDb is named; the others are counted on its line.
  UINT32 FirstBad = 0, Bad = 0;
  for (UINT32 I = 0; I < PcdSkuRecordEntries(Visible); ++I) {
    if (PcdSkuDeltaOffset(PcdSkuRecordEntry(P, I)) < C.View.DbSize) continue;
    if (Bad++ == 0) FirstBad = I;
  }
  if (Bad)
    Report("PCD_SKU_DELTA_ENTRY", At + SKU_DELTA_RECORD_HEADER_SIZE + 4 * FirstBad,
           "ByteOffset " + Hex(PcdSkuDeltaOffset(PcdSkuRecordEntry(P, FirstBad))) + " is outside the database's " +
               Hex(C.View.DbSize) + " bytes" +
               (Bad > 1 ? " (" + std::to_string(Bad - 1) + " more entries of the record as well)" : ""));
}

// The delta records, walked as SetSku walks them; false when the walk met a
// record that breaks the format (reported). The walk ends at a damaged
// record; one that is only too long for the area is still taken apart, as
// far as it lies in the area.
bool CheckRecords(CheckContext& C, std::vector<Record>& Records) {
  const size_t Before = C.Problems.size();
  // A DbLength that the header check refused says nothing about where records start.
  if (C.H.DbLength < sizeof(PCD_DB_HEADER) || C.H.DbLength > C.View.Image.size()) return false;
  const PCD_DB_VIEW Image = ViewOf(C.View.Image);
  const UINT32 End = std::min(C.H.FullImageLength, Image.Size);
  UINT32 At = 0;
  auto Visit = [&](const UINT8* P, UINT32 Length) {
    CheckRecord(C, Records, UINT32(P - Image.Base), Length, Length);
    return false;
  };
  if (PcdSkuDeltaWalk(Image.Base, Image.Size, C.H.DbLength, C.H.FullImageLength, Visit, &At) == PCD_SKU_WALK_DONE)
    return C.Problems.size() == Before;
  const std::string Where = "SKU record at " + Hex(At);
  if (End - At < SKU_DELTA_RECORD_HEADER_SIZE) {
    C.Report(0, Where, "PCD_SKU_DELTA_RECORD", At,
             "record header of 20 bytes does not fit before FullImageLength " + Hex(C.H.FullImageLength));
    return false;
  }
  const UINT32 Length = PcdSkuRecordLength(Image.Base + At);
  if (Length < SKU_DELTA_RECORD_HEADER_SIZE) {
    C.Report(0, Where, "PCD_SKU_DELTA_RECORD.RecordLength", At + offsetof(PCD_SKU_DELTA_RECORD, RecordLength),
             std::to_string(Length) + " is below 20");
    return false;  // the walk cannot go on
  }
  // Otherwise the record runs past the end of the area (checked as far as it
  // lies in it), or the next one would start beyond 4 GiB.
  if (Length > End - At) CheckRecord(C, Records, At, Length, End - At);
  return false;
}

// What the module serves as the format says but that can never take effect:
// SKU ids SetSku cannot select, and records it never applies.
void CheckSkuReach(CheckContext& C, const std::vector<Record>& Records, bool RecordsSound) {
  if (!C.SkuListOk) return;
  const UINT64 Count = PcdDbSkuCount(C.View.Layout);  // the whole list lies inside (SkuListOk)
  std::map<UINT64, UINT64> Listed;  // selectable id -> its entry
  std::set<UINT64> Usable;           // ids with a record of BaseSku 0
  for (const Record& R : Records)
    if (R.BaseSku == 0) Usable.insert(R.SkuId);
  for (UINT64 I = 0; I < Count; ++I) {
    const UINT32 At = PcdDbSkuIdAt(C.View.Layout, UINT32(I));
    const UINT64 Id = ReadLe64(C.View.Layout.Base + At);
    auto Warn = [&](const std::string& Message) { C.Warn(0, "SKU list", "PCD_SKU_LIST.SkuIds", At, Message); };
    // The X64 module's SetSku takes a 64-bit id; the IA-32 module's a 32-bit one.
    if (C.Target == Arch::Ia32 && Id >> 32) {
      Warn("SKU id " + Hex(Id) + " has a non-zero high half: SetSku takes a 32-bit id, so it can never be selected");
    } else if (Id == 0) {
      Warn("SKU id 0 stands for no SKU: SetSku never selects it");
    } else if (auto [It, New] = Listed.emplace(Id, I); !New) {
      Warn("SKU id " + std::to_string(Id) + " repeats entry " + std::to_string(It->second) + " of the list");
    } else if (RecordsSound && !Usable.count(Id)) {
      Warn("SKU " + std::to_string(Id) +
           " has no delta record with BaseSku 0: selecting it changes nothing and leaves no SKU selected");
    }
  }
  if (!RecordsSound) return;
  std::map<UINT64, UINT32> Applied;  // SKU id -> the record SetSku applies
  for (const Record& R : Records) {
    const std::string Where = "SKU record at " + Hex(R.At);
    if (R.BaseSku != 0) {
      C.Warn(0, Where, "PCD_SKU_DELTA_RECORD.BaseSku", R.At + offsetof(PCD_SKU_DELTA_RECORD, BaseSku),
             Hex(R.BaseSku) + " is not 0: SetSku passes over this record");
    } else if (!Listed.count(R.SkuId)) {
      C.Warn(0, Where, "PCD_SKU_DELTA_RECORD.SkuId", R.At,
             "SKU id " + Hex(R.SkuId) + " is not a selectable id of the SKU list: SetSku never applies this record");
    } else if (auto [It, New] = Applied.emplace(R.SkuId, R.At); !New) {
      C.Warn(0, Where, "PCD_SKU_DELTA_RECORD.SkuId", R.At,
             "the record at " + Hex(It->second) + " for SKU " + std::to_string(R.SkuId) +
                 " comes first: SetSku never applies this one");
    }
  }
}

// A SKU's delta changes PcdDb in place and every later read, walk and name
// query works on the result, so that database must keep the rules too. Each
// listed SKU with a record is checked once, with the record SetSku would
// apply: the first with its id and BaseSku 0. The header is the image's own.
// Only a database without problems of its own is taken through its SKUs: the
// walk below relies on every earlier rule.
void CheckSkuDatabases(CheckContext& C) {
  if (HasErrors(C.Problems)) return;
  std::vector<UINT8> Db(C.View.Image.begin(), C.View.Image.begin() + C.View.Copied);
  Db.resize(size_t(C.View.DbSize), 0);
  std::set<UINT32> Applied;  // record offsets already checked
  // A warning the image's own database gives is not said again per SKU.
  using WarningKey = std::tuple<UINT32, std::string, UINT64, std::string>;
  std::set<WarningKey> Own;
  for (const Problem& P : C.Problems)
    if (P.Kind == Severity::Warning) Own.insert({P.Token, P.Field, P.Offset, P.Message});
  const PCD_DB_VIEW Image = ViewOf(C.View.Image);
  const UINT64 Count = PcdDbSkuCount(C.View.Layout);
  for (UINT64 I = 0; I < Count; ++I) {
    const UINT64 Id = ReadLe64(C.View.Layout.Base + PcdDbSkuIdAt(C.View.Layout, UINT32(I)));
    UINT32 Record = 0, Length = 0;
    if (!PcdSkuRecordOf(Image.Base, Image.Size, C.H.DbLength, C.H.FullImageLength, Id, &Record, &Length) ||
        Length == SKU_DELTA_RECORD_HEADER_SIZE || !Applied.insert(Record).second)
      continue;

    CheckContext S = C;
    S.Problems.clear();
    std::vector<UINT8> Changed = Db;
    // Every entry names a byte of PcdDb (CheckRecords).
    ApplySkuRecord(Changed, Image.Base + Record, Length);
    const std::vector<UINT8> Layout = WithHeaderOf(C.View.Image, Changed);
    // The zero tail is real bytes here: the record may have written into it.
    S.View.Image = Changed;
    S.View.Copied = UINT32(S.View.DbSize);
    S.View.Layout = ViewOf(Layout);
    S.Texts.reset();
    S.Under = "under SKU " + std::to_string(Id);
    // The datum kinds may have changed, and with them the size-pair table.
    S.CountPointerTokens();
    if (S.SizePairsOk && S.PointerCount != C.PointerCount && !S.View.Fits(S.H.PtrSizeOffset, 4ull * S.PointerCount)) {
      S.Header("PtrSizeOffset", offsetof(PCD_DB_HEADER, PtrSizeOffset),
               "table of " + std::to_string(4ull * S.PointerCount) + " bytes (" + std::to_string(S.PointerCount) +
                   " pointer tokens) at " + Hex(S.H.PtrSizeOffset) + " does not fit the database's " +
                   Hex(S.View.DbSize) + " bytes");
      S.SizePairsOk = false;
    }
    CheckTokens(S);
    CheckExMap(S);
    CheckSpaceGuids(S);
    CheckValueAreas(S);
    for (Problem& P : S.Problems)
      if (P.Kind == Severity::Error || !Own.count({P.Token, P.Field, P.Offset, P.Message}))
        C.Problems.push_back(std::move(P));
  }
}

}  // namespace

void CheckSkus(CheckContext& C) {
  std::vector<Record> Records;
  const bool RecordsSound = CheckRecords(C, Records);
  CheckSkuReach(C, Records, RecordsSound);
  CheckSkuDatabases(C);
}

}  // namespace pcd_image::detail
