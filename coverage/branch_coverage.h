// Object-code coverage of one image: the recordings of its placements
// matched against the shipped image, merged, and laid over its listing, so
// that every instruction is run or not and every conditional branch is seen
// both ways, one way or never.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "coverage/execution_recorder.h"
#include "coverage/image_listing.h"

namespace coverage {

// The shipped image's code as it must appear in a recording: its sections'
// bytes placed with RVA 0 at some address.
class ShippedImage {
 public:
  // Reads the image file; throws std::runtime_error when it is not one.
  explicit ShippedImage(const std::string& ImageFile);
  uint64_t ImageBase() const { return ImageBase_; }
  uint16_t Machine() const { return Machine_; }
  // Whether the recorded placement holds exactly this image's sections,
  // relocated for where it lies.
  bool Matches(const RecordedImage& R) const;

 private:
  std::vector<uint8_t> File_;
  uint64_t ImageBase_ = 0;
  uint16_t Machine_ = 0;
};

// The ways a conditional branch was seen to go.
struct BranchWays {
  bool Taken = false;
  bool FellThrough = false;
};

struct BranchState {
  Instruction At;
  BranchWays Ways;
  // Whether its condition was seen true / false (the ways, by the branch's
  // TakenWhen): what one-way entries speak of.
  bool SeenTrue() const { return At.Condition->TakenWhen ? Ways.Taken : Ways.FellThrough; }
  bool SeenFalse() const { return At.Condition->TakenWhen ? Ways.FellThrough : Ways.Taken; }
  bool Both() const { return Ways.Taken && Ways.FellThrough; }
  bool Never() const { return !Ways.Taken && !Ways.FellThrough; }
};

struct FunctionSummary {
  std::string Function;
  uint32_t Instructions = 0, Executed = 0;
  uint32_t Branches = 0, BothWays = 0, OneWay = 0, Never = 0;
};

struct ImageCoverage {
  std::vector<Instruction> Listing;
  std::set<uint64_t> Executed;         // link-time addresses
  std::vector<BranchState> Branches;   // in address order
  std::vector<FunctionSummary> Functions;  // by name
  FunctionSummary Total;
  // Recorded instruction starts inside a listed instruction: the recording
  // and the listing disagree (a decoder out of step in data).
  std::vector<uint64_t> UnknownStarts;
  // Recorded instructions outside every listed one: code the symbol file
  // gives no line (built without debug information), not measured.
  uint32_t Unlisted = 0;
};

// Lays the edges (RVAs, as recorded) over the listing, whose addresses are
// ImageBase + RVA.
ImageCoverage Measure(std::vector<Instruction> Listing, uint64_t ImageBase, const std::set<uint64_t>& Edges);

}  // namespace coverage
