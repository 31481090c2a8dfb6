// The shared PE32/PE32+/TE reader on arbitrary files, in the 32-bit build
// where its offsets are checked in the same arithmetic as on the IA-32
// target: an image it accepts (for either machine) is laid out and relocated
// inside its buffer (the sanitizers watch every access); a PE image it
// accepts and the link step can compact gives a compact image it accepts as
// well, with the same relocations moved and the same bytes elsewhere; and a
// PE image it accepts converts to a TE image that it accepts as well, for
// the same machine, and that loads to the same bytes.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pe_image/compact_headers.h"
#include "pe_image/debug_record.h"
#include "pe_image/te_convert.h"

namespace {

constexpr const char* kTarget = "pe_image_fuzz";

// Exactly the file's bytes, so that a read past its end is an over-read.
std::vector<UINT8> Placed(const std::vector<UINT8>& File, const PE_IMAGE_INFO& I, UINT64 VirtualBase) {
  std::vector<UINT8> Out(PlacedImageSize(I));
  if (!LayOutImage(File.data(), I, Out.data(), UINT32(Out.size()))) fuzz::Fail(kTarget, "layout refused its own size");
  RelocateImage(Out.data(), UINT32(Out.size()), I, VirtualBase);
  return Out;
}

bool Loadable(const std::vector<UINT8>& File, PE_IMAGE_INFO* I, UINT16 Machine = PE_MACHINE_EITHER) {
  if (ReadImage(File.data(), UINT32(File.size()), I).Kind != PE_FAULT_NONE) return false;
  PE_IMAGE_FAULT Rules[8];
  if (CheckLoadRules(*I, Machine, Rules, 8) != 0) return false;
  return CheckImageRelocations(File.data(), *I).Kind == PE_FAULT_NONE;
}

std::vector<UINT32> Relocations(const std::vector<UINT8>& File, const PE_IMAGE_INFO& I) {
  std::vector<UINT32> Targets;
  UINT32 Dir = 0;
  if (I.BaseReloc.Size == 0 || !pe_image::FileOffsetOfRva(File.data(), I, I.BaseReloc.VirtualAddress, I.BaseReloc.Size, &Dir))
    return Targets;
  pe_image::ForEachRelocation(File.data(), Dir, I.BaseReloc.Size, AddressRelocationType(I),
                              [&](UINT32 T, UINT64) { Targets.push_back(T); });
  return Targets;
}

// The compact form: accepted, its relocations those of the image moved down
// by the shift, and every other byte of the sections it keeps as it was
// (but the debug directory, whose RVAs move).
void CheckCompact(const std::vector<UINT8>& File, const PE_IMAGE_INFO& I) {
  PE_COMPACT_PLAN C{};
  if (PlanCompactHeaders(File.data(), I, &C).Kind != PE_FAULT_NONE) return;
  std::vector<UINT8> Out(C.Size);
  WriteCompactHeaders(File.data(), I, C, Out.data());
  PE_IMAGE_INFO K{};
  if (!Loadable(Out, &K, I.Machine)) fuzz::Fail(kTarget, "the compact form of an accepted image is refused");
  std::vector<UINT32> Moved = Relocations(File, I);
  for (UINT32& T : Moved) T -= C.Shift;
  const std::vector<UINT32> Kept = Relocations(Out, K);
  if (Kept != Moved) fuzz::Fail(kTarget, "the compact form has other relocations");
  if (C.Shift == 0) return;
  std::vector<bool> Skip(File.size());
  for (UINT32 T : Relocations(File, I))
    for (UINT32 B = T; B < T + I.AddressSize && B < Skip.size(); ++B) Skip[B] = true;
  for (UINT64 B = I.Debug.VirtualAddress; B < UINT64(I.Debug.VirtualAddress) + I.Debug.Size && B < Skip.size(); ++B)
    Skip[B] = true;
  for (UINT32 N = 0; N < C.Sections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(File.data(), I, N);
    for (UINT64 R = S.VirtualAddress; R < UINT64(S.VirtualAddress) + S.VirtualSize && R < File.size(); ++R)
      if (!Skip[R] && File[R] != Out[R - C.Shift]) fuzz::Fail(kTarget, "the compact form has other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > PE_IMAGE_SIZE_LIMIT) return 0;
  const std::vector<UINT8> File(Data, Data + Size);
  PE_IMAGE_INFO I{};
  PE_DEBUG_RECORD Record{};
  bool RecordFault = false;
  const bool Read = ReadImage(File.data(), UINT32(File.size()), &I).Kind == PE_FAULT_NONE;
  if (Read) {
    FindDebugRecord(File.data(), I, &Record, &RecordFault);
    ExecutesInPlace(File.data(), I);
  }
  if (!Loadable(File, &I)) return 0;
  const UINT64 Base = 0x01000000;
  const std::vector<UINT8> A = Placed(File, I, Base);
  if (I.Form != PE_IMAGE_FORM_PE32) return 0;
  CheckCompact(File, I);
  TE_PLAN Plan{};
  if (PlanTeImage(File.data(), I, &Plan).Kind != PE_FAULT_NONE) return 0;
  std::vector<UINT8> Te(Plan.TeSize);
  WriteTeImage(File.data(), I, Plan, Te.data());
  PE_IMAGE_INFO T{};
  if (!Loadable(Te, &T, I.Machine)) fuzz::Fail(kTarget, "a TE image made from an accepted PE image is refused");
  const std::vector<UINT8> B = Placed(Te, T, Base);
  // Both placed images hold the same bytes in every section: the headers
  // differ, the code and data do not.
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(File.data(), I, N);
    const UINT64 End = UINT64(S.VirtualAddress) + pe_image::SectionSpan(S);
    for (UINT64 R = S.VirtualAddress; R < End && R < A.size(); ++R)
      if (R >= T.HeaderRva + UINT64(T.SizeOfHeaders) && A[R] != B[R - T.HeaderRva])
        fuzz::Fail(kTarget, "the TE image loads to other bytes than its PE image");
  }
  return 0;
}
