// The database build at the module's first start: the image copied into the
// database HOB and the empty set-notification table beside it.
#include "pcd_service_pei/pcd_db.h"
#include "pei_support/gateway.h"
#include "pei_support/guid_words.h"
#include "pei_support/hob.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

namespace {
// Largest data size either HOB may have. The foundation rounds HOB lengths
// up to a multiple of 8, so the longest HOB it can make is 65528 bytes, not
// the 65535 the 16-bit HobLength would hold.
constexpr UINT32 MAX_HOB_LENGTH = EFI_HOB_MAX_LENGTH & ~7u;
constexpr UINT32 MAX_HOB_DATA = MAX_HOB_LENGTH - sizeof(EFI_HOB_GUID_TYPE);
static_assert(MAX_HOB_DATA == 65504);

// The table HOB is named by the module's file name: the constant FindOwnFile
// searches for serves as its name too, so the image holds that GUID once.
constexpr bool SameWords(const GUID_WORDS& A, const GUID_WORDS& B) {
  return A.W[0] == B.W[0] && A.W[1] == B.W[1] && A.W[2] == B.W[2] && A.W[3] == B.W[3];
}
static_assert(SameWords(WordsOf(PCD_NOTIFY_TABLE_HOB_GUID), WordsOf(PCD_MODULE_FILE_GUID)));
// A new GUID-extension HOB named Name with DataSize zero bytes of data, or
// null; one call for both HOBs of the build, whose data sizes are checked
// against MAX_HOB_DATA first (so the HOB's length cannot wrap; the creation
// refuses a length above the 16-bit HobLength). The name is copied as the
// 16 bytes it is, by the copy the build makes anyway.
VOID* AddZeroedHob(const EFI_GUID* Name, UINT32 DataSize) {
  UINT8* Hob = static_cast<UINT8*>(CreateExtensionHob(DataSize + sizeof(EFI_HOB_GUID_TYPE)));
  if (Hob == nullptr) return nullptr;
  CopyBytes(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), Name, sizeof(EFI_GUID));
  return ZeroBytes(Hob + sizeof(EFI_HOB_GUID_TYPE), DataSize);
}
}  // namespace

EFI_STATUS BuildPcdDb(EFI_PEI_FILE_HANDLE FileHandle) {
  PCD_IMAGE Section;
  if (!FindRawImage(FileHandle, &Section)) return EFI_NOT_FOUND;
  // The header is read only once the section is known to hold it, and the
  // copy takes no byte the section does not hold.
  const PCD_DB_VIEW Image = {Section.Base, Section.Size};
  if (!PcdDbHeaderFits(Image)) return EFI_BAD_BUFFER_SIZE;
  const UINT32 DbLength = PcdDbHeader32(Image, offsetof(PCD_DB_HEADER, DbLength));
  const UINT32 ZeroFill = PcdDbHeader32(Image, offsetof(PCD_DB_HEADER, ZeroFillSize));
  const UINT32 TableSize = PcdDbTokenCount(Image) * NOTIFY_BYTES_PER_TOKEN;
  // Both HOBs are checked before either is made, so a refused image leaves
  // nothing behind. The header must lie in the copied bytes: every service
  // reads it without further checks.
  if (DbLength < sizeof(PCD_DB_HEADER) || DbLength > Section.Size || DbLength > MAX_HOB_DATA ||
      ZeroFill > MAX_HOB_DATA - DbLength || TableSize > MAX_HOB_DATA)
    return EFI_BAD_BUFFER_SIZE;
  UINT8* Db = static_cast<UINT8*>(AddZeroedHob(&PCD_DB_HOB_GUID, DbLength + ZeroFill));
  if (Db == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyBytes(Db, Image.Base, DbLength);
  return AddZeroedHob(&OwnFileName, TableSize) != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
