// One read-write page between two inaccessible ones. A buffer placed against
// either edge of the page turns any access beyond that edge into a fault, even
// in code built without sanitizers; the rest of the page holds guard bytes
// that a test compares against what it expected after the call.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pi/base.h"

class GuardPage {
 public:
  static constexpr UINT8 kGuard = 'z';

  GuardPage() : Size_(size_t(::sysconf(_SC_PAGESIZE))) {
    void* M = ::mmap(nullptr, 3 * Size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (M == MAP_FAILED) return;
    Map_ = static_cast<UINT8*>(M);
    ::mprotect(Begin(), Size_, PROT_READ | PROT_WRITE);
    std::memset(Begin(), kGuard, Size_);
  }
  ~GuardPage() {
    if (Map_ != nullptr) ::munmap(Map_, 3 * Size_);
  }
  GuardPage(const GuardPage&) = delete;
  GuardPage& operator=(const GuardPage&) = delete;

  bool Ok() const { return Map_ != nullptr; }
  UINT8* Begin() const { return Map_ + Size_; }
  // First inaccessible byte after the page.
  UINT8* End() const { return Map_ + 2 * Size_; }
  size_t Size() const { return Size_; }
  // Length bytes that end Gap bytes before the page's end.
  UINT8* Tail(size_t Length, size_t Gap = 0) const { return End() - Gap - Length; }
  // The accessible page as bytes, for before/after comparisons.
  std::vector<UINT8> Snapshot() const { return std::vector<UINT8>(Begin(), End()); }
  // Puts Bytes at At and returns At.
  UINT8* Put(UINT8* At, const void* Bytes, size_t Length) const {
    if (Length != 0) std::memcpy(At, Bytes, Length);
    return At;
  }
  // Makes the page read-only: any store into it faults.
  void ReadOnly() const { ::mprotect(Begin(), Size_, PROT_READ); }

 private:
  size_t Size_;
  UINT8* Map_ = nullptr;
};

// Compares the whole page with what the test expects it to hold, naming the
// first byte that differs.
inline ::testing::AssertionResult PageHolds(const GuardPage& Page, const std::vector<UINT8>& Expected) {
  const std::vector<UINT8> Actual = Page.Snapshot();
  const auto Diff = std::mismatch(Expected.begin(), Expected.end(), Actual.begin());
  if (Diff.first == Expected.end()) return ::testing::AssertionSuccess();
  const size_t At = size_t(Diff.first - Expected.begin());
  return ::testing::AssertionFailure() << "byte " << At << " of the page (" << Page.Size() - At << " before its end) is 0x"
                                       << std::hex << int(*Diff.second) << ", expected 0x" << int(*Diff.first);
}
