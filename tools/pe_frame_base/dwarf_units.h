// The debugging information entries of .debug_info as a tree per unit, read
// with their abbreviation tables and written back. Attribute values keep
// the bytes they were read as; references to entries are kept as the
// section offsets they name and written again as the offsets those entries
// get, so entries may change size. Units of DWARF version 4 in the 32-bit
// format only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "tools/pe_frame_base/dwarf_bytes.h"

namespace frame_base {

// Tags, attributes and forms the rewrite looks at.
constexpr uint16_t DW_TAG_formal_parameter = 0x05;
constexpr uint16_t DW_TAG_pointer_type = 0x0F;
constexpr uint16_t DW_TAG_reference_type = 0x10;
constexpr uint16_t DW_TAG_compile_unit = 0x11;
constexpr uint16_t DW_TAG_typedef = 0x16;
constexpr uint16_t DW_TAG_base_type = 0x24;
constexpr uint16_t DW_TAG_const_type = 0x26;
constexpr uint16_t DW_TAG_enumeration_type = 0x04;
constexpr uint16_t DW_TAG_structure_type = 0x13;
constexpr uint16_t DW_TAG_union_type = 0x17;
constexpr uint16_t DW_TAG_class_type = 0x02;
constexpr uint16_t DW_TAG_subprogram = 0x2E;
constexpr uint16_t DW_TAG_variable = 0x34;
constexpr uint16_t DW_TAG_volatile_type = 0x35;
constexpr uint16_t DW_TAG_restrict_type = 0x37;
constexpr uint16_t DW_TAG_rvalue_reference_type = 0x42;

constexpr uint16_t DW_AT_location = 0x02;
constexpr uint16_t DW_AT_name = 0x03;
constexpr uint16_t DW_AT_byte_size = 0x0B;
constexpr uint16_t DW_AT_low_pc = 0x11;
constexpr uint16_t DW_AT_high_pc = 0x12;
constexpr uint16_t DW_AT_const_value = 0x1C;
constexpr uint16_t DW_AT_abstract_origin = 0x31;
constexpr uint16_t DW_AT_artificial = 0x34;
constexpr uint16_t DW_AT_frame_base = 0x40;
constexpr uint16_t DW_AT_specification = 0x47;
constexpr uint16_t DW_AT_type = 0x49;

constexpr uint16_t DW_FORM_addr = 0x01;
constexpr uint16_t DW_FORM_data1 = 0x0B;
constexpr uint16_t DW_FORM_data2 = 0x05;
constexpr uint16_t DW_FORM_data4 = 0x06;
constexpr uint16_t DW_FORM_data8 = 0x07;
constexpr uint16_t DW_FORM_string = 0x08;
constexpr uint16_t DW_FORM_strp = 0x0E;
constexpr uint16_t DW_FORM_udata = 0x0F;
constexpr uint16_t DW_FORM_ref_addr = 0x10;
constexpr uint16_t DW_FORM_ref1 = 0x11;
constexpr uint16_t DW_FORM_ref2 = 0x12;
constexpr uint16_t DW_FORM_ref4 = 0x13;
constexpr uint16_t DW_FORM_ref8 = 0x14;
constexpr uint16_t DW_FORM_ref_udata = 0x15;
constexpr uint16_t DW_FORM_sec_offset = 0x17;
constexpr uint16_t DW_FORM_exprloc = 0x18;

struct Attribute {
  uint16_t Name;
  uint16_t Form;
  Bytes Raw;          // the value as encoded, for every form but references
  uint64_t Value;     // references: the section offset of the entry named; sec_offset, data, addr: the number
};

struct Die {
  uint64_t Offset = 0;  // section offset where it was read (0 for an entry made here)
  uint64_t Code = 0;    // the abbreviation code it was read with
  uint16_t Tag = 0;
  bool HasChildren = false;
  std::vector<Attribute> Attributes;
  std::vector<Die> Children;

  const Attribute* Find(uint16_t Name) const;
  Attribute* Find(uint16_t Name);
};

struct Abbreviation {
  uint16_t Tag;
  bool HasChildren;
  std::vector<std::pair<uint16_t, uint16_t>> Specs;  // (attribute, form)
  bool operator==(const Abbreviation&) const = default;
};

// One abbreviation table, in the order its codes were read; units share a
// table when they name the same offset.
struct AbbrevTable {
  std::vector<std::pair<uint64_t, Abbreviation>> Entries;  // (code, abbreviation)
};

struct Unit {
  uint64_t Offset = 0;
  uint16_t Version = 0;
  uint64_t AbbrevOffset = 0;
  uint8_t AddressSize = 0;
  Die Root;
};

struct DebugInfo {
  std::map<uint64_t, AbbrevTable> Tables;  // by offset in .debug_abbrev
  std::vector<Unit> Units;
};

// Reads every unit. Throws DwarfError for a form or layout it cannot follow.
DebugInfo ReadDebugInfo(std::span<const uint8_t> Info, std::span<const uint8_t> Abbrev);

struct EncodedDebugInfo {
  Bytes Info, Abbrev;
  std::map<uint64_t, uint64_t> NewOffset;  // entry and unit offsets, old to new
};

// Writes the units back: each table keeps its abbreviations and codes, and
// gains one for every entry shape it lacks, so that unchanged information
// comes out byte for byte as it was read.
EncodedDebugInfo EncodeDebugInfo(const DebugInfo& D);

// Walks every entry of a tree, parents first.
template <typename Visit>
void ForEachDie(Die& D, Visit&& V) {
  V(D);
  for (Die& C : D.Children) ForEachDie(C, V);
}

}  // namespace frame_base
