#include "tools/pe_frame_base/dwarf_units.h"

#include <string>

namespace frame_base {
namespace {

bool IsUnitReference(uint16_t Form) {
  return Form == DW_FORM_ref1 || Form == DW_FORM_ref2 || Form == DW_FORM_ref4 || Form == DW_FORM_ref8;
}

unsigned ReferenceWidth(uint16_t Form) {
  switch (Form) {
    case DW_FORM_ref1: return 1;
    case DW_FORM_ref2: return 2;
    case DW_FORM_ref8: return 8;
    default: return 4;  // ref4, ref_addr (32-bit format)
  }
}

std::string Hex(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llX", static_cast<unsigned long long>(V));
  return B;
}

AbbrevTable ReadTable(std::span<const uint8_t> Abbrev, uint64_t Offset) {
  AbbrevTable T;
  ByteReader R(Abbrev, size_t(Offset));
  for (;;) {
    const uint64_t Code = R.Uleb();
    if (Code == 0) return T;
    Abbreviation A;
    A.Tag = uint16_t(R.Uleb());
    A.HasChildren = R.U8() != 0;
    for (;;) {
      const uint64_t Name = R.Uleb(), Form = R.Uleb();
      if (Name == 0 && Form == 0) break;
      A.Specs.emplace_back(uint16_t(Name), uint16_t(Form));
    }
    T.Entries.emplace_back(Code, std::move(A));
  }
}

const Abbreviation& Lookup(const AbbrevTable& T, uint64_t Code) {
  for (const auto& [C, A] : T.Entries)
    if (C == Code) return A;
  throw DwarfError("abbreviation code " + std::to_string(Code) + " not in its table");
}

// One attribute value of Form at R. Unit is the unit's section offset.
Attribute ReadAttribute(ByteReader& R, uint16_t Name, uint16_t Form, uint64_t Unit, unsigned AddressSize) {
  Attribute A{Name, Form, {}, 0};
  const size_t Start = R.Offset();
  switch (Form) {
    case DW_FORM_addr: A.Value = R.Fixed(AddressSize); break;
    case 0x03: R.Block(R.U16()); break;                         // block2
    case 0x04: R.Block(R.U32()); break;                         // block4
    case DW_FORM_data2: A.Value = R.U16(); break;
    case DW_FORM_data4: A.Value = R.U32(); break;
    case DW_FORM_data8: A.Value = R.U64(); break;
    case 0x08: R.CString(); break;                              // string
    case 0x09: R.Block(R.Uleb()); break;                        // block
    case 0x0A: R.Block(R.U8()); break;                          // block1
    case DW_FORM_data1: A.Value = R.U8(); break;
    case 0x0C: A.Value = R.U8(); break;                         // flag
    case 0x0D: A.Value = uint64_t(R.Sleb()); break;             // sdata
    case 0x0E: A.Value = R.U32(); break;                        // strp
    case DW_FORM_udata: A.Value = R.Uleb(); break;
    case DW_FORM_ref_addr: A.Value = R.U32(); return A;
    case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref8:
      A.Value = Unit + R.Fixed(ReferenceWidth(Form));
      return A;
    case DW_FORM_sec_offset: A.Value = R.U32(); break;
    case DW_FORM_exprloc: R.Block(R.Uleb()); break;
    case 0x19: break;                                           // flag_present
    case 0x20: A.Value = R.U64(); break;                        // ref_sig8
    default: throw DwarfError("attribute form " + Hex(Form) + " at .debug_info " + Hex(Start));
  }
  const auto Raw = R.Since(Start);
  A.Raw.assign(Raw.begin(), Raw.end());
  return A;
}

struct UnitShape {
  uint64_t Offset;
  uint8_t AddressSize;
};

Die ReadDie(ByteReader& R, const AbbrevTable& T, const UnitShape& U, unsigned Depth) {
  if (Depth > 256) throw DwarfError("entries nested too deep");
  Die D;
  D.Offset = R.Offset();
  const uint64_t Code = R.Uleb();
  if (Code == 0) throw DwarfError("null entry where an entry is expected at " + Hex(D.Offset));
  D.Code = Code;
  const Abbreviation& A = Lookup(T, Code);
  D.Tag = A.Tag;
  D.HasChildren = A.HasChildren;
  for (const auto& [Name, Form] : A.Specs) D.Attributes.push_back(ReadAttribute(R, Name, Form, U.Offset, U.AddressSize));
  if (!D.HasChildren) return D;
  for (;;) {
    const size_t At = R.Offset();
    if (R.U8() == 0) return D;
    R.Seek(At);
    D.Children.push_back(ReadDie(R, T, U, Depth + 1));
  }
}

}  // namespace

const Attribute* Die::Find(uint16_t Name) const {
  for (const Attribute& A : Attributes)
    if (A.Name == Name) return &A;
  return nullptr;
}
Attribute* Die::Find(uint16_t Name) {
  for (Attribute& A : Attributes)
    if (A.Name == Name) return &A;
  return nullptr;
}

DebugInfo ReadDebugInfo(std::span<const uint8_t> Info, std::span<const uint8_t> Abbrev) {
  DebugInfo D;
  ByteReader R(Info);
  while (!R.AtEnd()) {
    Unit U;
    U.Offset = R.Offset();
    const uint32_t Length = R.U32();
    if (Length >= 0xFFFFFFF0) throw UnsupportedDwarf("64-bit DWARF unit at " + Hex(U.Offset));
    const size_t End = R.Offset() + Length;
    if (End > Info.size()) throw DwarfError("unit at " + Hex(U.Offset) + " runs past the section");
    U.Version = R.U16();
    if (U.Version != 4)
      throw UnsupportedDwarf("DWARF version " + std::to_string(U.Version) + " unit at " + Hex(U.Offset));
    U.AbbrevOffset = R.U32();
    U.AddressSize = R.U8();
    if (!D.Tables.count(U.AbbrevOffset)) D.Tables.emplace(U.AbbrevOffset, ReadTable(Abbrev, U.AbbrevOffset));
    ByteReader Body(Info.first(End), R.Offset());
    U.Root = ReadDie(Body, D.Tables.at(U.AbbrevOffset), {U.Offset, U.AddressSize}, 0);
    for (; !Body.AtEnd();)
      if (Body.U8() != 0) throw DwarfError("bytes after the unit's entries at " + Hex(Body.Offset() - 1));
    R.Seek(End);
    D.Units.push_back(std::move(U));
  }
  return D;
}

namespace {

Abbreviation ShapeOf(const Die& D) {
  Abbreviation A{D.Tag, D.HasChildren, {}};
  for (const Attribute& At : D.Attributes) A.Specs.emplace_back(At.Name, At.Form);
  return A;
}

uint64_t CodeFor(AbbrevTable& T, const Die& D) {
  const Abbreviation Shape = ShapeOf(D);
  // An entry keeps the code it was read with while its shape is unchanged.
  for (const auto& [C, A] : T.Entries)
    if (C == D.Code && A == Shape) return C;
  uint64_t Max = 0;
  for (const auto& [C, A] : T.Entries) {
    if (A == Shape) return C;
    Max = C > Max ? C : Max;
  }
  T.Entries.emplace_back(Max + 1, Shape);
  return Max + 1;
}

size_t UlebSize(uint64_t V) {
  size_t N = 1;
  while (V >= 0x80) V >>= 7, ++N;
  return N;
}

struct Layout {
  std::map<const Die*, uint64_t> Code;
  std::map<uint64_t, uint64_t>& NewOffset;
};

size_t AttributeSize(const Attribute& A) {
  if (IsUnitReference(A.Form) || A.Form == DW_FORM_ref_addr) return ReferenceWidth(A.Form);
  return A.Raw.size();
}

// Gives every entry its new offset; returns the offset after D (and its children).
uint64_t Place(const Die& D, uint64_t At, Layout& L) {
  if (D.Offset != 0) L.NewOffset[D.Offset] = At;
  At += UlebSize(L.Code.at(&D));
  for (const Attribute& A : D.Attributes) At += AttributeSize(A);
  if (!D.HasChildren) return At;
  for (const Die& C : D.Children) At = Place(C, At, L);
  return At + 1;
}

uint64_t Target(const std::map<uint64_t, uint64_t>& NewOffset, uint64_t Old) {
  const auto It = NewOffset.find(Old);
  if (It == NewOffset.end()) throw DwarfError("reference to " + Hex(Old) + ", which is no entry");
  return It->second;
}

void Write(const Die& D, uint64_t Unit, const Layout& L, ByteWriter& W) {
  W.Uleb(L.Code.at(&D));
  for (const Attribute& A : D.Attributes) {
    if (IsUnitReference(A.Form)) W.Fixed(Target(L.NewOffset, A.Value) - Unit, ReferenceWidth(A.Form));
    else if (A.Form == DW_FORM_ref_addr) W.U32(uint32_t(Target(L.NewOffset, A.Value)));
    else W.Append(A.Raw);
  }
  if (!D.HasChildren) return;
  for (const Die& C : D.Children) Write(C, Unit, L, W);
  W.U8(0);
}

void AssignCodes(const Die& D, AbbrevTable& T, Layout& L) {
  L.Code[&D] = CodeFor(T, D);
  for (const Die& C : D.Children) AssignCodes(C, T, L);
}

}  // namespace

EncodedDebugInfo EncodeDebugInfo(const DebugInfo& D) {
  EncodedDebugInfo Out;
  std::map<uint64_t, AbbrevTable> Tables = D.Tables;
  Layout L{{}, Out.NewOffset};
  for (const Unit& U : D.Units) AssignCodes(U.Root, Tables.at(U.AbbrevOffset), L);

  ByteWriter A;
  std::map<uint64_t, uint64_t> TableAt;
  for (const auto& [Offset, T] : Tables) {
    TableAt[Offset] = A.Size();
    for (const auto& [Code, Ab] : T.Entries) {
      A.Uleb(Code);
      A.Uleb(Ab.Tag);
      A.U8(Ab.HasChildren ? 1 : 0);
      for (const auto& [Name, Form] : Ab.Specs) {
        A.Uleb(Name);
        A.Uleb(Form);
      }
      A.U8(0);
      A.U8(0);
    }
    A.U8(0);
  }
  Out.Abbrev = std::move(A.Out());

  constexpr uint64_t kHeader = 11;  // unit_length, version, abbrev_offset, address_size
  uint64_t At = 0;
  std::vector<uint64_t> Starts;
  for (const Unit& U : D.Units) {
    Starts.push_back(At);
    Out.NewOffset[U.Offset] = At;
    At = Place(U.Root, At + kHeader, L);
  }
  ByteWriter W;
  for (size_t I = 0; I < D.Units.size(); ++I) {
    const Unit& U = D.Units[I];
    const size_t Start = W.Size();
    W.U32(0);
    W.U16(U.Version);
    W.U32(uint32_t(TableAt.at(U.AbbrevOffset)));
    W.U8(U.AddressSize);
    Write(U.Root, Starts[I], L, W);
    W.Patch32(Start, uint32_t(W.Size() - Start - 4));
  }
  Out.Info = std::move(W.Out());
  return Out;
}

}  // namespace frame_base
