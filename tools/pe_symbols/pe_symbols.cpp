// pe_symbols: pairs a shipped image with its symbol file at link time.
//
//   pe_symbols debug-base SHIPPED PROBE   prints the link base at which the
//       symbol file's sections lie at the shipped image's addresses: the
//       symbol file carries more section headers, which push its sections
//       to higher RVAs, so it is linked that much lower.
//   pe_symbols pair SHIPPED DEBUG         checks that every section of the
//       shipped image lies at the same address, with the same size (the one
//       the relocation blocks follow: up to them), in the
//       symbol file, that the record names a bare file name, and writes one
//       identifier, made from the shipped image's bytes, into the CodeView
//       record of both (a build directory must not change it).
//
// Built with the host compiler while the target flavour is configured, since
// that flavour's compiler makes only target images (PE32 or PE32+).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_pi/tool_cli.h"
#include "host_pi/digest.h"
#include "host_pi/file_io.h"
#include "pe_image/debug_record.h"
#include "pe_image/image_reader.h"

namespace {

struct Image {
  std::string Path;
  emu::Bytes Bytes;
  PE_IMAGE_INFO Info{};
};

[[noreturn]] void Die(const std::string& Message) {
  std::fprintf(stderr, "pe_symbols: %s\n", Message.c_str());
  std::exit(emu::kExitInput);
}

Image Load(const char* Path) {
  Image I{Path, {}, {}};
  try {
    I.Bytes = emu::ReadFileBytes(Path, PE_IMAGE_SIZE_LIMIT, "an image");
  } catch (const emu::FileError& E) {
    Die(E.what());
  }
  const PE_IMAGE_FAULT Fault = ReadImage(I.Bytes.data(), UINT32(I.Bytes.size()), &I.Info);
  if (Fault.Kind != PE_FAULT_NONE || I.Info.Form != PE_IMAGE_FORM_PE32)
    Die(I.Path + ": not a PE32 image (fault " + std::to_string(Fault.Kind) + " at offset " +
        std::to_string(Fault.Offset) + ")");
  return I;
}

void Store(const Image& I) {
  try {
    emu::WriteFileBytes(I.Path, I.Bytes);
  } catch (const emu::FileError& E) {
    Die(E.what());
  }
}

PE_DEBUG_RECORD Record(const Image& I) {
  PE_DEBUG_RECORD R{};
  bool Fault = false;
  if (!FindDebugRecord(I.Bytes.data(), I.Info, &R, &Fault)) Die(I.Path + ": no CodeView record naming a symbol file");
  return R;
}

int DebugBase(const Image& Shipped, const Image& Probe) {
  if (Shipped.Info.NumberOfSections == 0 || Probe.Info.NumberOfSections == 0) Die("images without sections");
  const UINT32 Ours = pe_image::ReadSection(Shipped.Bytes.data(), Shipped.Info, 0).VirtualAddress;
  const UINT32 Theirs = pe_image::ReadSection(Probe.Bytes.data(), Probe.Info, 0).VirtualAddress;
  std::printf("0x%llX\n", static_cast<unsigned long long>(Shipped.Info.ImageBase + Ours - Theirs));
  return emu::kExitSuccess;
}

// The digest of the shipped image with the identifier field zeroed.
void Identifier(std::vector<UINT8> Bytes, UINT32 GuidOffset, UINT8 Out[16]) {
  std::memset(&Bytes[GuidOffset], 0, 16);
  const auto D = emu::Digest128(Bytes.data(), Bytes.size());
  std::memcpy(Out, D.data(), 16);
}

int Pair(Image& Shipped, Image& Debug) {
  const PE_IMAGE_INFO& S = Shipped.Info;
  const PE_IMAGE_INFO& D = Debug.Info;
  for (UINT32 N = 0; N < S.NumberOfSections; ++N) {
    const auto A = pe_image::ReadSection(Shipped.Bytes.data(), S, N);
    if (N >= D.NumberOfSections) Die(Debug.Path + ": lacks section " + std::to_string(N));
    const auto B = pe_image::ReadSection(Debug.Bytes.data(), D, N);
    // The shipped image keeps its relocation blocks behind its last section,
    // which is that much longer than the symbol file's; the rest must agree.
    const bool Relocations = S.BaseReloc.VirtualAddress >= A.VirtualAddress &&
                             S.BaseReloc.VirtualAddress < A.VirtualAddress + A.VirtualSize;
    const UINT32 Size = Relocations ? B.VirtualSize : A.VirtualSize;
    if (S.ImageBase + A.VirtualAddress != D.ImageBase + B.VirtualAddress || A.VirtualSize < Size ||
        B.VirtualSize != Size || (Relocations && S.BaseReloc.VirtualAddress < A.VirtualAddress + Size))
      Die(Debug.Path + ": section " + std::to_string(N) + " does not lie where the shipped image has it");
  }
  const PE_DEBUG_RECORD R = Record(Shipped), T = Record(Debug);
  const std::string Name(reinterpret_cast<const char*>(&Shipped.Bytes[R.NameOffset]), R.NameLength);
  if (Name.find_first_of("/\\") != std::string::npos) Die(Shipped.Path + ": symbol file named with a path: " + Name);
  UINT8 Guid[16];
  const UINT32 GuidAt = UINT32(offsetof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY, Guid));
  Identifier(Shipped.Bytes, R.RecordOffset + GuidAt, Guid);
  std::memcpy(&Shipped.Bytes[R.RecordOffset + GuidAt], Guid, 16);
  std::memcpy(&Debug.Bytes[T.RecordOffset + GuidAt], Guid, 16);
  Store(Shipped);
  Store(Debug);
  return emu::kExitSuccess;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 4 || (std::strcmp(Argv[1], "debug-base") != 0 && std::strcmp(Argv[1], "pair") != 0)) {
    std::fputs("usage: pe_symbols debug-base SHIPPED PROBE | pair SHIPPED DEBUG\n", stderr);
    return emu::kExitUsage;
  }
  Image A = Load(Argv[2]), B = Load(Argv[3]);
  return std::strcmp(Argv[1], "debug-base") == 0 ? DebugBase(A, B) : Pair(A, B);
}
