// The SKU delta area: records from DbLength rounded up to 8 until
// FullImageLength, each well formed and changing only bytes of PcdDb.
#include <algorithm>

#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image::detail {

void CheckSkus(CheckContext& C) {
  if (C.SkuListOk) {
    const UINT64 Count = C.View.U64(C.H.SkuListOffset);
    for (UINT64 I = 0; I < Count; ++I) {
      const UINT64 At = C.H.SkuListOffset + 8 + 8 * I;
      if (C.View.U64(At) >> 32)
        C.Report(0, "SKU list", "PCD_SKU_LIST.SkuIds", At,
                 "SKU id " + Hex(C.View.U64(At)) + " has a non-zero high half and can never be selected");
    }
  }
  const UINT32 End = UINT32(std::min<UINT64>(C.H.FullImageLength, C.View.Image.size()));
  UINT32 At = AlignUp8(C.H.DbLength);
  // A DbLength that the header check refused says nothing about where records start.
  if (C.H.DbLength < sizeof(PCD_DB_HEADER) || C.H.DbLength > C.View.Image.size()) return;
  while (At < End) {
    const std::string Where = "SKU record at " + Hex(At);
    auto Report = [&](const char* Field, UINT64 Offset, const std::string& Message) {
      C.Report(0, Where, Field, Offset, Message);
    };
    if (End - At < SKU_DELTA_RECORD_HEADER_SIZE) {
      Report("PCD_SKU_DELTA_RECORD", At,
             "record header of 20 bytes does not fit before FullImageLength " + Hex(C.H.FullImageLength));
      return;
    }
    const UINT8* P = C.View.Image.data() + At;
    const UINT32 Length = ReadLe32(P + offsetof(PCD_SKU_DELTA_RECORD, RecordLength));
    const UINT64 LengthAt = At + offsetof(PCD_SKU_DELTA_RECORD, RecordLength);
    if (Length < SKU_DELTA_RECORD_HEADER_SIZE) {
      Report("PCD_SKU_DELTA_RECORD.RecordLength", LengthAt, std::to_string(Length) + " is below 20");
      return;  // the walk cannot go on
    }
    if ((Length - SKU_DELTA_RECORD_HEADER_SIZE) % 4 != 0)
      Report("PCD_SKU_DELTA_RECORD.RecordLength", LengthAt, std::to_string(Length) + " is not 20 + 4n");
    if (Length > End - At)
      Report("PCD_SKU_DELTA_RECORD.RecordLength", LengthAt,
             "record of " + std::to_string(Length) + " bytes ends beyond FullImageLength " +
                 Hex(C.H.FullImageLength));
    // The first entry outside PcdDb is named; the others are counted on its line.
    const UINT32 Stop = At + std::min(Length, End - At);
    UINT32 FirstBad = 0, Bad = 0;
    for (UINT32 E = At + SKU_DELTA_RECORD_HEADER_SIZE; E + 4 <= Stop; E += 4) {
      if ((ReadLe32(C.View.Image.data() + E) & SKU_DELTA_OFFSET_MASK) < C.View.DbSize) continue;
      if (Bad++ == 0) FirstBad = E;
    }
    if (Bad)
      Report("PCD_SKU_DELTA_ENTRY", FirstBad,
             "ByteOffset " + Hex(ReadLe32(C.View.Image.data() + FirstBad) & SKU_DELTA_OFFSET_MASK) +
                 " is outside the database's " + Hex(C.View.DbSize) + " bytes" +
                 (Bad > 1 ? " (" + std::to_string(Bad - 1) + " more entries of the record as well)" : ""));
    const UINT64 Next = AlignUp8(UINT32(std::min<UINT64>(UINT64(At) + Length, 0xFFFFFFF8u)));
    if (Next <= At) return;
    At = UINT32(Next);
  }
}

}  // namespace pcd_image::detail
