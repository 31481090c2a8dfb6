// The built PCD image booted for a test, IA-32's or X64's: a firmware volume
// holding the module's file (its PE32 image, then the sections a case gives), the
// emulated foundation with the options the case sets, and calls through the
// PI calling convention. A case may also change the foundation before the
// boot: HOBs in front of the module's own, or a service of the table
// replaced by one that answers as an odd foundation would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/guest_width.h"
#include "emulator/pei_foundation.h"
#include "host_fv/firmware_volume.h"
#include "pi/status.h"

namespace pcd_image {

using Bytes = std::vector<uint8_t>;

struct BootPlan {
  emu::GuestWidth Width = emu::GuestWidth::Ia32;
  std::vector<emu::PackSection> Sections;  // behind the PE32 section
  std::vector<emu::Variable> Variables;
  // No memory discovery unless a case asks; a million instructions a call.
  emu::BootOptions Options = [] {
    emu::BootOptions O;
    O.DiscoverMemory = false;
    O.InstructionLimit = 1'000'000;
    return O;
  }();
  std::function<void(emu::PeiFoundation&)> BeforeBoot;
};

// The module's file of a width with Image as its one RAW section.
BootPlan WithImage(const Bytes& Image, emu::GuestWidth Width);

// Replaces service Slot (a PEI_SERVICE_WORD) of the services table by S;
// returns the address of the service it replaces, for S to continue there.
uint64_t ReplaceService(emu::PeiFoundation& Pei, unsigned Slot, const std::string& Name, emu::Cpu::Service S);

// The fixture of a suite that runs at each tested width (its parameter).
class WidthTest : public testing::TestWithParam<emu::GuestWidth> {
 protected:
  const emu::GuestWidth W = GetParam();
};

class PcdImage {
 public:
  explicit PcdImage(const BootPlan& Plan);

  emu::PeiFoundation& Pei() { return *Pei_; }
  emu::Cpu& Cpu() { return Pei_->Machine(); }
  const emu::BootReport& Report() const { return Report_; }
  const std::string& Log() const { return Log_; }

  // True when the PCD PPI is installed.
  bool Published() const;
  emu::GuestWidth Width() const { return Pei_->Width(); }
  uint32_t Word() const { return emu::WordBytes(Width()); }

  // Slot of a PPI called in the width's convention (an argument per word on
  // IA-32, a 64-bit value in two): its status (widened from IA-32's 32
  // bits), its result Bytes wide (1, 2, 4, 8: the low bytes of the result),
  // or, with Bytes 0, its address or UINTN result.
  EFI_STATUS Status(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args);
  uint64_t Value(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args, unsigned Bytes = 4);
  // Bytes copied into the scratch area: their address.
  uint32_t Put(const void* Data, size_t Size) { return Pei_->Scratch(Data, Size); }
  uint32_t Put(const Bytes& Data) { return Put(Data.data(), Data.size()); }
  uint32_t Put32(uint32_t V) { return Put(&V, sizeof V); }
  // A UINTN or address of the width.
  uint32_t PutWord(uint64_t V) { return Put(&V, Word()); }
  uint64_t ReadWord(uint64_t Address) const { return Pei_->Machine().ReadWord(Address); }
  // The value arguments of a Bytes-wide value as the width passes them: a
  // word, or on IA-32 two for 8 bytes (low half first).
  std::vector<uint64_t> ValueArgs(uint64_t Value, unsigned Bytes) const;

  // The first GUID-extension HOB of that name (0: none) and its data.
  uint32_t HobNamed(const EFI_GUID& Name) const;
  uint32_t DbData() const;
  Bytes Read(uint32_t Address, size_t Size) const;

 private:
  std::unique_ptr<emu::PeiFoundation> Pei_;
  emu::BootReport Report_;
  std::string Log_;
};

}  // namespace pcd_image
