// What the emulated CPU executed inside module images, for coverage: for
// every image instance, each pair (instruction, the instruction that ran
// next in the same instance), by RVA, so a reader can tell which
// instructions ran and which ways every conditional branch went. An
// instance is one placement of an image (flash, or a copy in memory); at the
// end of a CPU's life each instance's bytes are kept with its edges, so that
// a report can match them against the shipped image placed at the same
// address and leave out damaged or foreign copies.
//
// Recording is off unless PEI_COVERAGE_DIR names a directory (or a process
// turns it on with EnableRecording): then the CPU makes one recorder, and at
// the process's end everything recorded goes into one file in that
// directory. Off, the CPU holds no recorder and its per-instruction path
// costs one test of a null pointer; guest instruction counts never change.
//
// Addresses are 64-bit so that the same recording serves 64-bit images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace coverage {

// An edge packs the RVA of the instruction that ran before (kEntered when
// control came from outside the instance) and the RVA that ran next.
constexpr uint32_t kEntered = 0xFFFFFFFFu;
constexpr uint64_t PackEdge(uint32_t From, uint32_t To) { return uint64_t(From) << 32 | To; }
constexpr uint32_t EdgeFrom(uint64_t E) { return uint32_t(E >> 32); }
constexpr uint32_t EdgeTo(uint64_t E) { return uint32_t(E); }

// Reads guest memory for the recorder; false when the range is not readable.
using GuestReader = std::function<bool(uint64_t Address, void* Data, size_t Size)>;

// One CPU's recording.
class ExecutionRecorder {
 public:
  // A recorder when recording is on for this process, else null.
  static std::unique_ptr<ExecutionRecorder> ForThisProcess();

  // An image placed at Base, Size bytes, whose RVA 0 lies at RvaZero; the
  // number to pass to Step for its instructions.
  int AddImage(const std::string& Module, uint64_t Base, uint64_t Size, uint64_t RvaZero);

  // The instruction at Address ran, inside image Image (-1: outside every
  // image).
  void Step(int Image, uint64_t Address) {
    if (Image < 0) {
      Last_ = -1;
      return;
    }
    Instance& I = Images_[size_t(Image)];
    const uint32_t Rva = uint32_t(Address - I.RvaZero);
    const uint64_t E = PackEdge(Image == Last_ ? LastRva_ : kEntered, Rva);
    if (I.Edges.insert(E).second && Observer_) Observer_(I.Module, E);
    Last_ = Image;
    LastRva_ = Rva;
  }
  // The next instruction has no predecessor (a new call from the host).
  void Break() { Last_ = -1; }

  // At the CPU's end: each instance's bytes are read and the recording goes
  // to the process's store.
  void Finish(const GuestReader& Read);

  // Called on the first sight of every edge of this recorder (a fuzz
  // target's feedback); the module name says whose.
  using EdgeObserver = void (*)(const std::string& Module, uint64_t Edge);
  static void SetEdgeObserver(EdgeObserver Observer);

  struct Instance {
    std::string Module;
    uint64_t Base = 0, Size = 0, RvaZero = 0;
    std::unordered_set<uint64_t> Edges;
  };

 private:
  std::vector<Instance> Images_;
  int Last_ = -1;
  uint32_t LastRva_ = 0;
  EdgeObserver Observer_ = nullptr;
};

// Turns recording on for this process (Directory empty: kept in memory,
// not written); for programs that record without the environment variable.
void EnableRecording(const std::string& Directory);

// One image instance as recorded: what a report reads back.
struct RecordedImage {
  std::string Module;
  uint64_t Base = 0, RvaZero = 0;
  std::vector<uint8_t> Bytes;   // Base .. Base + size, as placed
  std::vector<uint64_t> Edges;  // sorted
};

// Everything recorded by the CPUs of this process that have finished, the
// same placement with the same bytes merged into one.
std::vector<RecordedImage> RecordedSoFar();

// The file form: text, one image after another.
void WriteRecording(const std::vector<RecordedImage>& Images, std::ostream& Out);
// Appends the images of one file; false (with a message) when it is not one.
bool ReadRecording(std::istream& In, std::vector<RecordedImage>& Images, std::string& Error);

}  // namespace coverage
