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
//   puts between ESP and the CFA (read by ReadPrologue);
// - in a function with a frame pointer, the frame base DW_OP_reg5 (EBP)
//   becomes DW_OP_call_frame_cfa and its DW_OP_fbreg offsets move by 8; its
//   slots from ESP (DW_OP_breg4), which such a function uses where its
//   prologue rounds ESP down to align its locals, are given from the CFA by
//   that rounding (or by the fixed distance where there is none);
// - a function whose prologue cannot be read, or where a moved slot would
//   fall on the return address or the saved registers, is left as it is and
//   named in the result's Left, with the reason;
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
#include <string>
#include <vector>

#include "tools/pe_frame_base/dwarf_bytes.h"

namespace frame_base {

struct SymbolFileDwarf {
  std::span<const uint8_t> Info, Abbrev, Loc, Frame, Str;
  uint64_t CodeAddress = 0;          // where Code lies
  std::span<const uint8_t> Code;     // the code section's bytes
  uint64_t EntryPoint = 0;           // the image's entry, called with the stack calling convention
};

struct RewriteCounts {
  unsigned Functions = 0;      // with a frame base of their own (ESP, EBP or another)
  unsigned Moved = 0;          // of them, now with the CFA as frame base
  unsigned Parameters = 0;     // parameters given their slot for the whole function
};

// A function whose frame base stays as the compiler gave it.
struct LeftFunction {
  std::string Name;
  uint64_t Address;
  std::string FrameBase;  // "ESP", "EBP" or "its own"
  std::string Why;
};

struct RewrittenDwarf {
  Bytes Info, Abbrev, Loc;
  RewriteCounts Counts;
  std::vector<LeftFunction> Left;
};

// Throws DwarfError when the information cannot be read.
RewrittenDwarf RewriteFrameBases(const SymbolFileDwarf& In);

}  // namespace frame_base
