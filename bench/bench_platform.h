// One emulated platform for the benchmarks: a firmware volume holding the
// status-code module and the PCD module (with its database in the RAW
// section), booted on the emulated PEI foundation with memory discovery and
// shadowing, plus planted guest code (status-code handlers and set
// callbacks) and, when asked, foreign HOBs added before any module starts so
// that they lie in front of the modules' own HOBs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/pei_foundation.h"

namespace bench {

using emu::Bytes;
using emu::Guid;

// The two module images of one width as built, and the form the platforms
// pack them in.
struct Images {
  std::string Dir;
  emu::GuestWidth Width = emu::GuestWidth::Ia32;  // the processor they are built for, and booted on
  Bytes PcdService;       // pcd_service_pei.efi
  Bytes StatusCode;       // status_code_dispatch_pei.efi
  bool Te = false;        // packed as TE sections (converted), else as PE32 or PE32+
};
// Throws when an image is not built for Width.
Images LoadImages(const std::string& Dir, emu::GuestWidth Width, bool Te = false);

// HOBs placed between the hand-off HOB and the first HOB of the modules.
enum class ForeignHobKind {
  OtherName,   // GUID-extension HOBs of a name unlike any the modules look for
  NearMissFirst,  // GUID-extension HOBs named as the database HOB but for the name's first byte
  NearMissLast,   // ... but for the name's last byte
  OtherType,   // memory-allocation HOBs (not GUID extensions)
};

struct PlatformSpec {
  Bytes Database;                    // RAW section of the PCD module's file
  std::vector<emu::Variable> Variables;
  unsigned ForeignHobs = 0;
  ForeignHobKind Kind = ForeignHobKind::OtherName;
  bool WithPcd = true;               // false: the status-code module alone
};

// What one measured call cost, and what it returned (the last call's, for a sum).
struct Cost : emu::CallResult {
  uint64_t Instructions = 0;     // every guest instruction of the call
  uint64_t Net = 0;              // without the instructions of the planted handlers and callbacks
  uint32_t PeakStack = 0;        // bytes below the caller's return address
  unsigned Calls = 1;

  Cost& operator+=(const Cost& C);
};

class Platform {
 public:
  static constexpr uint32_t kCodeSize = 0x3000;
  static constexpr unsigned kMaxHandlers = 1024;
  static constexpr unsigned kMaxCallbacks = 64;
  static constexpr const char* kCodeName = "bench guest code";

  Platform(const Images& I, const PlatformSpec& Spec);

  emu::PeiFoundation& Pei() { return *Pei_; }
  emu::Cpu& Cpu() { return Pei_->Machine(); }

  emu::GuestWidth Width() const { return Pei_->Width(); }
  // Bytes of an address or UINTN of the guest: 4 or 8.
  uint32_t WordBytes() const { return emu::WordBytes(Width()); }

  // A status-code handler: `xor eax, eax; ret` (2 instructions, EFI_SUCCESS;
  // on X64 the 32-bit xor clears all of RAX).
  uint32_t Handler(unsigned I) const { return CodeBase_ + 4 * I; }
  // A set callback: `ret` (1 instruction).
  uint32_t Callback(unsigned I) const { return CodeBase_ + 0x1000 + 4 * I; }

  // Calls slot Slot of an installed PPI and measures it; throws with the
  // fault report when the call does not return.
  Cost Call(const Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args);
  // Argument memory; valid until ResetScratch.
  uint32_t Scratch(const void* Data, size_t Size) { return Pei_->Scratch(Data, Size); }
  uint32_t ScratchGuid(const Guid& G) { return Scratch(G.data(), G.size()); }
  uint32_t ScratchU32(uint32_t V) { return Scratch(&V, 4); }
  // An address or UINTN of the guest's width (a cursor, a size in and out).
  uint32_t ScratchWord(uint64_t V) { return Scratch(&V, WordBytes()); }
  void ResetScratch() { Pei_->ResetScratch(); }

  const std::string& Log() const { return Log_; }
  // Position of the database HOB in the HOB list (0 is the hand-off HOB).
  unsigned DatabaseHobIndex() const;

 private:
  void PlantCode();
  void AddForeignHobs(unsigned Count, ForeignHobKind Kind);

  std::string Log_;
  std::unique_ptr<emu::PeiFoundation> Pei_;
  uint32_t CodeBase_ = 0;
};

// The PPIs the benchmarks call.
extern const Guid kPcdServicePpi;
extern const Guid kPeiPcdPpi;
extern const Guid kPcdInfoServicePpi;
extern const Guid kRscHandlerPpi;
extern const Guid kProgressCodePpi;

}  // namespace bench
