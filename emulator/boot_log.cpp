// The boot log: the foundation's own lines kept apart from the guests'
// serial bytes, the HOB list at the end and the summary per module.
#include "emulator/pei_foundation.h"

#include <set>

#include <cstdio>

#include "emulator/foundation_module.h"
#include "emulator/guest_layout.h"
#include "host_pi/foundation_rules.h"
#include "host_pi/hex_text.h"
#include "pi/hob.h"
#include "pi/log_names.h"
#include "pi/ppi_descriptor.h"
#include "pi/status.h"

namespace emu {

// Serial leaves AtLineStart_ false while a guest's line is still open. A log line then starts with
// a newline of its own: guest text "abc" followed by Log("X") gives "abc", a newline, and "X" on
// its own line.
void PeiFoundation::Log(const std::string& Line) {
  std::string S = AtLineStart_ ? "" : "\n";
  S += Line + "\n";
  AtLineStart_ = true;
  Out_(S);
}

void PeiFoundation::Serial(char C) {
  Out_(std::string(1, C));
  AtLineStart_ = C == '\n';
}

// Sets HobBytes, which Summarise prints, so the dump has to run before the summary.
void PeiFoundation::DumpHobs() {
  const auto List = Hobs();
  Log("HOB list at " + HexWide(kHobBase) + ":");
  for (const auto& H : List) {
    std::string Line = "  " + HexWide(H.Address) + " " + EfiHobTypeName(H.Type) + " " + std::to_string(H.Length) + " bytes";
    if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      Line += " " + GuidText(H.Name);
      if (auto N = HobGuidName(H.Name); !N.empty()) Line += " (" + N + ")";
    } else if (H.Type == EFI_HOB_TYPE_HANDOFF) {
      uint8_t B[48];
      // B starts behind the 8-byte HOB header, at the version field. The boot mode is at B + 4,
      // the top of free memory at B + 24 and its bottom at B + 32; the bottom is printed first so
      // that the range reads upwards.
      Cpu_->Read(H.Address + 8, B, sizeof B);
      Line += ", boot mode " + std::to_string(ReadLe32(B + 4)) + ", free " + HexWide(ReadLe64(B + 32)) + "-" + HexWide(ReadLe64(B + 24));
    } else if (H.Type == EFI_HOB_TYPE_MEMORY_POOL) {
      // A HOB's length includes its 8-byte header, so 40 bytes hold 32 of pool.
      Line += " (" + std::to_string(H.Length - 8) + " bytes of pool)";
    } else if (H.Type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR || H.Type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      uint8_t B[16];
      // The address and length lie at 32 in a resource descriptor, behind header, owner GUID and
      // two 32-bit fields (8 + 16 + 4 + 4), and at 24 in a memory allocation, behind header and
      // name GUID (8 + 16).
      Cpu_->Read(H.Address + (H.Type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR ? 32 : 24), B, sizeof B);
      Line += ", " + HexWide(ReadLe64(B)) + " + " + HexWide(ReadLe64(B + 8));
      if (H.Type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        uint8_t N[16];
        Cpu_->Read(H.Address + 8, N, 16);
        for (const auto& M : Modules_)
          if (M->File->Name == GuidAt(N)) Line += " (" + M->Name + " image)";
      }
    }
    Log(Line);
  }
  // Counts from kHobBase to the end of the last entry. An empty list has no last entry to ask, so
  // it counts 0.
  Report_.HobBytes = List.empty() ? 0 : List.back().Address + List.back().Length - kHobBase;
}

void PeiFoundation::Summarise() {
  Log("Summary:");
  for (const auto& R : Report_.Runs) {
    char B[160];
    std::snprintf(B, sizeof B, "  %-28s from %-6s %10llu instructions, peak stack %5u bytes, %s", R.Module.c_str(),
                  R.From.c_str(), (unsigned long long)R.Stats.Instructions, R.Stats.PeakStack,
                  StatusName(R.Status).c_str());
    Log(B);
  }
  Log("  instructions by image (all calls):");
  for (const auto& [Name, Count] : Cpu_->InstructionsByModule()) {
    char B[160];
    std::snprintf(B, sizeof B, "    %-28s %10llu", Name.c_str(), (unsigned long long)Count);
    Log(B);
  }
  uint64_t Calls = 0;
  for (const auto& [Name, T] : Report_.PpiCalls) Calls += T.Calls;
  Log("  PPI calls observed: " + std::to_string(Calls) + " (" + std::to_string(Report_.PpiCalls.size()) +
      " distinct slots)");
  Log("  HOB list: " + std::to_string(Report_.HobBytes) + " bytes");
  Log("  service calls: CreateHob " + std::to_string(Report_.CreateHobCalls) + ", AllocatePool " +
      std::to_string(Report_.AllocatePoolCalls));
  for (const auto& N : Report_.NotDispatched) Log("  not dispatched: " + N);
  for (const auto& N : Report_.UnreachedInjections) Log("  fault injection never reached: " + N);
}

// The verdict line and status, worded as the ROM foundation words them.
void PeiFoundation::Conclude() {
  // After a guest fault no verdict line is logged and the other findings are not weighed.
  if (Report_.Faulted) {
    Report_.Verdict = 4;
    return;
  }
  // A module counts once, whichever of its starts failed.
  std::set<std::string> FailedModules;
  for (const auto& R : Report_.Runs)
    if (R.Status != EFI_SUCCESS) FailedModules.insert(R.Module);
  // Two failed starts of one module and one file not dispatched give 2, not 3.
  const uint32_t Failed =
      uint32_t(Report_.NotDispatched.size() + Report_.UnreachedInjections.size() + FailedModules.size());
  // Refused files decide the status even when modules failed too; those failures still show in the
  // line's second number.
  if (!Report_.Refused.empty()) {
    Log("Verdict: " + std::to_string(Report_.Refused.size()) + " file(s) refused as damaged, " +
        std::to_string(Failed) + " module(s) failed or were not dispatched");
    Report_.Verdict = 3;
  } else if (Failed) {
    Log("Verdict: " + std::to_string(Failed) + " module(s) failed or were not dispatched");
    Report_.Verdict = 1;
  } else {
    Log("Verdict: every module dispatched and returned EFI_SUCCESS");
  }
}

}  // namespace emu
