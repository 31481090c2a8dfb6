// The CodeView record of an image's debug directory: the entry that names
// the image's symbol file and carries the identifier the two share.
#pragma once

#include "pe_image/image_reader.h"

struct PE_DEBUG_RECORD {
  UINT32 EntryOffset;      // file offset of the debug directory entry
  UINT32 TimeDateStamp;    // of that entry
  UINT32 RecordOffset;     // file offset of the RSDS record
  UINT32 NameOffset;       // file offset of the file name
  UINT32 NameLength;       // without its NUL
};

// Finds the first CodeView entry with an RSDS record. Returns false when the
// image has no debug directory or no such entry. A record that does not lie
// inside the file, or whose name has no NUL inside the record, is a fault
// (*Fault set, false returned) rather than a missing record.
inline bool FindDebugRecord(const UINT8* File, const PE_IMAGE_INFO& I, PE_DEBUG_RECORD* R, bool* Fault) {
  using namespace pe_image;
  *Fault = false;
  if (I.Debug.VirtualAddress == 0 || I.Debug.Size == 0) return false;
  UINT32 Dir = 0;
  if (!FileOffsetOfRva(File, I, I.Debug.VirtualAddress, I.Debug.Size, &Dir)) return *Fault = true, false;
  const UINT32 Count = I.Debug.Size / sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  for (UINT32 N = 0; N < Count; ++N) {
    const UINT32 E = Dir + N * UINT32(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY));
    if (ReadLe32(File + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type)) != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    const UINT32 Size = ReadLe32(File + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData));
    const UINT32 Rva = ReadLe32(File + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA));
    UINT32 Record = 0;
    if (Size < sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) + 1 || !FileOffsetOfRva(File, I, Rva, Size, &Record))
      return *Fault = true, false;
    if (ReadLe32(File + Record) != CODEVIEW_SIGNATURE_RSDS) continue;
    const UINT32 Name = Record + UINT32(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY));
    UINT32 Length = 0;
    while (Name + Length < Record + Size && File[Name + Length] != 0) ++Length;
    if (Name + Length == Record + Size) return *Fault = true, false;
    *R = {E, ReadLe32(File + E + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, TimeDateStamp)), Record, Name, Length};
    return true;
  }
  return false;
}
