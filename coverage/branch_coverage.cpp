/*
 * Decides whether a recorded placement is the shipped image, and counts what ran by laying
 * recorded edges over a listing. ShippedImage keeps the raw file; Matches places a fresh copy of
 * it where the recording lay and compares the sections. Measure first turns the edges into
 * link-time addresses and moves, then walks the listing once to judge each branch and add up each
 * function. The listing must be sorted by address, because unknown addresses are looked up by
 * binary search.
 */
#include "coverage/branch_coverage.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "host_fv/pe32_image.h"
#include "host_pi/file_io.h"

namespace coverage {

ShippedImage::ShippedImage(const std::string& ImageFile) {
  File_ = emu::ReadFileBytes(ImageFile);
  try {
    const emu::PeImage I = emu::ParsePe(File_);
    ImageBase_ = I.ImageBase;
    Machine_ = I.Info.Machine;
  } catch (const emu::PeError& E) {
    throw std::runtime_error(ImageFile + ": " + E.what());
  }
}

bool ShippedImage::Matches(const RecordedImage& R) const {
  // LoadPe is given a 32-bit address, and a Base below RvaZero would make Skew wrap around.
  if (R.RvaZero > 0xFFFFFFFFull || R.Base < R.RvaZero) return false;
  const emu::PeImage I = emu::ParsePe(File_);
  const emu::Bytes Placed = emu::LoadPe(File_, I, uint32_t(R.RvaZero) + I.HeaderRva);
  // Section by section, at their RVAs: header bytes differ between forms.
  const uint64_t Skew = R.Base - R.RvaZero;  // RVA of the recording's first byte
  for (const emu::PeSection& S : I.Sections) {
    const uint64_t From = S.VirtualAddress, Size = S.VirtualSize;
    // The two copies start at different RVAs, R.Bytes at Skew and Placed at HeaderRva. With a Skew
    // of 0x200, a section at RVA 0x1000 is compared from offset 0xE00 of R.Bytes.
    if (From < Skew || From - Skew + Size > R.Bytes.size()) return false;
    if (From - I.HeaderRva + Size > Placed.size()) return false;
    if (!std::equal(R.Bytes.begin() + (From - Skew), R.Bytes.begin() + (From - Skew + Size),
                    Placed.begin() + (From - I.HeaderRva)))
      return false;
  }
  return true;
}

ImageCoverage Measure(std::vector<Instruction> Listing, uint64_t ImageBase, const std::set<uint64_t>& Edges) {
  ImageCoverage C;
  C.Listing = std::move(Listing);
  std::unordered_map<uint64_t, size_t> At;
  for (size_t K = 0; K < C.Listing.size(); ++K) At[C.Listing[K].Address] = K;
  std::set<std::pair<uint64_t, uint64_t>> Moves;  // link-time from, to
  for (uint64_t E : Edges) {
    const uint64_t To = ImageBase + EdgeTo(E);
    C.Executed.insert(To);
    if (!At.count(To)) {
      // Inside a listed instruction, or in code the listing leaves out.
      const auto Next = std::upper_bound(C.Listing.begin(), C.Listing.end(), To,
                                         [](uint64_t A, const Instruction& I) { return A < I.Address; });
      if (Next != C.Listing.begin() && To < std::prev(Next)->Address + std::prev(Next)->Length)
        C.UnknownStarts.push_back(To);
      else
        ++C.Unlisted;
    }
    // An entry from outside shows that To ran, but not which way any branch went, so it makes no
    // move.
    if (EdgeFrom(E) != kEntered) Moves.insert({ImageBase + EdgeFrom(E), To});
  }
  std::map<std::string, FunctionSummary> ByName;
  for (const Instruction& I : C.Listing) {
    FunctionSummary& F = ByName[I.Function];
    F.Function = I.Function;
    ++F.Instructions;
    const bool Ran = C.Executed.count(I.Address) != 0;
    F.Executed += Ran;
    if (!I.Condition) continue;
    BranchState B{I, {}};
    const uint64_t Next = I.Address + I.Length;
    // Edges cannot tell the two ways apart here, so one run counts as both.
    if (I.Target == Next) {
      B.Ways = {Ran, Ran};  // both ways lead to the same instruction
    } else {
      B.Ways.Taken = Moves.count({I.Address, I.Target}) != 0;
      B.Ways.FellThrough = Moves.count({I.Address, Next}) != 0;
    }
    ++F.Branches;
    F.BothWays += B.Both();
    F.Never += B.Never();
    F.OneWay += !B.Both() && !B.Never();
    C.Branches.push_back(B);
  }
  C.Total.Function = "total";
  for (auto& [Name, F] : ByName) {
    C.Total.Instructions += F.Instructions;
    C.Total.Executed += F.Executed;
    C.Total.Branches += F.Branches;
    C.Total.BothWays += F.BothWays;
    C.Total.OneWay += F.OneWay;
    C.Total.Never += F.Never;
    C.Functions.push_back(F);
  }
  return C;
}

}  // namespace coverage
