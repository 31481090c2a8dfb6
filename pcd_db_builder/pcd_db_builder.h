// Database image builder: lays out a PcdDbDescription as the RAW-section
// image the PCD module reads (database, then SKU delta records from DbLength
// rounded up to 8, each record 8-aligned).
//
// Local token numbering: tokens without a space first (1 to TokenCount -
// ExMapCount, in description order), then the tokens of token spaces, which
// form the ex-token map in that same order. Tables follow the header without
// alignment, in the order descriptors, ex map, GUIDs, size pairs, SKU list,
// name pairs, value area, string pool; values lie wherever the packing puts
// them, since the format promises no alignment.
#pragma once

#include <vector>

#include "pcd_db_builder/build_error.h"
#include "pcd_db_builder/description.h"

namespace pcd_db_builder {

// Where one token landed. Offsets are PcdDb offsets unless said otherwise.
struct TokenPlacement {
  UINT32 LocalToken = 0;
  UINT32 Descriptor = 0;      // as written (RawDescriptor when given)
  UINT32 ValueOffset = 0;     // the value location (descriptor offset bits)
  // The value bytes themselves: the value location (DATA), the pool item
  // (STRING, HII_STRING), the default area (HII); 0 for VPD.
  UINT32 DataOffset = 0;
  UINT32 DataSize = 0;        // bytes reserved there: datum size or MaxSize
  UINT32 PoolOffset = 0;      // STRING, HII_STRING: item offset from StringPoolOffset
  UINT32 SizePairOffset = 0;  // pointer tokens: offset of its PCD_SIZE_PAIR; else 0
  UINT32 HiiNameOffset = 0;   // HII kinds: string-pool offset of the variable name
  UINT32 HiiDefaultWord = 0;  // HII_STRING: offset of the u32 named by DefaultOffset
  UINT16 HiiSpaceIndex = 0;   // HII kinds: GUID-table index of the vendor GUID
};

struct BuildResult {
  Bytes Image;            // the full RAW-section content
  PCD_DB_HEADER Header{}; // the header as written, overrides applied
  UINT32 DbLength = 0;    // laid-out database length (before overrides)
  UINT32 ZeroFillSize = 0;
  UINT32 FullImageLength = 0;
  std::vector<TokenPlacement> Tokens;        // by TokenId
  std::vector<UINT32> RecordOffsets;         // image offset of each delta record, by Records index
  std::vector<TokenId> ByLocalToken;         // TokenId of local token n at n - 1

  UINT32 Local(TokenId T) const { return Tokens.at(T).LocalToken; }
  // What the database HOB holds after the build: the first DbLength bytes
  // followed by ZeroFillSize zero bytes.
  Bytes Database() const;
};

// Throws BuildError when the description cannot be laid out.
BuildResult Build(const PcdDbDescription& Db);

}  // namespace pcd_db_builder
