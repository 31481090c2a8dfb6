// The ROM's variable store: the platform variables in the records the
// foundation's variable PPI reads (variable_store_format.h).
#include <algorithm>
#include <cstring>

#include "host_pi/foundation_rules.h"
#include "qemu_foundation/rom_pack/rom_image.h"
#include "qemu_foundation/variable_store_format.h"

namespace rom {

using namespace emu;

Bytes VariableStoreBytes(const std::vector<Variable>& Variables) {
  Bytes S(sizeof(VARIABLE_STORE_HEADER), 0);
  for (const auto& V : Variables) {
    const uint32_t NameSize = uint32_t(2 * (V.Name.size() + 1));
    const uint32_t Size = uint32_t(AlignUp(sizeof(VARIABLE_RECORD) + NameSize + V.Data.size(), 4));
    const size_t At = S.size();
    S.resize(At + Size, 0);
    WriteLe32(&S[At], Size);
    // The attributes every host foundation hands back for platform variables.
    WriteLe32(&S[At + 4], kPlatformVariableAttributes);
    WriteLe32(&S[At + 8], NameSize);
    WriteLe32(&S[At + 12], uint32_t(V.Data.size()));
    std::memcpy(&S[At + 16], V.Vendor.data(), 16);
    for (size_t I = 0; I < V.Name.size(); ++I) WriteLe16(&S[At + 32 + 2 * I], uint16_t(V.Name[I]));
    std::copy(V.Data.begin(), V.Data.end(), S.begin() + At + 32 + NameSize);
  }
  WriteLe32(&S[0], VARIABLE_STORE_SIGNATURE);
  WriteLe32(&S[4], uint32_t(S.size()));
  WriteLe32(&S[8], uint32_t(Variables.size()));
  return S;
}

}  // namespace rom
