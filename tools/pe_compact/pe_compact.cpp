// pe_compact LINKED OUT: writes the linker's image with its headers cut to
// what a PEI loader reads (pe_image/compact_headers.h), its structure
// checked before and after. The target link step (cmake/pe_link.sh) runs
// it on every image.
//
// Built with the host compiler while the target flavour is configured, since
// that flavour's compiler makes only target images (PE32 or PE32+).
#include <cstdio>
#include <string>
#include <vector>

#include "host_pi/file_io.h"
#include "host_pi/tool_cli.h"
#include "pe_image/compact_headers.h"

namespace {

using emu::kExitInput, emu::kExitUsage;
constexpr int kExitDone = emu::kExitSuccess;

// The reader's first structural fault, or none. The load rules are left to
// the tools that check and load images: the tests' images that break them
// are linked here too.
PE_IMAGE_FAULT Check(const emu::Bytes& F, PE_IMAGE_INFO* I) {
  PE_IMAGE_FAULT X = ReadImage(F.data(), UINT32(F.size()), I);
  if (X.Kind != PE_FAULT_NONE) return X;
  return CheckImageRelocations(F.data(), *I);
}

int Refuse(const char* Path, const char* What, const PE_IMAGE_FAULT& X) {
  std::fprintf(stderr, "pe_compact: %s: %s: fault %u at offset 0x%X (value 0x%X)\n", Path, What, unsigned(X.Kind),
               unsigned(X.Offset), unsigned(X.Value));
  return kExitInput;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fputs("usage: pe_compact LINKED-IMAGE OUT-IMAGE\n", stderr);
    return kExitUsage;
  }
  emu::Bytes In;
  try {
    In = emu::ReadFileBytes(Argv[1], PE_IMAGE_SIZE_LIMIT, "an image");
  } catch (const emu::FileError& E) {
    std::fprintf(stderr, "pe_compact: %s\n", E.what());
    return kExitInput;
  }
  PE_IMAGE_INFO I{};
  if (const PE_IMAGE_FAULT X = Check(In, &I); X.Kind != PE_FAULT_NONE) return Refuse(Argv[1], "not a PE image", X);
  PE_COMPACT_PLAN Plan{};
  if (const PE_IMAGE_FAULT X = PlanCompactHeaders(In.data(), I, &Plan); X.Kind != PE_FAULT_NONE)
    return Refuse(Argv[1], "cannot compact", X);
  emu::Bytes Out(Plan.Size, 0);
  WriteCompactHeaders(In.data(), I, Plan, Out.data());
  PE_IMAGE_INFO O{};
  if (const PE_IMAGE_FAULT X = Check(Out, &O); X.Kind != PE_FAULT_NONE) return Refuse(Argv[2], "written image", X);
  try {
    emu::WriteFileBytes(Argv[2], Out);
  } catch (const emu::FileError& E) {
    std::fprintf(stderr, "pe_compact: %s\n", E.what());
    return kExitInput;
  }
  return kExitDone;
}
