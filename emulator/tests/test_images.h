// Access to the guest images of the target build for the emulator tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_pi/file_io.h"

namespace emu::test {

inline std::string GuestPath(const std::string& Name) {
  return std::string(PEI_IMAGE_DIR) + "/emulator/guest/" + Name + ".efi";
}

// The image's bytes; fails the test when the target build has not made it.
inline Bytes GuestImage(const std::string& Name) {
  const std::string P = GuestPath(Name);
  if (!std::filesystem::exists(P)) {
    ADD_FAILURE() << P << " is missing: build the target flavour (make images) first";
    return {};
  }
  return ReadFileBytes(P);
}

// The X64 flavour's image of a guest (built for both widths).
inline Bytes X64GuestImage(const std::string& Name) {
  const std::string P = std::string(PEI_X64_IMAGE_DIR) + "/emulator/guest/" + Name + ".efi";
  if (!std::filesystem::exists(P)) {
    ADD_FAILURE() << P << " is missing: build the X64 target flavour (make images ARCH=x64) first";
    return {};
  }
  return ReadFileBytes(P);
}

}  // namespace emu::test
