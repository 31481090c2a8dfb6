/*
 * Turns numbers, text and GUIDs into new byte vectors, low byte first, so database bytes do not
 * depend on the host's byte order. GuidEqual compares two GUIDs through the same encoding.
 */
#include "pcd_db_builder/value_bytes.h"

#include "pei_support/unaligned.h"

namespace pcd_db_builder {

Bytes Le8(UINT8 V) { return {V}; }

Bytes Le16(UINT16 V) {
  Bytes B(2);
  WriteLe16(B.data(), V);
  return B;
}

Bytes Le32(UINT32 V) {
  Bytes B(4);
  WriteLe32(B.data(), V);
  return B;
}

Bytes Le64(UINT64 V) {
  Bytes B(8);
  WriteLe64(B.data(), V);
  return B;
}

Bytes AsciiZ(std::string_view Text) {
  Bytes B(Text.begin(), Text.end());
  B.push_back(0);
  return B;
}

Bytes Utf16Z(std::u16string_view Text) {
  Bytes B;
  for (char16_t C : Text) {
    // Low byte first: u"en" gives 65 00 6E 00, then the terminator 00 00.
    B.push_back(UINT8(C));
    B.push_back(UINT8(C >> 8));
  }
  B.push_back(0);
  B.push_back(0);
  return B;
}

Bytes GuidBytes(const EFI_GUID& Guid) {
  Bytes B(16);
  WriteLe32(B.data(), Guid.Data1);
  WriteLe16(B.data() + 4, Guid.Data2);
  WriteLe16(B.data() + 6, Guid.Data3);
  for (int I = 0; I < 8; ++I) B[8 + I] = Guid.Data4[I];
  return B;
}

bool GuidEqual(const EFI_GUID& A, const EFI_GUID& B) { return GuidBytes(A) == GuidBytes(B); }

}  // namespace pcd_db_builder
