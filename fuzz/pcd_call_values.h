// What the PCD fuzz targets (the host session and the image in the
// emulator) share about calls: the statuses a PCD service may return, and a
// GUID that no database names.
#pragma once

#include "pi/guid.h"
#include "pi/status.h"

namespace pcd_fuzz {

inline constexpr EFI_GUID kUnknownGuid = {0xDEADBEEF, 0x0BAD, 0xF00D, {1, 2, 3, 4, 5, 6, 7, 8}};

inline bool IsStatus(EFI_STATUS S) {
  switch (S) {
    case EFI_SUCCESS: case EFI_INVALID_PARAMETER: case EFI_BAD_BUFFER_SIZE: case EFI_BUFFER_TOO_SMALL:
    case EFI_OUT_OF_RESOURCES: case EFI_NOT_FOUND: case EFI_ACCESS_DENIED: case EFI_ALREADY_STARTED:
      return true;
    default:
      return false;
  }
}

}  // namespace pcd_fuzz
