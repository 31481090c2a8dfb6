// SKU selection: a listed SKU is selected once, and its byte deltas, read
// from the module's own firmware file, are stored into the database.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/gateway.h"
#include "pei_support/freestanding_guard.h"

// The module's own firmware file; FindOwnFile searches for it.
const EFI_GUID OwnFileName = PCD_MODULE_FILE_GUID;

namespace {

constexpr UINT32 AlignDelta(UINT32 X) { return (X + SKU_DELTA_ALIGNMENT - 1) & ~(SKU_DELTA_ALIGNMENT - 1); }

// True when the SKU list names SkuId.
bool SkuListed(const PCD_DB& Db, UINT64 SkuId) {
  const UINT32 List = HeaderLe32(Db, offsetof(PCD_DB_HEADER, SkuListOffset));
  if (!InDb(Db, List, 0, sizeof(PCD_SKU_LIST))) return false;
  const UINT64 Count = ReadLe64(Db.Base + List);
  // Only the ids that lie in the database are searched.
  const UINT32 Room = (Db.Size - List - sizeof(PCD_SKU_LIST)) / 8;
  const UINT32 Usable = Count < Room ? UINT32(Count) : Room;
  for (UINT32 I = 0; I < Usable; ++I) {
    if (ReadLe64(Db.Base + List + sizeof(PCD_SKU_LIST) + I * 8) == SkuId) return true;
  }
  return false;
}

// The first RAW section of the module's file, found in the first volume
// that holds the file; false when there is none.
bool LocateFullImage(PCD_IMAGE* Image) {
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (UINT32 Instance = 0;; ++Instance) {
    EFI_PEI_FV_HANDLE Volume = nullptr;
    if (FfsFindNextVolume(Instance, &Volume) != EFI_SUCCESS) return false;
    if (FindOwnFile(Volume, &File) == EFI_SUCCESS) break;
  }
  return FindRawImage(File, Image);
}

// The first record of SkuId with BaseSku 0 among the delta records, which
// start at DbLength aligned to 8 and end at FullImageLength or at the end of
// the section, whichever comes first. The walk stops at a record shorter
// than its header or running past that end, so a damaged delta area cannot
// make it loop or read beyond the section.
const UINT8* FindSkuDeltaRecord(const PCD_DB& Db, const PCD_IMAGE& Image, UINT64 SkuId) {
  const UINT32 Full = HeaderLe32(Db, offsetof(PCD_DB_HEADER, FullImageLength));
  const UINT32 End = Full < Image.Size ? Full : Image.Size;
  UINT32 Offset = AlignDelta(HeaderLe32(Db, offsetof(PCD_DB_HEADER, DbLength)));
  while (Offset < End) {
    if (End - Offset < SKU_DELTA_RECORD_HEADER_SIZE) return nullptr;
    const UINT8* Record = Image.Base + Offset;
    const UINT32 Length = ReadLe32(Record + offsetof(PCD_SKU_DELTA_RECORD, RecordLength));
    if (Length < SKU_DELTA_RECORD_HEADER_SIZE || Length > End - Offset) return nullptr;
    if (ReadLe64(Record + offsetof(PCD_SKU_DELTA_RECORD, SkuId)) == SkuId &&
        ReadLe64(Record + offsetof(PCD_SKU_DELTA_RECORD, BaseSku)) == 0)
      return Record;
    const UINT32 Next = AlignDelta(Offset + Length);
    if (Next <= Offset) return nullptr;  // aligning wrapped at the top
    Offset = Next;
  }
  return nullptr;
}

}  // namespace

VOID EFIAPI SetSku(UINTN SkuId) {
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return;
  const UINT64 Wanted = UINT32(SkuId);
  UINT8* Active = Db.Base + offsetof(PCD_DB_HEADER, ActiveSku);
  const UINT64 Current = ReadLe64(Active);
  if (Current == Wanted || Current != 0) return;
  if (!SkuListed(Db, Wanted)) return;
  PCD_IMAGE Image;
  if (!LocateFullImage(&Image)) return;
  const UINT8* Record = FindSkuDeltaRecord(Db, Image, Wanted);
  if (Record == nullptr) return;

  const UINT32 Entries =
      (ReadLe32(Record + offsetof(PCD_SKU_DELTA_RECORD, RecordLength)) - SKU_DELTA_RECORD_HEADER_SIZE) / 4;
  const UINT8* Entry = Record + SKU_DELTA_RECORD_HEADER_SIZE;
  // A record that names a byte outside the database is refused whole, so a
  // SKU is never half applied.
  for (UINT32 I = 0; I < Entries; ++I) {
    if ((ReadLe32(Entry + I * 4) & SKU_DELTA_OFFSET_MASK) >= Db.Size) return;
  }
  for (UINT32 I = 0; I < Entries; ++I) {
    const UINT32 Delta = ReadLe32(Entry + I * 4);
    Db.Base[Delta & SKU_DELTA_OFFSET_MASK] = UINT8(Delta >> SKU_DELTA_VALUE_SHIFT);
  }
  WriteLe64(Active, Wanted);
}
