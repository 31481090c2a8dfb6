// fv_mutate: writes a damaged copy of a firmware volume for the pei_emu
// fuzz run. Deterministic for a given seed.
//   fv_mutate IN OUT SEED
// Even seeds damage module code: 1 to 4 bytes inside one PEIM's PE32 or TE
// section, with the file's data checksum mended so that the volume still
// parses and the damaged code runs. Odd seeds damage the volume itself:
// 1 to 8 bytes anywhere, or the volume cut short, checksums left as they are.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "host_fv/firmware_volume.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "host_pi/tool_cli.h"

using namespace emu;

int main(int Argc, char** Argv) {
  if (Argc != 4) {
    std::fprintf(stderr, "usage: fv_mutate IN OUT SEED\n");
    return kExitUsage;
  }
  try {
    Bytes V = ReadFileBytes(Argv[1]);
    const unsigned long Seed = std::strtoul(Argv[3], nullptr, 0);
    std::mt19937 R(uint32_t(Seed * 2654435761u + 1));
    auto Pick = [&R](size_t N) { return size_t(std::uniform_int_distribution<size_t>(0, N - 1)(R)); };
    const FirmwareVolume Fv = ParseVolume(V);
    struct Image {
      const FvFile* File;
      const FvSection* Section;
      uint32_t Headers;  // bytes before the code: PE32 headers, or the TE header and section table
    };
    std::vector<Image> Code;
    for (const auto& F : Fv.Files) {
      const FvSection* S = F.FirstSection(EFI_SECTION_PE32);
      const uint32_t Headers = S ? 0x200 : 0x80;
      if (!S) S = F.FirstSection(EFI_SECTION_TE);
      if (S && S->DataSize > Headers) Code.push_back({&F, S, Headers});
    }
    if (Seed % 2 == 0 && !Code.empty()) {
      const auto [F, S, Headers] = Code[Pick(Code.size())];
      // Past the headers: the code and read-only data of the image.
      for (size_t K = 1 + Pick(4); K; --K) V[S->DataOffset + Headers + Pick(S->DataSize - Headers)] ^= uint8_t(1 + Pick(255));
      FfsSealFile(&V[F->Offset]);  // damaged code behind sound checksums
    } else if (Pick(8) == 0) {
      V.resize(Pick(V.size()));
    } else {
      for (size_t K = 1 + Pick(8); K; --K) V[Pick(V.size())] ^= uint8_t(1 + Pick(255));
    }
    WriteFileBytes(Argv[2], V);
    return kExitSuccess;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fv_mutate: %s\n", E.what());
    return kExitInput;
  }
}
