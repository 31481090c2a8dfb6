/*
 * Gathers the edges of finished CPUs in one store per process, and writes and reads the text form
 * of a recording. A recorder collects edges per image instance; Finish fetches each instance's
 * bytes from the guest and hands both to the store, which merges them under its mutex. The store's
 * destructor writes the file when the process exits normally. ReadRecording expects exactly the
 * line order that WriteRecording produces, so the two have to change together.
 */
#include "coverage/execution_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

namespace coverage {
namespace {

constexpr const char* kMagic = "pei-coverage 1";

// The recordings of the CPUs that finished, merged by placement and bytes;
// written to the directory, if one is named, when the process ends.
class ProcessStore {
 public:
  // Built on first use and destroyed with the other static objects, which is when the file is
  // written. A process ended by a signal or _exit leaves no recording.
  static ProcessStore& Get() {
    static ProcessStore S;
    return S;
  }
  // The environment is looked at once; the answer then holds until Enable overrides it.
  bool Enabled() {
    std::lock_guard<std::mutex> L(M_);
    if (!Decided_) {
      const char* D = std::getenv("PEI_COVERAGE_DIR");
      Enabled_ = D != nullptr && *D != 0;
      if (Enabled_) Directory_ = D;
      Decided_ = true;
    }
    return Enabled_;
  }
  // Setting Decided_ keeps a later Enabled from consulting the environment. CPUs that already
  // asked and got no recorder stay without one, so this belongs before they are made.
  void Enable(const std::string& Directory) {
    std::lock_guard<std::mutex> L(M_);
    Decided_ = Enabled_ = true;
    Directory_ = Directory;
  }
  void Add(RecordedImage Image, const std::unordered_set<uint64_t>& Edges) {
    std::lock_guard<std::mutex> L(M_);
    // The bytes are part of the key: two different images at the same address stay apart, and
    // their edges are never mixed.
    auto Key = std::make_tuple(Image.Base, Image.RvaZero, Image.Module, Image.Bytes);
    auto& Slot = Merged_[std::move(Key)];
    Slot.insert(Edges.begin(), Edges.end());
  }
  std::vector<RecordedImage> Snapshot() {
    std::lock_guard<std::mutex> L(M_);
    std::vector<RecordedImage> Out;
    for (const auto& [Key, Edges] : Merged_) {
      RecordedImage R{std::get<2>(Key), std::get<0>(Key), std::get<1>(Key), std::get<3>(Key), {}};
      R.Edges.assign(Edges.begin(), Edges.end());
      // The hash set has no fixed order; sorting gives the same edges the same output.
      std::sort(R.Edges.begin(), R.Edges.end());
      Out.push_back(std::move(R));
    }
    return Out;
  }
  ~ProcessStore() {
    // Snapshot takes the mutex itself, so the destructor must not hold it. An empty Directory_
    // covers both recording that is off and recording kept in memory.
    if (Directory_.empty() || Merged_.empty()) return;
    // One file per process: parallel tests never share one.
    const std::string Path = Directory_ + "/" + std::to_string(getpid()) + ".rec";
    std::ofstream Out(Path);
    WriteRecording(Snapshot(), Out);
    if (!Out) std::fprintf(stderr, "coverage: cannot write %s\n", Path.c_str());
  }

