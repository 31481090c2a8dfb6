/*
 * Fills three tables from the last byte backwards, so each offset answers for itself or copies a
 * later answer.
 */
#include "tools/pcdtool/image_check/text_index.h"

namespace pcd_image::detail {

TextIndex TextIndex::Of(std::span<const UINT8> Bytes) {
  TextIndex T;
  T.Size = UINT32(Bytes.size());
  // The two spare entries keep the I + 2 lookup inside.
  T.Nul8.assign(T.Size + 2, T.Size);
  T.Bad8.assign(T.Size + 2, T.Size);
  T.Nul16.assign(T.Size + 2, T.Size);
  for (UINT32 I = T.Size; I-- > 0;) {
    const UINT8 B = Bytes[I];
    T.Nul8[I] = B == 0 ? I : T.Nul8[I + 1];
    T.Bad8[I] = B < 0x20 || B > 0x7E ? I : T.Bad8[I + 1];
    const bool Unit = I + 2 <= T.Size && B == 0 && Bytes[I + 1] == 0;
    T.Nul16[I] = Unit ? I : T.Nul16[I + 2];
  }
  return T;
}

}  // namespace pcd_image::detail
