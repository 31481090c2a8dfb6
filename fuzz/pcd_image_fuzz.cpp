// Fuzz target: the PCD module on an arbitrary database image (the raw bytes
// of its RAW section), then an arbitrary sequence of service calls.
//
// Input: start plan (2 bytes, then the section's size and header form when
// the plan asks for them), image length (16 bits) and image bytes, the data
// of two platform variables, then the calls (see pcd_session.h).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/pcd_session.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pei_support/unaligned.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  pcd_fuzz::StartPlan Plan = pcd_fuzz::StartPlan::Decode(In);
  const std::vector<uint8_t> Image = In.Blob(0xFFFF);

  // Variables under the first two token-space GUIDs of the image (when its
  // header names a GUID table inside it), with the names "A" and "Setup".
  const std::vector<uint8_t> A = In.Blob(64), Setup = In.Blob(64);
  if (Image.size() >= sizeof(PCD_DB_HEADER)) {
    const uint32_t Table = ReadLe32(Image.data() + offsetof(PCD_DB_HEADER, SpaceGuidOffset));
    const uint32_t Count = ReadLe16(Image.data() + offsetof(PCD_DB_HEADER, SpaceGuidCount));
    for (uint32_t I = 0; I < 2 && I < Count; ++I) {
      if (Table > Image.size() || (Image.size() - Table) / 16 <= I) break;
      EFI_GUID Vendor;
      std::memcpy(&Vendor, Image.data() + Table + 16 * I, 16);
      Plan.Variables.push_back({u"A", Vendor, A});
      Plan.Variables.push_back({u"Setup", Vendor, Setup});
    }
  }

  pcd_fuzz::Session S;
  if (S.Start(Image, Plan)) S.RunCalls(In);
  return 0;
}
