// The shared PE32/TE reader on arbitrary files, in the 32-bit build where
// its offsets are checked in the same arithmetic as on the target: an image
// it accepts is laid out and relocated inside its buffer (the sanitizers
// watch every access), and a PE32 image it accepts converts to a TE image
// that it accepts as well and that loads to the same bytes.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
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

bool Loadable(const std::vector<UINT8>& File, PE_IMAGE_INFO* I) {
  if (ReadImage(File.data(), UINT32(File.size()), I).Kind != PE_FAULT_NONE) return false;
  PE_IMAGE_FAULT Rules[8];
  if (CheckLoadRules(*I, Rules, 8) != 0) return false;
  return CheckImageRelocations(File.data(), *I).Kind == PE_FAULT_NONE;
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
  TE_PLAN Plan{};
  if (PlanTeImage(File.data(), I, &Plan).Kind != PE_FAULT_NONE) return 0;
  std::vector<UINT8> Te(Plan.TeSize);
  WriteTeImage(File.data(), I, Plan, Te.data());
  PE_IMAGE_INFO T{};
  if (!Loadable(Te, &T)) fuzz::Fail(kTarget, "a TE image made from an accepted PE32 image is refused");
  const std::vector<UINT8> B = Placed(Te, T, Base);
  // Both placed images hold the same bytes in every section: the headers
  // differ, the code and data do not.
  for (UINT32 N = 0; N < I.NumberOfSections; ++N) {
    const pe_image::SECTION S = pe_image::ReadSection(File.data(), I, N);
    const UINT64 End = UINT64(S.VirtualAddress) + pe_image::SectionSpan(S);
    for (UINT64 R = S.VirtualAddress; R < End && R < A.size(); ++R)
      if (R >= T.HeaderRva + UINT64(T.SizeOfHeaders) && A[R] != B[R - T.HeaderRva])
        fuzz::Fail(kTarget, "the TE image loads to other bytes than its PE32 image");
  }
  return 0;
}
