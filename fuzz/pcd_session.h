// The PCD module under fuzzing: one fake foundation per input, the module
// started on an image, and a stream of service calls decoded from the input
// and made through the four published PPIs exactly as another module would.
//
// After the start and after every call (including calls made from inside a
// set-notification callback) the session checks that
//   - every HOB byte outside the data of the database HOB and of the
//     set-notification table HOB is unchanged, and the guard behind the end
//     HOB is intact (under AddressSanitizer the guard is also poisoned, so a
//     stray access is reported where it happens);
//   - every pool buffer's guard bytes are intact;
//   - the notification table holds only zeros and the session's callbacks
//     (its slots are called as code);
//   - every returned address (GetPtr, GetNextTokenSpace, composed names)
//     lies inside the database or the session's own VPD area, and statuses
//     are statuses;
//   - walks end.
// Buffers handed to the module (values, sizes, GUIDs) are heap blocks of
// exactly their size, so AddressSanitizer sees any access beyond them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_pei/fake_pei.h"
#include "fuzz/fuzz_input.h"
#include "pi/ppi/pcd.h"

namespace pcd_fuzz {

struct Variable {
  std::u16string Name;
  EFI_GUID Vendor;
  std::vector<uint8_t> Data;
};

// How the foundation is set up before the module starts.
struct StartPlan {
  uint32_t Misalign = 0;           // section data placement past an 8-byte boundary
  uint32_t FailCreateHob = 0;      // n-th CreateHob fails (0: none)
  uint32_t FailAllocatePool = 0;   // n-th AllocatePool fails (0: none)
  uint32_t FailAllocateTimes = 1;
  bool VariablePpi = false;
  bool FailSecondGetVariable = false;
  bool ShadowStart = false;        // start again from memory after the first start
  bool OtherSectionFirst = false;  // a non-RAW section before the image
  // The RAW section's data size (the image cut or zero-padded to it); none:
  // exactly the image. The header's 8-byte form when ExtendedHeader is set.
  std::optional<uint32_t> SectionBytes;
  bool ExtendedHeader = false;
  // A GUID-extension HOB of this length (8 to 23: no room for a name) in
  // front of the module's HOBs, holding as much of the database's name as
  // fits; 0: none.
  uint16_t ShortGuidHob = 0;
  // After the start, GetHobList delivers no list to any call.
  bool NoHobList = false;
  std::vector<Variable> Variables;

  // Decodes the plan from one input; the variables are left to the caller.
  static StartPlan Decode(fuzz::FuzzInput& In);
};

// Size of the VPD area the session provides; every VPD address the module
// can form is kept inside it.
constexpr uint32_t kVpdAreaSize = 0x10000;

class Session {
 public:
  Session();
  ~Session();

  // Starts the module on Image. False when the module did not publish its
  // services (checked to be a consistent refusal); no calls are made then.
  bool Start(const std::vector<uint8_t>& Image, const StartPlan& Plan);
  // Decodes and makes calls until the input ends (or a step limit).
  void RunCalls(fuzz::FuzzInput& In);

  // The VPD area's address, for images that carry a VPD base token.
  uint32_t VpdBase() const;

  struct State;

 private:
  std::unique_ptr<State> S_;
};

}  // namespace pcd_fuzz
