// Boots volumes of guest PEIMs: dispatch order and deferral, shadowing,
// per-call measurement, and the reports of guests that break the rules. What
// goes through the guests' width (the services table, descriptors, the
// convention, fault reports) runs on the IA-32 and the X64 images of the
// same guests (BootAtBothWidths); the dispatcher's own rules on IA-32's.
#include <gtest/gtest.h>

#include "host_fv/depex.h"
#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "emulator/tests/test_images.h"
#include "fv_format/fv_format.h"
#include "host_pi/hex_text.h"
#include "host_pi/service_slots.h"
#include "pi/hob.h"
#include "pi/status.h"

namespace emu {
namespace {

const Guid kHelloPpi = *ParseGuid("7D1A2B3C-4E5F-4A6B-8C9D-AEBFC0D1E2F3");

struct Guest {
  std::string Name;
  std::string Depex;  // empty: none
  Bytes RawDepex{};   // a dependency program as it stands
  uint8_t FileType = kFileTypePeim;
};

Bytes Volume(const std::vector<Guest>& Guests, GuestWidth W = GuestWidth::Ia32) {
  std::vector<PackFile> Files;
  uint8_t N = 1;
  for (const auto& G : Guests) {
    PackFile F;
    F.Name.fill(N++);
    F.Type = G.FileType;
    if (!G.Depex.empty()) F.Sections.push_back({EFI_SECTION_PEI_DEPEX, CompileDepex(G.Depex)});
    if (!G.RawDepex.empty()) F.Sections.push_back({EFI_SECTION_PEI_DEPEX, G.RawDepex});
    F.Sections.push_back(UserInterfaceSection(G.Name));
    F.Sections.push_back({EFI_SECTION_PE32, test::GuestImage(G.Name, W)});
    Files.push_back(std::move(F));
  }
  return PackVolume(Files);
}

struct Booted {
  std::unique_ptr<PeiFoundation> Pei;
  BootReport Report;
  std::string Log;
};

Booted Boot(const std::vector<Guest>& Guests, BootOptions Options = {}, GuestWidth W = GuestWidth::Ia32) {
  Booted B;
  B.Pei = std::make_unique<PeiFoundation>(Volume(Guests, W), std::vector<Variable>{}, Options,
                                          [&B](const std::string& S) { B.Log += S; });
  B.Pei->DescribePpi(kHelloPpi, "GUEST_HELLO_PPI", {{"Add", 2, false}, {"Depth", 1, false}});
  B.Report = B.Pei->Boot();
  return B;
}

// The lines appear in the log in this order.
void ExpectInOrder(const std::string& Log, const std::vector<std::string>& Lines) {
  // Each search resumes behind the previous match, so a text listed twice must also occur twice in
  // the log.
  size_t At = 0;
  for (const auto& L : Lines) {
    const size_t Found = Log.find(L, At);
    // ASSERT leaves only this helper; the calling test is marked failed but carries on.
    ASSERT_NE(Found, std::string::npos) << "missing or out of order: " << L << "\n--- log ---\n" << Log;
    At = Found + L.size();
  }
}

class BootAtBothWidths : public testing::TestWithParam<GuestWidth> {};
INSTANTIATE_TEST_SUITE_P(Widths, BootAtBothWidths, testing::Values(GuestWidth::Ia32, GuestWidth::X64),
                         test::WidthParamName);

TEST_P(BootAtBothWidths, DeferredModuleRunsOnceItsPpiIsInstalledAndShadowingRestartsFromMemory) {
  const Booted B = Boot({{"guest_needs", GuidText(kHelloPpi)}, {"guest_hello", ""}}, {}, GetParam());
  ASSERT_FALSE(B.Report.Faulted) << B.Report.Fault;
  EXPECT_EQ(B.Pei->Width(), GetParam()) << "the width of the volume's images";
  EXPECT_TRUE(B.Report.NotDispatched.empty());
  ExpectInOrder(B.Log, {"Deferred guest_needs", "Starting guest_hello", "in place at 0xFFF", "hello from flash",
                        "PPI installed: GUEST_HELLO_PPI", "Starting guest_needs", "needs: 40 + 2 = 42",
                        "Memory discovered", "Shadowing guest_hello", "into memory at 0x01000000",
                        "PPI re-installed: GUEST_HELLO_PPI at 0x0100", "hello from memory, counter kept",
                        "HOB list at", "HANDOFF", "MEMORY_ALLOCATION", "END_OF_HOB_LIST", "Summary:"});
  ASSERT_EQ(B.Report.Runs.size(), 3u);
  EXPECT_EQ(B.Report.Runs[0].Module, "guest_hello");
  EXPECT_EQ(B.Report.Runs[0].From, "flash");
  EXPECT_GE(B.Report.Runs[0].ImageBase, B.Pei->FlashBase());
  EXPECT_EQ(B.Report.Runs[2].From, "memory");
  EXPECT_GE(B.Report.Runs[2].ImageBase, kRamBase);
  // After shadowing, the PPI is the copy in memory.
  const auto P = B.Pei->Locate(kHelloPpi);
  ASSERT_TRUE(P);
  EXPECT_GE(P->Interface, kRamBase);
  EXPECT_LT(P->Interface, kRamBase + kRamSize);
  // The call from guest_needs was observed with its arguments and result.
  ASSERT_EQ(B.Report.PpiCalls.count("GUEST_HELLO_PPI.Add"), 1u);
  bool Seen = false;
  for (const auto& C : B.Report.Calls)
    if (C.Name == "GUEST_HELLO_PPI.Add") {
      Seen = true;
      ASSERT_EQ(C.Args.size(), 2u);
      EXPECT_EQ(uint32_t(C.Args[0]), 40u);  // UINT32 arguments: the upper half of an X64 register is the caller's
      EXPECT_EQ(uint32_t(C.Args[1]), 2u);
      EXPECT_EQ(C.Value32(), 42u);
      EXPECT_NE(C.Caller.find("guest_needs"), std::string::npos);
      EXPECT_GT(C.Stats.Instructions, 0u);
    }
  EXPECT_TRUE(Seen);
  // The HOB list starts with the hand-off HOB and ends with the end HOB.
  const auto Hobs = B.Pei->Hobs();
  ASSERT_GE(Hobs.size(), 2u);
  EXPECT_EQ(Hobs.front().Type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Hobs.front().Address, kHobBase);
  EXPECT_EQ(Hobs.back().Type, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

// The services pointer is the word below the IDT base (its u32 on IA-32,
// its u64 on X64, where SIDT stores a 10-byte IDTR), and every slot of the
// table is a word of that width.
TEST_P(BootAtBothWidths, ServicesPointerLiesBelowTheIdtBase) {
  const GuestWidth W = GetParam();
  const Booted B = Boot({{"guest_hello", ""}}, {.DiscoverMemory = false}, W);
  Cpu& C = B.Pei->Machine();
  EXPECT_EQ(C.ReadWord(kIdtBase - WordBytes(W)), kServicesPointer);
  const uint64_t Table = C.ReadWord(kServicesPointer);
  EXPECT_EQ(C.Read64(Table), 0x5652455320494550ull);  // "PEI SERV"
  EXPECT_EQ(C.Read32(Table + 12), ServiceSlotOffset(W, kServiceWords)) << "HeaderSize: the whole table";
  const uint64_t CreateHob = C.ReadWord(Table + ServiceSlotOffset(W, PEI_SERVICE_WORD(CreateHob)));
  EXPECT_EQ(C.Where(CreateHob), "foundation service CreateHob");
  // Without memory, nothing is shadowed: the PPI stays in flash.
  const auto P = B.Pei->Locate(kHelloPpi);
  ASSERT_TRUE(P);
  EXPECT_GE(P->Interface, B.Pei->FlashBase());
  EXPECT_EQ(B.Log.find("hello from memory"), std::string::npos);
}

TEST_P(BootAtBothWidths, PpiCallsAreMeasuredDeterministically) {
  const Booted B = Boot({{"guest_hello", ""}}, {}, GetParam());
  ASSERT_FALSE(B.Report.Faulted) << B.Report.Fault;
  // UINT32 arguments with their upper bits set: only the low 32 count.
  const uint64_t Junk = test::UpperJunk(GetParam(), 32);
  const CallOutcome A = B.Pei->CallPpi(kHelloPpi, 0, {Junk | 2, Junk | 3});
  const CallOutcome Again = B.Pei->CallPpi(kHelloPpi, 0, {2, 3});
  ASSERT_TRUE(A.Completed) << A.Fault;
  EXPECT_EQ(A.Value32(), 5u);
  EXPECT_GT(A.Stats.Instructions, 0u);
  EXPECT_EQ(A.Stats.Instructions, Again.Stats.Instructions);
  EXPECT_EQ(A.Stats.PeakStack, Again.Stats.PeakStack);
  // Each level of recursion adds the same frame: the peak grows linearly.
  const CallOutcome One = B.Pei->CallPpi(kHelloPpi, 1, {1});
  const CallOutcome Two = B.Pei->CallPpi(kHelloPpi, 1, {2});
  const CallOutcome Deep = B.Pei->CallPpi(kHelloPpi, 1, {8});
  ASSERT_TRUE(One.Completed && Two.Completed && Deep.Completed);
  EXPECT_EQ(Deep.Value32(), 8u);
  const uint32_t Frame = Two.Stats.PeakStack - One.Stats.PeakStack;
  EXPECT_GE(Frame, 2 * WordBytes(GetParam()));  // at least a return address and a saved register
  EXPECT_EQ(Deep.Stats.PeakStack, One.Stats.PeakStack + 7 * Frame);
  const CallOutcome& Shallow = One;
  EXPECT_GT(Deep.Stats.Instructions, Shallow.Stats.Instructions);
}

TEST_P(BootAtBothWidths, GuestsThatBreakTheRulesAreReportedWithModuleAndOffset) {
  const struct {
    const char* Guest;
    const char* What;
  } Cases[] = {
      {"guest_write_self", "write to read-only address 0xFFF"},
      {"guest_sse", "SSE instruction while SSE is disabled"},
      {"guest_runaway", "runaway: more than 200000 instructions"},
      {"guest_unmapped", "read from unmapped address 0x40000000"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Guest);
    const Booted B = Boot({{C.Guest, ""}}, {.InstructionLimit = 200000}, GetParam());
    ASSERT_TRUE(B.Report.Faulted);
    EXPECT_NE(B.Report.Fault.find(std::string("boot stopped in ") + C.Guest), std::string::npos) << B.Report.Fault;
    EXPECT_NE(B.Report.Fault.find(C.What), std::string::npos) << B.Report.Fault;
    EXPECT_NE(B.Report.Fault.find(std::string("in ") + C.Guest + ", image offset 0x"), std::string::npos)
        << B.Report.Fault;
    EXPECT_NE(B.Report.Fault.find(GetParam() == GuestWidth::X64 ? "at RIP 0x" : "at EIP 0x"), std::string::npos)
        << B.Report.Fault;
    EXPECT_TRUE(B.Report.Runs.empty());
    EXPECT_NE(B.Log.find(C.What), std::string::npos);  // the serial log carries the report too
  }
}

TEST(Boot, ModulesWhoseDependenciesNeverHoldAreListed) {
  // Three ways never to start: a PPI nobody installs, a constant FALSE, and a malformed program.
  // The last two guests would fault if they ran, so the boot without a fault also shows that they
  // were held back.
  const Booted B = Boot({{"guest_needs", GuidText(kHelloPpi)},
                         {"guest_runaway", "FALSE"},
                         {"guest_sse", "", Bytes{kDepexTrue, kDepexTrue, kDepexEnd}}});
  ASSERT_FALSE(B.Report.Faulted) << B.Report.Fault;
  EXPECT_TRUE(B.Report.Runs.empty());
  ASSERT_EQ(B.Report.NotDispatched.size(), 3u);
  // The two TRUE opcodes at bytes 0 and 1 each push a value, so END at byte 2 finds two where
  // exactly one is allowed. This entry comes first because the others are added only after
  // dispatch has finished, in volume order.
  EXPECT_NE(B.Report.NotDispatched[0].find("guest_sse: dependency expression byte 2: END with 2 values"),
            std::string::npos) << B.Report.NotDispatched[0];
  EXPECT_EQ(B.Report.NotDispatched[1], "guest_needs: dependencies never satisfied");
  EXPECT_EQ(B.Report.NotDispatched[2], "guest_runaway: dependencies never satisfied");
}

TEST(Boot, CombinedPeimDriverFilesAreDispatchedAsPeims) {
  const Booted B = Boot({{"guest_hello", "", {}, kFileTypeCombinedPeimDriver}}, {.DiscoverMemory = false});
  ASSERT_FALSE(B.Report.Faulted) << B.Report.Fault;
  ASSERT_EQ(B.Report.Runs.size(), 1u);
  EXPECT_EQ(B.Report.Runs[0].Module, "guest_hello");
  EXPECT_NE(B.Log.find("hello from flash"), std::string::npos) << B.Log;
}

// The counter HOB guest_hello makes asks for 28 bytes (24 of header and name, 4 of data).
const HobView* CounterHob(const std::vector<HobView>& Hobs) {
  const Guid Counter = *ParseGuid("1B2C3D4E-5F60-4718-899A-ABBCCDDEEF01");
  for (const auto& H : Hobs)
    if (H.Type == EFI_HOB_TYPE_GUID_EXTENSION && H.Name == Counter) return &H;
  return nullptr;
}

TEST(Boot, HobLengthsAreRoundedToEightUnlessExactLengthsAreAsked) {
  for (const bool Exact : {false, true}) {
    SCOPED_TRACE(Exact ? "exact" : "rounded");
    const Booted B = Boot({{"guest_hello", ""}}, {.DiscoverMemory = false, .ExactHobLengths = Exact});
    ASSERT_FALSE(B.Report.Faulted) << B.Report.Fault;
    const auto Hobs = B.Pei->Hobs();
    const HobView* H = CounterHob(Hobs);
    ASSERT_NE(H, nullptr) << B.Log;
    // 28 is no multiple of 8 and rounds up to 32; in exact mode it stays 28.
    EXPECT_EQ(H->Length, Exact ? 28u : 32u);
    // Alignment holds only with rounding, because an exact 28-byte HOB puts the next one off the
    // 8-byte boundary.
    if (!Exact) {
      for (const auto& Each : Hobs) EXPECT_EQ(Each.Address % 8, 0u) << HexWide(Each.Address);
    }
  }
}

// Called as a guest calls it, at either width: the length is the UINT16 of
// its argument (the bits above it are the caller's), and the HOB's address
// comes back as a word of the width.
TEST_P(BootAtBothWidths, CreateHobRefusesALengthThatRoundsBeyondSixteenBits) {
  const GuestWidth W = GetParam();
  const struct {
    uint32_t Length;
    bool Exact;
    EFI_STATUS Status;
  } Cases[] = {{65528, false, EFI_SUCCESS},
               {65529, false, EFI_OUT_OF_RESOURCES},
               {65535, false, EFI_OUT_OF_RESOURCES},
               {65535, true, EFI_SUCCESS}};
  for (const auto& K : Cases) {
    SCOPED_TRACE(std::to_string(K.Length) + (K.Exact ? " exact" : ""));
    const Booted B = Boot({{"guest_hello", ""}}, {.DiscoverMemory = false, .ExactHobLengths = K.Exact}, W);
    Cpu& C = B.Pei->Machine();
    const uint64_t CreateHob = C.ReadWord(kServicesTable + ServiceSlotOffset(W, PEI_SERVICE_WORD(CreateHob)));
    const uint32_t Out = B.Pei->Scratch("\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE", 8);
    const CallOutcome R = C.Call(CreateHob, {kServicesPointer, test::UpperJunk(W, 16) | 4, test::UpperJunk(W, 16) | K.Length, Out},
                                 kTempStackTop, 100000);
    ASSERT_TRUE(R.Completed) << R.Fault;
    EXPECT_EQ(R.Status, K.Status);
    if (K.Status == 0) {
      const HobView Made = B.Pei->Hobs().rbegin()[1];
      EXPECT_EQ(Made.Length, K.Length);
      EXPECT_EQ(Made.Type, 4u);
      EXPECT_EQ(C.ReadWord(Out), Made.Address);
      if (W == GuestWidth::Ia32) EXPECT_EQ(C.Read32(Out + 4), 0xEEEEEEEEu) << "a word of 4 bytes written";
    }
  }
}

TEST(Boot, AFaultInjectionPointNeverReachedIsReported) {
  // 40 is far beyond the number of HOBs this one guest creates, so the injection cannot take
  // place.
  const Booted B = Boot({{"guest_hello", ""}}, {.DiscoverMemory = false, .FailCreateHob = 40});
  ASSERT_FALSE(B.Report.Faulted) << B.Report.Fault;
  ASSERT_EQ(B.Report.UnreachedInjections.size(), 1u);
  EXPECT_EQ(B.Report.UnreachedInjections[0],
            "CreateHob call 40 (the boot made " + std::to_string(B.Report.CreateHobCalls) + ")");
  EXPECT_NE(B.Log.find("fault injection: CreateHob call 40 was never reached"), std::string::npos) << B.Log;
  // A point that is reached is not listed.
  const Booted Hit = Boot({{"guest_hello", ""}}, {.DiscoverMemory = false, .FailCreateHob = 1});
  EXPECT_TRUE(Hit.Report.UnreachedInjections.empty());
}

}  // namespace
}  // namespace emu
