// The database build at the module's first start, and finding the database
// again at every later call.
#include "pcd_service_pei/pcd_db.h"
#include "pei_support/gateway.h"
#include "pei_support/hob.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

namespace {
// Largest data size a GUID-extension HOB can carry.
constexpr UINT32 MAX_HOB_DATA = EFI_HOB_MAX_LENGTH - sizeof(EFI_HOB_GUID_TYPE);
}  // namespace

UINT8* BuildPcdDb(EFI_PEI_FILE_HANDLE FileHandle, EFI_STATUS* Status) {
  VOID* Section = nullptr;
  if (FindRawSection(FileHandle, &Section) != EFI_SUCCESS || Section == nullptr) {
    *Status = EFI_NOT_FOUND;
    return nullptr;
  }
  const UINT8* Image = BytesAt(Section);
  const UINT32 DbLength = ReadLe32(Image + offsetof(PCD_DB_HEADER, DbLength));
  const UINT32 ZeroFill = ReadLe32(Image + offsetof(PCD_DB_HEADER, ZeroFillSize));
  const UINT32 TableSize = ReadLe16(Image + offsetof(PCD_DB_HEADER, TokenCount)) * NOTIFY_BYTES_PER_TOKEN;
  // Both HOBs are checked before either is made, so a refused image leaves
  // nothing behind. The header must lie in the copied bytes: every service
  // reads it without further checks.
  if (DbLength < sizeof(PCD_DB_HEADER) || DbLength > MAX_HOB_DATA || ZeroFill > MAX_HOB_DATA - DbLength ||
      TableSize > MAX_HOB_DATA) {
    *Status = EFI_BAD_BUFFER_SIZE;
    return nullptr;
  }
  const UINT32 Size = DbLength + ZeroFill;
  UINT8* Db = static_cast<UINT8*>(AddGuidHob(&PCD_DB_HOB_GUID, Size));
  if (Db == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  ZeroBytes(Db, Size);
  CopyBytes(Db, Image, DbLength);
  VOID* Table = AddGuidHob(&PCD_MODULE_FILE_GUID, TableSize);
  if (Table == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  ZeroBytes(Table, TableSize);
  *Status = EFI_SUCCESS;
  return Db;
}

bool OpenPcdDb(PCD_DB* Db) {
  UINT8* Hob = static_cast<UINT8*>(FirstHobWithGuid(&PCD_DB_HOB_GUID));
  if (Hob == nullptr) return false;
  const UINT32 Length = HobLengthOf(Hob);
  if (Length < sizeof(EFI_HOB_GUID_TYPE) + sizeof(PCD_DB_HEADER)) return false;
  Db->Base = Hob + sizeof(EFI_HOB_GUID_TYPE);
  Db->Size = Length - sizeof(EFI_HOB_GUID_TYPE);
  return true;
}

UINT8* LocatePcdDb() {
  PCD_DB Db;
  return OpenPcdDb(&Db) ? Db.Base : nullptr;
}
