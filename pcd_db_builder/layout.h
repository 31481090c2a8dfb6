// Internal: the placement of every table and value of a description, computed
// once and then written for the default values and for each SKU's values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pcd_db_builder/pcd_db_builder.h"

namespace pcd_db_builder::detail {

struct Layout {
  std::vector<TokenId> Order;          // local token n is Order[n - 1]
  UINT16 ExCount = 0;                  // tokens of spaces, the last ExCount of Order
  std::vector<EFI_GUID> Guids;         // spaces first, then HII vendor GUIDs not among them
  PCD_DB_HEADER Header{};              // computed fields, no overrides
  std::vector<TokenPlacement> Tokens;  // by TokenId
  std::map<std::string, UINT32> Names; // name text -> string-pool offset
  std::vector<UINT64> SkuList;
  UINT32 DbLength = 0;
  UINT32 DbSize = 0;                   // DbLength + zero tail
};

// Datum size of a fixed kind, MaxSize (or the value's size) of a pointer token.
UINT32 ValueSize(const TokenSpec& T);
// Checks a value against its token; throws BuildError naming the token.
void CheckValue(const TokenSpec& T, const Bytes& Value, const char* What);
std::string TokenLabel(const PcdDbDescription& Db, TokenId T);

Layout ComputeLayout(const PcdDbDescription& Db);

// The PcdDb bytes (DbSize of them) with the given value of each token
// (indexed by TokenId); the header carries no overrides yet.
Bytes WriteDatabase(const PcdDbDescription& Db, const Layout& L, const std::vector<const Bytes*>& Values);

void WriteHeader(UINT8* P, const PCD_DB_HEADER& H);

// The delta area: records from DbLength rounded up to 8, appended to Image.
// Fills RecordOffsets; returns the end of the last record.
UINT32 AppendDeltaRecords(const PcdDbDescription& Db, const Layout& L, const Bytes& DefaultDb, Bytes& Image,
                          std::vector<UINT32>& RecordOffsets);

}  // namespace pcd_db_builder::detail
