// The rewrite of a symbol file's debugging information so that a debugger
// finds every stack slot in every frame. The compiler gives a function
// built without a frame pointer ESP as its frame base and its stack slots as
// offsets from ESP as it is after the prologue: right only where ESP is
// there, wrong before the prologue has run and while a call's arguments are
// pushed, which is where an outer frame stands. With the call-frame
// information each function's frame base becomes its CFA:
//
// - the frame base DW_OP_reg4 (ESP) becomes DW_OP_call_frame_cfa and every
//   DW_OP_fbreg offset in the function moves by the distance its prologue
//   puts between ESP and the CFA (read by ReadPrologue); a function whose
//   prologue cannot be read, or where a moved slot would fall on the return
//   address or the saved registers, is left as it is;
// - a parameter the compiler places only in its incoming stack slot, as
//   DW_OP_breg4 offsets over ranges where ESP stands still, is given that
//   slot (CFA + offset) for the whole function: the compiler ends such a
//   range where ESP moves, not where the value does;
// - a parameter without any location, of the image's entry point or of a
//   function whose other parameters lie in their slots exactly as the
//   stack calling convention lays them out, is given its slot in that layout.
#pragma once

#include <cstdint>
#include <span>

#include "tools/pe_frame_base/dwarf_bytes.h"

namespace frame_base {

struct SymbolFileDwarf {
  std::span<const uint8_t> Info, Abbrev, Loc, Frame;
  uint64_t CodeAddress = 0;          // where Code lies
  std::span<const uint8_t> Code;     // the code section's bytes
  uint64_t EntryPoint = 0;           // the image's entry, called with the stack calling convention
};

struct RewriteCounts {
  unsigned Functions = 0;      // with ESP as frame base
  unsigned Moved = 0;          // of them, now with the CFA as frame base
  unsigned Parameters = 0;     // parameters given their slot for the whole function
};

struct RewrittenDwarf {
  Bytes Info, Abbrev, Loc;
  RewriteCounts Counts;
};

// Throws DwarfError when the information cannot be read.
RewrittenDwarf RewriteFrameBases(const SymbolFileDwarf& In);

}  // namespace frame_base
