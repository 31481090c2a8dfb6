// The read-only variable PPI over the variable store file in the ROM. Every
// call walks the store from its start, bounded by the file's size; a
// malformed record ends the walk as if the store ended there.
#include "qemu_foundation/foundation.h"

#include "pei_support/guid_words.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "qemu_foundation/variable_store_format.h"

#include "pei_support/freestanding_guard.h"

namespace {

// Callers pass no length for a name, so this bounds how far it is read. The terminator counts: a
// name matches only if its 0 is among the first 512 characters.
constexpr UINT32 kMaxNameChars = 512;

// Points into the store itself; nothing is copied. The pointers are set only after NextRecord has
// checked the whole record.
struct RECORD {
  const VARIABLE_RECORD* Header;
  const CHAR16* Name;  // NameSize bytes, 0-terminated
  const UINT8* Data;
};

// The record at *Offset in the store; *Offset moves past it.
BOOLEAN NextRecord(const UINT8* Store, UINT32 Size, UINT32* Offset, RECORD* R) {
  const UINT32 At = *Offset;
  // At > Size is tested before Size - At, which would otherwise wrap around as an unsigned value.
  if (At % 4 || At > Size || Size - At < sizeof(VARIABLE_RECORD)) return FALSE;
  const UINT8* P = Store + At;
  const UINT32 RecordSize = ReadLe32(P), NameSize = ReadLe32(P + 8), DataSize = ReadLe32(P + 12);
  // The minimum size makes every accepted record move the offset forward, so a walk always ends.
  // The multiple of 4 keeps the next record aligned.
  if (RecordSize < sizeof(VARIABLE_RECORD) || RecordSize % 4 || RecordSize > Size - At) return FALSE;
  const UINT32 Room = RecordSize - sizeof(VARIABLE_RECORD);
  // Each length is compared with the room left, never added up, so huge values cannot overflow. A
  // 44-byte record has Room 12; with a 6-byte name, at most 6 bytes of data pass.
  if (NameSize < 2 || NameSize % 2 || NameSize > Room || DataSize > Room - NameSize) return FALSE;
  // A final 0 inside NameSize lets a scan of the name stop within the record.
  if (ReadLe16(P + sizeof(VARIABLE_RECORD) + NameSize - 2) != 0) return FALSE;
  R->Header = reinterpret_cast<const VARIABLE_RECORD*>(P);
  R->Name = reinterpret_cast<const CHAR16*>(P + sizeof(VARIABLE_RECORD));
  R->Data = P + sizeof(VARIABLE_RECORD) + NameSize;
  *Offset = At + RecordSize;
  return TRUE;
}

// True when the caller's name (read up to kMaxNameChars) equals the record's.
BOOLEAN SameName(const CHAR16* Asked, const RECORD& R) {
  const UINT32 Chars = R.Header->NameSize / 2;
  for (UINT32 I = 0; I < Chars && I < kMaxNameChars; ++I) {
    if (Asked[I] != R.Name[I]) return FALSE;
    // Both names end here together. Returning at once also keeps the loop from reading the
    // caller's string past its terminator.
    if (Asked[I] == 0) return TRUE;
  }
  return FALSE;
}

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name, const EFI_GUID* Vendor,
                              UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  if (!Name || !Vendor || !DataSize) return EFI_INVALID_PARAMETER;
  FOUNDATION* F = Self();
  RECORD R;
  for (UINT32 At = sizeof(VARIABLE_STORE_HEADER); NextRecord(F->VariableStore, F->VariableStoreSize, &At, &R);) {
    if (!IsSameGuid(&R.Header->Vendor, Vendor) || !SameName(Name, R)) continue;
    const UINTN Have = *DataSize;
    *DataSize = R.Header->DataSize;
    if (Have < R.Header->DataSize) return EFI_BUFFER_TOO_SMALL;
    if (!Data && R.Header->DataSize) return EFI_INVALID_PARAMETER;
    CopyBytes(Data, R.Data, R.Header->DataSize);
    if (Attributes) *Attributes = R.Header->Attributes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, UINTN* NameSize, CHAR16* Name,
                                   EFI_GUID* Vendor) {
  if (!NameSize || !Name || !Vendor) return EFI_INVALID_PARAMETER;
  FOUNDATION* F = Self();
  RECORD R;
  UINT32 At = sizeof(VARIABLE_STORE_HEADER);
  if (Name[0] != 0) {
    // Past the variable named: a name never handed out ends the walk.
    BOOLEAN Found = FALSE;
    while (!Found && NextRecord(F->VariableStore, F->VariableStoreSize, &At, &R))
      Found = IsSameGuid(&R.Header->Vendor, Vendor) && SameName(Name, R);
    if (!Found) return EFI_NOT_FOUND;
  }
  if (!NextRecord(F->VariableStore, F->VariableStoreSize, &At, &R)) return EFI_NOT_FOUND;
  if (*NameSize < R.Header->NameSize) {
    *NameSize = R.Header->NameSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyBytes(Name, R.Name, R.Header->NameSize);
  GuidCopy(Vendor, &R.Header->Vendor);
  *NameSize = R.Header->NameSize;
  return EFI_SUCCESS;
}

constexpr EFI_PEI_READ_ONLY_VARIABLE2_PPI kVariablePpi = {GetVariable, NextVariableName};
constexpr EFI_PEI_PPI_DESCRIPTOR kVariableList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, &kVariablePpi};

}  // namespace

void InstallVariablePpi(FOUNDATION* F) {
  F->VariableStore = nullptr;
  F->VariableStoreSize = 0;
  const UINT8* Volume = reinterpret_cast<const UINT8*>(UINTN(F->VolumeBase));
  emu::FvWalkFile File;
  for (UINT32 Cursor = 0; emu::FvNextFile(Volume, F->VolumeLength, &Cursor, &File);) {
    if (File.Type != emu::kFileTypeRaw || !IsSameGuid(Volume + File.Offset, &VARIABLE_STORE_FILE_GUID)) continue;
    const UINT8* Store = Volume + File.Offset + sizeof(emu::FfsFileHeader);
    const UINT32 Size = File.Size - sizeof(emu::FfsFileHeader);
    if (Size < sizeof(VARIABLE_STORE_HEADER) || ReadLe32(Store) != VARIABLE_STORE_SIGNATURE ||
        ReadLe32(Store + 4) > Size || ReadLe32(Store + 4) < sizeof(VARIABLE_STORE_HEADER)) {
      Log("Variable store at %X: no valid store header; no variables served", F->VolumeBase + File.Offset);
      break;
    }
    F->VariableStore = Store;
    F->VariableStoreSize = ReadLe32(Store + 4);
    break;
  }
  UINT32 Count = 0;
  RECORD R;
  UINT32 At = sizeof(VARIABLE_STORE_HEADER);
  while (F->VariableStore && NextRecord(F->VariableStore, F->VariableStoreSize, &At, &R)) ++Count;
  if (F->VariableStore && At != F->VariableStoreSize)
    Log("Variable store at %X: record at store offset %x is malformed; the %u before it are served",
        UINTN(F->VariableStore), At, Count);
  F->VariableCount = Count;
  InstallFoundationPpi(F, &kVariableList);
  Log("PPI installed: EFI_PEI_READ_ONLY_VARIABLE2_PPI at %X by foundation (%u variables)", UINTN(&kVariablePpi),
      Count);
}
