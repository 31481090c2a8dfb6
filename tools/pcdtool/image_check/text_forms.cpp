/*
 * Formats numbers and GUIDs with snprintf into stack buffers that hold the longest result: 18
 * characters for a 64-bit value, 36 for a GUID, plus the terminator.
 */
#include "tools/pcdtool/image_check/text_forms.h"

#include <cstdio>

namespace pcd_image {

std::string Hex(UINT64 V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llx", static_cast<unsigned long long>(V));
  return B;
}

std::string GuidText(const EFI_GUID& G) {
  char B[40];
  std::snprintf(B, sizeof B, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return B;
}

}  // namespace pcd_image
