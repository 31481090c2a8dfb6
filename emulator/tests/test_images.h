// Access to the guest images of the target builds for the emulator tests:
// the IA-32 flavour's (PEI_IMAGE_DIR) and the X64 flavour's
// (PEI_X64_IMAGE_DIR), built from the same sources.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulator/guest_width.h"
#include "host_pi/file_io.h"

namespace emu::test {

inline std::string ImageDir(GuestWidth W) {
  return W == GuestWidth::X64 ? std::string(PEI_X64_IMAGE_DIR) : std::string(PEI_IMAGE_DIR);
}

inline std::string GuestPath(const std::string& Name, GuestWidth W = GuestWidth::Ia32) {
  return ImageDir(W) + "/emulator/guest/" + Name + ".efi";
}

// The image's bytes; fails the test when the target build has not made it.
inline Bytes GuestImage(const std::string& Name, GuestWidth W = GuestWidth::Ia32) {
  const std::string P = GuestPath(Name, W);
  if (!std::filesystem::exists(P)) {
    ADD_FAILURE() << P << " is missing: build the target flavour (make images"
                  << (W == GuestWidth::X64 ? " ARCH=x64" : "") << ") first";
    return {};
  }
  return ReadFileBytes(P);
}

// The X64 flavour's image of a guest.
inline Bytes X64GuestImage(const std::string& Name) { return GuestImage(Name, GuestWidth::X64); }

// A module image of the target build of a width: "pcd_service_pei".
inline Bytes ModuleImage(const std::string& Name, GuestWidth W) {
  const std::string P = ImageDir(W) + "/" + Name + ".efi";
  if (!std::filesystem::exists(P)) {
    ADD_FAILURE() << P << " is missing: build the target flavour (make images"
                  << (W == GuestWidth::X64 ? " ARCH=x64" : "") << ") first";
    return {};
  }
  return ReadFileBytes(P);
}

// The widths whose images a test boots: both, or IA-32 alone when the IA-32
// images are a variant's (PEI_IMAGE_VARIANT; a variant builds IA-32 only).
// Tests that include this header without the definitions of
// pei_image_test_definitions take both.
inline std::vector<GuestWidth> TestedWidths() {
#ifdef PEI_IMAGE_VARIANT
  if (std::string(PEI_IMAGE_VARIANT) != "") return {GuestWidth::Ia32};
#endif
  return {GuestWidth::Ia32, GuestWidth::X64};
}

// For tests that run at both widths: the parameter's name in test names.
inline std::string WidthParamName(const testing::TestParamInfo<GuestWidth>& I) {
  return I.param == GuestWidth::X64 ? "X64" : "IA32";
}

// A word of the width with bits set above the low Bits only, for an
// argument of Bits bits whose upper bits a caller leaves undefined (0 for a
// UINT32 on IA-32, whose word it fills).
inline uint64_t UpperJunk(GuestWidth W, unsigned Bits) {
  const uint64_t Pattern = W == GuestWidth::X64 ? 0x5A5A5A5A5A5A5A5Aull : 0x5A5A5A5Au;
  return Bits >= 64 ? 0 : Pattern & ~((uint64_t(1) << Bits) - 1);
}

}  // namespace emu::test
