// Byte encodings of token values, for descriptions written in a few lines:
// Le32(800), AsciiZ("board"), Utf16Z(u"Setup").
#pragma once

#include <string_view>
#include <vector>

#include "pi/guid.h"

namespace pcd_db_builder {

using Bytes = std::vector<UINT8>;

Bytes Le8(UINT8 V);
Bytes Le16(UINT16 V);
Bytes Le32(UINT32 V);
Bytes Le64(UINT64 V);
// The characters followed by one NUL byte.
Bytes AsciiZ(std::string_view Text);
// UTF-16LE code units followed by a NUL code unit.
Bytes Utf16Z(std::u16string_view Text);
// The 16 bytes of a GUID in its own layout (Data1, Data2, Data3 little-endian).
Bytes GuidBytes(const EFI_GUID& Guid);
bool GuidEqual(const EFI_GUID& A, const EFI_GUID& B);

}  // namespace pcd_db_builder
