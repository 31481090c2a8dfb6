// The call-frame information of .debug_frame as a table of rows per
// function: from each row's address on, the call frame address (CFA) is a
// register plus an offset, and some registers may be saved in the frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace frame_base {

// DWARF register numbers of IA-32 that the rows name.
constexpr int kEsp = 4;
constexpr int kEbp = 5;
constexpr int kNoRegister = -1;  // a CFA given by an expression

struct CfaRow {
  uint64_t Address;
  int Register;         // kNoRegister when the CFA is an expression
  int64_t Offset;       // CFA = Register + Offset
  unsigned Saved;       // registers other than the return address saved in the frame
};

struct FrameDescription {
  uint64_t Begin, End;        // the code it describes: [Begin, End)
  std::vector<CfaRow> Rows;   // by address, the first at Begin
};

// Every FDE of a .debug_frame section (DWARF 32-bit format, CIE versions 1,
// 3 and 4) with addresses of AddressSize bytes. Throws DwarfError on a
// section it cannot read to its end.
std::vector<FrameDescription> ReadCallFrames(std::span<const uint8_t> DebugFrame, unsigned AddressSize);

// The row in force at Address, or null when Address lies outside F.
const CfaRow* RowAt(const FrameDescription& F, uint64_t Address);

// True when the CFA is Register (ESP unless named) plus one and the same
// offset at every address of [Begin, End), which must lie inside F; *Offset
// receives it.
bool SteadyOver(const FrameDescription& F, uint64_t Begin, uint64_t End, int64_t* Offset, int Register = kEsp);

}  // namespace frame_base
