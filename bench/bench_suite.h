// The measurements: the operation table on the reference database, the
// scaling series (HOBs in front of the modules' HOBs, tokens, token spaces,
// handlers) and the image sizes. Every figure is a count from the emulator.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_platform.h"

namespace bench {

struct OpRow {
  std::string Module;    // "pcd_service_pei" or "status_code_dispatch_pei"
  std::string Name;      // operation as quoted, e.g. "Get32"
  std::string Detail;    // what exactly was measured
  Cost C;
};

struct SeriesPoint {
  std::string Series;    // "hobs", "tokens", "spaces", "handlers"
  std::string Metric;    // the measured call, e.g. "Get32"
  uint32_t N = 0;
  Cost C;
};

struct ImageSize {
  std::string Name;
  uint64_t FileBytes = 0;
  uint32_t TextBytes = 0;    // .text up to the relocation blocks: code and the constants merged into it
  uint32_t RelocBytes = 0;   // the relocation blocks (their directory's size)
  uint32_t HeaderBytes = 0;
  uint64_t TeFileBytes = 0;  // the same image in the TE form, as fvpack --te packs it
};

struct Results {
  emu::GuestWidth Width = emu::GuestWidth::Ia32;
  std::vector<ImageSize> Images;
  std::vector<OpRow> Ops;
  std::vector<SeriesPoint> Series;

  const OpRow* Op(const std::string& Name) const;
  const SeriesPoint* Point(const std::string& Series, const std::string& Metric, uint32_t N) const;
  std::vector<const SeriesPoint*> Points(const std::string& Series, const std::string& Metric) const;
};

// The points of each series.
extern const std::vector<uint32_t> kHobCounts, kTokenCounts, kSpaceCounts, kHandlerCounts;

// The most tokens a database may have for the module of width W: its
// set-notification table must fit one HOB (2047 on IA-32, 1023 on X64). The
// token series stops below it.
uint32_t MaxTokens(emu::GuestWidth W);

// Throws std::runtime_error when a call faults or answers other than expected.
Results RunSuite(const Images& I);

}  // namespace bench
