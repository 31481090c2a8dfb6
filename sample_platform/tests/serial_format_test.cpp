// The console's formatter on the host at its own width (host64: the slots of
// an X64 argument area, 8 bytes each, a 32-bit value in the low half with
// whatever lies in the high half): each case packs its arguments as the
// status-code module packs them and compares the text.
#include "sample_platform/serial_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pi/status.h"

namespace {

static_assert(sizeof(UINTN) == 8, "the cases pack X64 slots");

std::string Printed;
void Put(char C) { Printed += C; }

struct Case {
  const char* Name;
  const char* Format;
  std::vector<uint64_t> Slots;  // one 8-byte slot each
  const char* Want;
};

const char kText[] = "board";
const uint8_t kGuid[16] = {0x42, 0x8A, 0x6E, 0x1C, 0x3D, 0x5B, 0xF1, 0x47,
                           0x9A, 0x2C, 0x64, 0x0E, 0xB8, 0x35, 0xD7, 0x91};
uint64_t Address(const void* P) { return uint64_t(uintptr_t(P)); }

TEST(SerialFormat, ArgumentsInSlotsOfTheWidth) {
  const Case Cases[] = {
      // A 32-bit argument is its slot's low half; the high half is not its.
      {"unsigned", "%u", {0xDEADBEEF00000005ull}, "5"},
      {"signed", "%d", {0x00000000FFFFFFFFull}, "-1"},
      {"hex after hex", "%x %X", {0x123400000000000Aull, 0xFFFFFFFF0000000Bull}, "a B"},
      {"character", "%c", {0x7700000000000041ull}, "A"},
      {"long value", "%lx", {0x0000000100000000ull}, "100000000"},
      {"long then narrow", "%lu %u", {0x0000000200000000ull, 3}, "8589934592 3"},
      {"width from a slot", "%*u|", {5, 0xFFFFFFFF0000002Aull}, "   42|"},
      {"pointer, all its digits", "%p", {0xFFFC4050}, "0x00000000FFFC4050"},
      {"string", "%a!", {Address(kText)}, "board!"},
      {"null string", "%a", {0}, "(null)"},
      {"GUID", "%g", {Address(kGuid)}, "1C6E8A42-5B3D-47F1-9A2C-640EB835D791"},
      // A status by its name; one without a name in hexadecimal, all 64 bits.
      {"success", "%r", {EFI_SUCCESS}, "EFI_SUCCESS"},
      {"error", "%r", {EFI_NOT_FOUND}, "EFI_NOT_FOUND"},
      {"status in a field", "%-22r|", {EFI_INVALID_PARAMETER}, "EFI_INVALID_PARAMETER |"},
      {"IA-32 error bit is no X64 status", "%r", {0x8000000Eull}, "0x8000000E"},
      {"status without a name", "%r", {0x8000000000000063ull}, "0x8000000000000063"},
      // An argument past the area prints '?', and the rest of the text still prints.
      {"missing argument", "%u %u.", {1}, "1 ?."},
      {"missing long argument", "%lx.", {}, "?."},
  };
  for (const Case& C : Cases) {
    std::vector<UINT8> Area(C.Slots.size() * 8);
    for (size_t I = 0; I < C.Slots.size(); ++I) std::memcpy(Area.data() + I * 8, &C.Slots[I], 8);
    Printed.clear();
    const char Last = SerialFormat(Put, C.Format, Area.data(), Area.data() + Area.size());
    EXPECT_EQ(Printed, C.Want) << C.Name;
    EXPECT_EQ(Last, Printed.empty() ? 0 : Printed.back()) << C.Name;
  }
}

}  // namespace
