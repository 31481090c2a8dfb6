// The databases the benchmarks boot, described in code with the database
// image builder, with the token numbers the measured calls use.
#pragma once

#include <cstdint>
#include <vector>

#include "host_pi/guid_text.h"
#include "host_pi/le_bytes.h"
#include "host_fv/variable_store.h"

namespace bench {

// A database image and what the calls need to know about it.
struct BenchDb {
  emu::Bytes Image;
  std::vector<emu::Variable> Variables;
  uint32_t TokenCount = 0, LocalCount = 0;     // LocalCount = TokenCount - ExMapCount
  std::vector<emu::Guid> Spaces;               // token-space GUIDs, in description order
};

// The reference database of the operation table:
//   local 1  Local32, DATUM_32 data, 0x12345678
//   local 2  LocalBytes, pointer data token, MaxSize 32, 16 bytes
//   local 3  LocalText, pointer string token, "reference board", MaxSize 32
//   local 4  LocalSetup, DATUM_32 HII token: variable BenchSetup, VarOffset 4
//   local 5-29  SkuWord00-24, DATUM_32 data 0; SKU 1 sets all four bytes of each (100 delta entries)
//   three spaces A, B, C with four DATUM_32 tokens each, space tokens 0x1001-0x1004 (A),
//   0x2001-0x2004 (B), 0x3001-0x3004 (C)
struct ReferenceDb : BenchDb {
  static constexpr uint32_t kLocal32 = 1, kLocalBytes = 2, kLocalText = 3, kLocalSetup = 4;
  static constexpr uint32_t kLocal32Value = 0x12345678;
  static constexpr uint32_t kSetupValue = 0xC0DE5E70;   // bytes 4-7 of the variable
  static constexpr uint32_t kSku = 1, kSkuEntries = 100;
  static constexpr uint32_t kSpaceTokensEach = 4;
  static constexpr uint32_t kSpaceB = 1, kSpaceBToken = 0x2002;  // Get32InSpace
};
ReferenceDb MakeReferenceDb();

// The deepest read: one local DATUM_32 token, then a space (space token 1)
// whose one token is a DATUM_32 HII token with its variable present, so a
// read by space maps the pair and goes on to the variable read.
struct HiiSpaceDb : BenchDb {
  static constexpr uint32_t kSpaceToken = 1;
  static constexpr uint32_t kValue = 0x5EC0DE11;  // bytes 4-7 of the variable
};
HiiSpaceDb MakeHiiSpaceDb();

// The deepest reads: VPD tokens whose base token is of the HII kind, so that
// resolving the value reads the base's variable first. The variable
// (BenchVpdBase) holds VpdBase, where the VPD values lie in guest memory.
//   local 1  LocalVpd64, DATUM_64 VPD token at offset 0
//   space (space tokens): 1 DATUM_32, 2 DATUM_64, 3 pointer (MaxSize 8), each
//   a VPD token at offset 0
struct VpdHiiBaseDb : BenchDb {
  static constexpr uint32_t kLocal64 = 1;
  static constexpr uint32_t kSpace32 = 1, kSpace64 = 2, kSpacePtr = 3;
};
VpdHiiBaseDb MakeVpdHiiBaseDb(uint32_t VpdBase);

// Token series: Count tokens, half of them local and half in one space.
// Locals 1 .. Count/2 - 1 are DATUM_32, the last local is a pointer token
// (so GetSize of it walks every descriptor before it); the space tokens are
// DATUM_32 with space tokens 1 .. Count/2 in map order. No names.
BenchDb MakeTokenSeriesDb(uint32_t Count);

// Space series: one local DATUM_32 token, then Spaces token spaces of two
// DATUM_32 tokens each (space tokens 1 and 2), the spaces in map order.
BenchDb MakeSpaceSeriesDb(uint32_t Spaces);

}  // namespace bench
