// Bounded reads of a database image as the module sees it: the RAW-section
// bytes, and the PcdDb view (the first DbLength bytes followed by the zero
// tail). Every read states its range first; nothing here reads outside the
// bytes it was given, whatever the header says.
#pragma once

#include <cstddef>
#include <span>

#include "pcd_service_pei/pcd_db_format.h"
#include "pei_support/unaligned.h"

namespace pcd_image {

// Room check that cannot overflow: [Offset, Offset + Length) inside [0, Size).
constexpr bool FitsIn(UINT64 Size, UINT64 Offset, UINT64 Length) { return Offset <= Size && Length <= Size - Offset; }

constexpr UINT32 AlignUp8(UINT32 X) { return UINT32((UINT64(X) + 7) & ~UINT64(7)); }

struct DbView {
  std::span<const UINT8> Image;  // the whole RAW section
  UINT32 Copied = 0;             // image bytes copied into PcdDb: DbLength, at most the image
  UINT64 DbSize = 0;             // DbLength + ZeroFillSize: the size of PcdDb

  // Requires Image.size() >= sizeof(PCD_DB_HEADER).
  static DbView Of(std::span<const UINT8> Image);

  bool Fits(UINT64 Offset, UINT64 Length) const { return FitsIn(DbSize, Offset, Length); }
  bool FitsCopied(UINT64 Offset, UINT64 Length) const { return FitsIn(Copied, Offset, Length); }

  // PcdDb bytes; callers check Fits first. The zero tail reads 0.
  UINT8 Byte(UINT64 Offset) const { return Offset < Copied ? Image[size_t(Offset)] : 0; }
  UINT16 U16(UINT64 Offset) const { return UINT16(Byte(Offset) | Byte(Offset + 1) << 8); }
  UINT32 U32(UINT64 Offset) const { return UINT32(U16(Offset)) | UINT32(U16(Offset + 2)) << 16; }
  UINT64 U64(UINT64 Offset) const { return UINT64(U32(Offset)) | UINT64(U32(Offset + 4)) << 32; }
};

// The header fields, read little-endian from the first 74 bytes.
PCD_DB_HEADER ReadHeader(std::span<const UINT8> Image);

}  // namespace pcd_image
