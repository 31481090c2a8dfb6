// SKU selection: a listed SKU is selected once, and its byte deltas, read
// from the module's own firmware file, are stored into the database; and
// the selected SKU reported.
#include "pcd_service_pei/pcd_service.h"
#include "pei_support/freestanding_guard.h"

VOID EFIAPI SetSku(UINTN SkuId) {
  PCD_DB Db;
  if (!OpenPcdDb(&Db)) return;
  // The id at the interface's width: 32 bits on IA-32, 64 on X64.
  const UINT64 Wanted = SkuId;
  UINT8* Active = Db.Base + offsetof(PCD_DB_HEADER, ActiveSku);
  const UINT64 Current = ReadLe64(Active);
  if (Current == Wanted || Current != 0) return;
  if (!PcdDbSkuListed(Db, Wanted)) return;
  PCD_IMAGE Image;
  if (!LocateOwnImage(&Image)) return;

  // The first record of the SKU with BaseSku 0, among the records that lie
  // in the section and before FullImageLength.
  UINT32 At, Length = 0;
  if (!PcdSkuRecordOf(Image.Base, Image.Size, PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, DbLength)),
                      PcdDbHeader32(Db, offsetof(PCD_DB_HEADER, FullImageLength)), Wanted, &At, &Length))
    return;

  // A record that names a byte outside the database is refused whole, so a
  // SKU is never half applied.
  const UINT8* Record = Image.Base + At;
  if (!PcdSkuRecordInside(Record, Length, Db.Size)) return;
  PcdSkuStoreRecord(Db.Base, Record, Length);
  WriteLe64(Active, Wanted);
}

UINTN EFIAPI GetSku() {
  PCD_DB Db;
  // ActiveSku at the interface's width: its low 32 bits on IA-32, all 64 on X64.
  return OpenPcdDb(&Db) ? ReadLeUintn(Db.Base + offsetof(PCD_DB_HEADER, ActiveSku)) : 0;
}
