// Bounded reads of a database image as the module sees it: the RAW-section
// bytes, and the PcdDb view (the first DbLength bytes followed by the zero
// tail). Every read states its range first; nothing here reads outside the
// bytes it was given, whatever the header says.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "pcd_service_pei/pcd_db_format.h"
#include "pcd_service_pei/pcd_db_reader.h"
#include "pei_support/unaligned.h"

namespace pcd_image {

struct DbView {
  std::span<const UINT8> Image;  // the whole RAW section
  UINT32 Copied = 0;             // image bytes copied into PcdDb: DbLength, at most the image
  UINT64 DbSize = 0;             // DbLength + ZeroFillSize: the size of PcdDb
  UINT64 Readable = 0;           // PcdDb bytes that Image holds: Copied, or the tail too (a HOB's)
  // What the format's reader walks for the header and the tables: the
  // copied bytes. Under a SKU, the changed database with the image's own
  // header, which the checks keep.
  PCD_DB_VIEW Layout{};

  // Requires Image.size() >= sizeof(PCD_DB_HEADER). WithTail: Image is a
  // HOB's data, whose bytes behind DbLength are the tail's own.
  static DbView Of(std::span<const UINT8> Image, bool WithTail = false);

  bool Fits(UINT64 Offset, UINT64 Length) const { return FitsIn(DbSize, Offset, Length); }
  bool FitsCopied(UINT64 Offset, UINT64 Length) const { return FitsIn(Copied, Offset, Length); }

  // PcdDb bytes; callers check Fits first. The zero tail reads 0 unless Image holds it.
  UINT8 Byte(UINT64 Offset) const { return Offset < Readable ? Image[size_t(Offset)] : 0; }
  UINT16 U16(UINT64 Offset) const { return UINT16(Byte(Offset) | Byte(Offset + 1) << 8); }
  UINT32 U32(UINT64 Offset) const { return UINT32(U16(Offset)) | UINT32(U16(Offset + 2)) << 16; }
  UINT64 U64(UINT64 Offset) const { return UINT64(U32(Offset)) | UINT64(U32(Offset + 4)) << 32; }
  // The fields of the PCD_HII_DESCRIPTOR at Offset, through the format's
  // reader; callers check Fits(Offset, sizeof(PCD_HII_DESCRIPTOR)) first.
  PCD_HII_FIELDS Hii(UINT64 Offset) const {
    UINT8 Bytes[sizeof(PCD_HII_DESCRIPTOR)];
    for (UINT32 I = 0; I < sizeof Bytes; ++I) Bytes[I] = Byte(Offset + I);
    return PcdHiiFields(Bytes);
  }
};

// The header fields, read little-endian from the first 74 bytes.
PCD_DB_HEADER ReadHeader(std::span<const UINT8> Image);

// A reader's view of Bytes (at most 4 GiB of them are seen).
PCD_DB_VIEW ViewOf(std::span<const UINT8> Bytes);

// Bytes with the first sizeof(PCD_DB_HEADER) replaced by those of Image: a
// database changed by a SKU, laid out by the image's own header.
std::vector<UINT8> WithHeaderOf(std::span<const UINT8> Image, std::vector<UINT8> Bytes);

// Stores the deltas of a SKU record, as the walk handed it out, into Db;
// false, with nothing stored, when one names a byte outside Db.
bool ApplySkuRecord(std::vector<UINT8>& Db, const UINT8* Record, UINT32 Length);

// The GUID whose 16 bytes lie at P.
EFI_GUID GuidAt(const UINT8* P);

}  // namespace pcd_image