 private:
  std::mutex M_;
  bool Decided_ = false, Enabled_ = false;
  std::string Directory_;
  std::map<std::tuple<uint64_t, uint64_t, std::string, std::vector<uint8_t>>, std::unordered_set<uint64_t>> Merged_;
};

std::atomic<ExecutionRecorder::EdgeObserver> GlobalObserver{nullptr};

}  // namespace

std::unique_ptr<ExecutionRecorder> ExecutionRecorder::ForThisProcess() {
  if (!ProcessStore::Get().Enabled()) return nullptr;
  auto R = std::make_unique<ExecutionRecorder>();
  // The observer is copied once per recorder, so SetEdgeObserver affects the recorders made after
  // it.
  R->Observer_ = GlobalObserver.load();
  return R;
}

void ExecutionRecorder::SetEdgeObserver(EdgeObserver Observer) { GlobalObserver = Observer; }

void EnableRecording(const std::string& Directory) { ProcessStore::Get().Enable(Directory); }

int ExecutionRecorder::AddImage(const std::string& Module, uint64_t Base, uint64_t Size, uint64_t RvaZero) {
  Images_.push_back({Module, Base, Size, RvaZero, {}});
  return int(Images_.size() - 1);
}

// Instances that ran nothing are skipped, and one whose bytes cannot be read is dropped with its
// edges, since nothing could be matched against the image. Clearing Images_ ends the numbers
// AddImage gave out; Step must not be called with them again.
void ExecutionRecorder::Finish(const GuestReader& Read) {
  for (const Instance& I : Images_) {
    if (I.Edges.empty()) continue;
    RecordedImage R{I.Module, I.Base, I.RvaZero, std::vector<uint8_t>(I.Size), {}};
    if (!Read(I.Base, R.Bytes.data(), R.Bytes.size())) continue;
    ProcessStore::Get().Add(std::move(R), I.Edges);
  }
  Images_.clear();
}

std::vector<RecordedImage> RecordedSoFar() { return ProcessStore::Get().Snapshot(); }

void WriteRecording(const std::vector<RecordedImage>& Images, std::ostream& Out) {
  Out << kMagic << "\n";
  char B[64];
  for (const RecordedImage& I : Images) {
    // At most 57 characters and the terminator go into the 64-byte buffer: "image " and three
    // numbers of up to 16 digits, each with a space. The module name has no such bound and is
    // streamed separately.
    std::snprintf(B, sizeof B, "image %llx %llx %zx ", (unsigned long long)I.Base, (unsigned long long)I.RvaZero,
                  I.Bytes.size());
    Out << B << I.Module << "\nbytes ";
    for (uint8_t V : I.Bytes) {
      std::snprintf(B, sizeof B, "%02x", V);
      Out << B;
    }
    Out << "\nedges " << I.Edges.size() << "\n";
    for (uint64_t E : I.Edges) {
      if (EdgeFrom(E) == kEntered)
        std::snprintf(B, sizeof B, "- %x\n", EdgeTo(E));
      else
        std::snprintf(B, sizeof B, "%x %x\n", EdgeFrom(E), EdgeTo(E));
      Out << B;
    }
  }
}

// An image is appended once it is complete, so after a failure Images still holds those read
// before the bad one.
bool ReadRecording(std::istream& In, std::vector<RecordedImage>& Images, std::string& Error) {
  std::string Line;
  if (!std::getline(In, Line) || Line != kMagic) {
    Error = "not a recording (first line is not \"" + std::string(kMagic) + "\")";
    return false;
  }
  size_t LineNo = 1;
  auto Bad = [&](const std::string& What) {
    Error = "line " + std::to_string(LineNo) + ": " + What;
    return false;
  };
  while (std::getline(In, Line)) {
    ++LineNo;
    if (Line.empty()) continue;
    RecordedImage I;
    unsigned long long Base = 0, RvaZero = 0;
    size_t Size = 0;
    int Used = 0;
    // %n is not counted in the result and stores where the module name starts: 25 for "image
    // 400000 400000 1000 Foo". The rest of the line is the name, spaces included.
    if (std::sscanf(Line.c_str(), "image %llx %llx %zx %n", &Base, &RvaZero, &Size, &Used) != 3 || Used == 0)
      return Bad("expected an image line");
    I.Base = Base;
    I.RvaZero = RvaZero;
    I.Module = Line.substr(size_t(Used));
    // Six characters for "bytes " and two digits for each byte: 3 bytes need a line of exactly 12.
    if (!std::getline(In, Line) || Line.rfind("bytes ", 0) != 0 || Line.size() != 6 + 2 * Size)
      return ++LineNo, Bad("expected " + std::to_string(Size) + " bytes");
    ++LineNo;
    I.Bytes.resize(Size);
    for (size_t K = 0; K < Size; ++K) {
      unsigned V = 0;
      if (std::sscanf(Line.c_str() + 6 + 2 * K, "%2x", &V) != 1) return Bad("bad byte");
      I.Bytes[K] = uint8_t(V);
    }
    size_t Count = 0;
    if (!std::getline(In, Line) || std::sscanf(Line.c_str(), "edges %zu", &Count) != 1)
      return ++LineNo, Bad("expected an edge count");
    ++LineNo;
    for (size_t K = 0; K < Count; ++K, ++LineNo) {
      if (!std::getline(In, Line)) return Bad("the file ends inside the edges");
      unsigned From = 0, To = 0;
      if (Line.rfind("- ", 0) == 0 && std::sscanf(Line.c_str() + 2, "%x", &To) == 1)
        From = kEntered;
      else if (std::sscanf(Line.c_str(), "%x %x", &From, &To) != 2)
        return Bad("bad edge");
      I.Edges.push_back(PackEdge(From, To));
    }
    Images.push_back(std::move(I));
  }
  return true;
}

}  // namespace coverage
