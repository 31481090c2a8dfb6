// The image as the platform runs it: booted from a firmware volume on the
// emulated CPU, called through the PI calling convention, with handlers that
// are host services recording what they receive. Every test runs on the
// IA-32 image and on the X64 one (the same sources), with the layouts of
// each width from the module's format headers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_fv/firmware_volume.h"
#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "host_pi/service_slots.h"
#include "pi/ppi/status_code.h"
#include "pi/status.h"
#include "emulator/tests/test_images.h"
#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table_format.h"

namespace {

using emu::GuestWidth;

constexpr EFI_GUID kFileName = {0x2E6B1C90, 0x7A44, 0x4D1F, {0x8B, 0x35, 0x61, 0xC2, 0x0F, 0x9A, 0x4E, 0x17}};
const emu::Guid kRsc = emu::GuidFromPi(EFI_PEI_RSC_HANDLER_PPI_GUID);
const emu::Guid kProgress = emu::GuidFromPi(EFI_PEI_PROGRESS_CODE_PPI_GUID);
constexpr uint32_t kReportStatusCodeSlot = PEI_SERVICE_WORD(ReportStatusCode);
constexpr unsigned kHandlers = 140;

// What a handler received: the UINT32 arguments at their own width (an X64
// caller leaves the bits above them undefined), the addresses whole.
struct CALL {
  unsigned Handler;
  uint64_t Services;
  uint32_t Type, Value, Instance;
  uint64_t CallerId, Data;
  std::vector<uint8_t> Record;  // the 280 bytes at Data
};

std::string Repeat(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

uint32_t ReadLe16(const uint8_t* P) { return uint32_t(P[0] | P[1] << 8); }
uint32_t ReadLe32(const uint8_t* P) { return ReadLe16(P) | ReadLe16(P + 2) << 16; }

class ImageTest : public ::testing::TestWithParam<GuestWidth> {
 protected:
  void SetUp() override {
    emu::PackFile F;
    F.Name = emu::GuidFromPi(kFileName);
    F.Type = emu::kFileTypePeim;
    F.Sections.push_back({EFI_SECTION_PE32, emu::test::ModuleImage("status_code_dispatch_pei", W)});
    F.Sections.push_back(emu::UserInterfaceSection("status_code_dispatch_pei"));
    Options.DiscoverMemory = false;
    Options.InstructionLimit = 1'000'000;
    Options.ExactHobLengths = true;  // the tests check the length the module asks for
    Pei = std::make_unique<emu::PeiFoundation>(emu::PackVolume({F}, VolumeSize), std::vector<emu::Variable>{}, Options,
                                               [this](const std::string& S) { Log += S; });
    if (BeforeBoot) BeforeBoot();
    const emu::BootReport R = Pei->Boot();
    ASSERT_FALSE(R.Faulted) << R.Fault << Log;
    ASSERT_EQ(W, Pei->Width());
    ASSERT_EQ(1u, R.Runs.size());
    ASSERT_EQ(0u, R.Runs[0].Status);
    for (unsigned I = 0; I < kHandlers; ++I) {
      Handler[I] = Cpu().AddService("handler " + std::to_string(I), [this, I](emu::Cpu& C) {
        CALL Call{I, C.Arg(0), uint32_t(C.Arg(1)), uint32_t(C.Arg(2)), uint32_t(C.Arg(3)), C.Arg(4), C.Arg(5), {}};
        if (Call.Data != 0) {
          Call.Record.resize(280);
          C.Read(Call.Data, Call.Record.data(), Call.Record.size());
        }
        Calls.push_back(std::move(Call));
        C.ReturnStatus((I & 1) ? EFI_DEVICE_ERROR : EFI_SUCCESS);  // failures must not stop the walk
      });
    }
  }

  emu::Cpu& Cpu() { return Pei->Machine(); }

  // Service Slot (a PEI_SERVICE_WORD) of the services table, and its
  // replacement by S.
  uint64_t ServiceAt(unsigned Slot) {
    return Cpu().ReadWord(emu::kServicesTable + emu::ServiceSlotOffset(W, Slot));
  }
  void ReplaceService(unsigned Slot, const std::string& Name, emu::Cpu::Service S) {
    Cpu().WriteWord(emu::kServicesTable + emu::ServiceSlotOffset(W, Slot), Cpu().AddService(Name, std::move(S)));
  }
  // A GUID-extension HOB of Length bytes named Name, appended to the list.
  uint32_t AddGuidHob(uint16_t Length, const EFI_GUID& Name) {
    const auto At = Pei->AddHob(4, Length);
    EXPECT_TRUE(At.has_value());
    Cpu().Write(*At + 8, &Name, sizeof Name);
    return *At;
  }

  // The image's statuses, widened to the host's from IA-32's 32 bits.
  EFI_STATUS Call(const emu::Guid& Ppi, unsigned Slot, const std::vector<uint64_t>& Args) {
    const emu::CallOutcome R = Pei->CallPpi(Ppi, Slot, Args);
    EXPECT_TRUE(R.Completed) << R.Fault;
    return R.Status;
  }
  EFI_STATUS Register(unsigned H) { return Call(kRsc, 0, {Handler[H]}); }
  EFI_STATUS Unregister(unsigned H) { return Call(kRsc, 1, {Handler[H]}); }

  // A report through the foundation's own service, which jumps to the
  // installed progress-code PPI. The UINT32 arguments come with bits set
  // above them, which the module must not look at.
  EFI_STATUS Report(uint32_t Type, uint32_t Value, uint32_t Instance, uint64_t CallerId, uint64_t Data) {
    const uint64_t Service = Cpu().ReadWord(emu::kServicesTable + emu::ServiceSlotOffset(W, kReportStatusCodeSlot));
    const uint64_t Junk = emu::test::UpperJunk(W, 32);
    const emu::CallOutcome R = Cpu().Call(
        Service, {emu::kServicesPointer, Junk | Type, Junk | Value, Junk | Instance, CallerId, Data},
        emu::kTempStackTop, 1'000'000);
    EXPECT_TRUE(R.Completed) << R.Fault;
    return R.Status;
  }

  // Handler-table HOBs, in list order.
  std::vector<emu::HobView> Tables() const {
    std::vector<emu::HobView> T;
    for (const auto& H : Pei->Hobs())
      if (H.Type == 4 && H.Name == emu::GuidFromPi(RSC_HANDLER_TABLE_HOB_GUID)) T.push_back(H);
    return T;
  }
  uint32_t EntryCount(unsigned T) { return Cpu().Read32(Tables().at(T).Address + RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET); }
  uint64_t Slot(unsigned T, unsigned I) {
    return Cpu().ReadWord(Tables().at(T).Address + RscHandlerSlotsOffset(Word) + Word * I);
  }
  // A list of words of the width (an argument list, a record's addresses).
  std::vector<uint8_t> Words(const std::vector<uint64_t>& Values) const {
    std::vector<uint8_t> B(Word * Values.size());
    for (size_t I = 0; I < Values.size(); ++I)
      for (uint32_t K = 0; K < Word; ++K) B[Word * I + K] = uint8_t(Values[I] >> (8 * K));
    return B;
  }
  // A pointer-style debug record at offset 1 of Buffer (records promise no
  // alignment): header with Size, ErrorLevel, Format, VaArgs, BaseArgs.
  std::vector<uint8_t> PointerRecord(uint16_t Size, uint32_t ErrorLevel, uint64_t Format, uint64_t VaArgs,
                                     uint64_t BaseArgs) const {
    std::vector<uint8_t> R(1 + DebugPointerBaseArgsOffset(Word) + Word, 0);
    uint8_t* Record = R.data() + 1;
    Record[0] = 20;
    Record[2] = uint8_t(Size);
    std::memcpy(Record + 4, &DEBUG_POINTER_DATA_GUID, 16);
    std::memcpy(Record + DEBUG_POINTER_ERROR_LEVEL_OFFSET, &ErrorLevel, 4);
    const auto Fields = Words({Format, VaArgs, BaseArgs});
    std::memcpy(Record + DebugPointerFormatOffset(Word), Fields.data(), Fields.size());
    return R;
  }

  // A pointer-style debug record with a null format and no arguments, in
  // scratch memory: its address.
  uint64_t NullDebugRecord() {
    const auto R = PointerRecord(uint16_t(DebugPointerBaseArgsSize(Word) - Word), 0, 0, 0, 0);
    return Pei->Scratch(R.data(), R.size()) + 1;
  }

  std::vector<unsigned> Called() const {
    std::vector<unsigned> Ids;
    for (const auto& C : Calls) Ids.push_back(C.Handler);
    return Ids;
  }

  const GuestWidth W = GetParam();
  const uint32_t Word = emu::WordBytes(W);
  // Set by a derived fixture before SetUp: the foundation's options, the
  // volume's size, and what is done to the foundation before the boot.
  emu::BootOptions Options;
  uint64_t VolumeSize = 0;
  std::function<void()> BeforeBoot;
  std::unique_ptr<emu::PeiFoundation> Pei;
  std::string Log;
  uint32_t Handler[kHandlers] = {};
  std::vector<CALL> Calls;
};

INSTANTIATE_TEST_SUITE_P(Widths, ImageTest, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

TEST_P(ImageTest, StartUpLeavesOneEmptyTableAndBothPpis) {
  auto T = Tables();
  ASSERT_EQ(1u, T.size());
  EXPECT_EQ(RscHandlerTableHobLength(Word), T[0].Length);
  // The padding behind EntryCount on X64 is cleared with the slots.
  for (uint32_t At = RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET; At < T[0].Length; ++At) {
    uint8_t Byte = 0xFF;
    Cpu().Read(T[0].Address + At, &Byte, 1);
    ASSERT_EQ(0, Byte) << "table byte " << At;
  }
  for (const emu::Guid* G : {&kRsc, &kProgress}) {
    const auto P = Pei->Locate(*G);
    ASSERT_TRUE(P.has_value());
    EXPECT_EQ(0x80000010u, Cpu().Read32(P->Descriptor));
    EXPECT_EQ(P->Interface, Cpu().ReadWord(P->Descriptor + emu::PpiDescriptorPpi(W)));
  }
}

TEST_P(ImageTest, RegistryRulesInTheHobTables) {
  EXPECT_EQ(EFI_INVALID_PARAMETER, Call(kRsc, 0, {0}));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Call(kRsc, 1, {0}));
  for (unsigned I = 0; I < HANDLERS_PER_TABLE; ++I) ASSERT_EQ(EFI_SUCCESS, Register(I));
  ASSERT_EQ(1u, Tables().size());
  EXPECT_EQ(64u, EntryCount(0));
  ASSERT_EQ(0u, Register(64));  // the 65th opens a second table
  ASSERT_EQ(2u, Tables().size());
  EXPECT_EQ(RscHandlerTableHobLength(Word), Tables()[1].Length);
  EXPECT_EQ(1u, EntryCount(1));
  EXPECT_EQ(Handler[64], Slot(1, 0));
  EXPECT_EQ(EFI_ALREADY_STARTED, Register(64));  // a duplicate in the second table
  EXPECT_EQ(EFI_ALREADY_STARTED, Register(5));

  ASSERT_EQ(0u, Unregister(20));
  ASSERT_EQ(0u, Unregister(7));
  EXPECT_EQ(EFI_NOT_FOUND, Unregister(7));
  EXPECT_EQ(0u, Slot(0, 7));
  // The full first table gives its lowest cleared slot before the second's room.
  ASSERT_EQ(0u, Register(100));
  EXPECT_EQ(Handler[100], Slot(0, 7));
  EXPECT_EQ(64u, EntryCount(0));
  EXPECT_EQ(1u, EntryCount(1));
  ASSERT_EQ(0u, Register(101));  // then the next cleared slot of the first table
  EXPECT_EQ(Handler[101], Slot(0, 20));
  // A table with room appends before reusing its own cleared slot.
  ASSERT_EQ(0u, Register(102));
  EXPECT_EQ(Handler[102], Slot(1, 1));
  ASSERT_EQ(0u, Unregister(102));
  ASSERT_EQ(0u, Register(103));
  EXPECT_EQ(0u, Slot(1, 1));
  EXPECT_EQ(Handler[103], Slot(1, 2));
  EXPECT_EQ(3u, EntryCount(1));
}

TEST_P(ImageTest, ReportsReachEveryHandlerInTableAndSlotOrder) {
  for (unsigned I = 0; I < 130; ++I) ASSERT_EQ(0u, Register(I));
  for (unsigned I : {0u, 63u, 64u, 129u}) ASSERT_EQ(0u, Unregister(I));
  const uint8_t Caller[16] = {1, 2, 3};
  const uint64_t CallerId = Pei->Scratch(Caller, sizeof Caller);
  const uint8_t Other[40] = {20, 0, 20, 0, 0x77};  // data of a type that is not converted
  const uint64_t Data = Pei->Scratch(Other, sizeof Other);

  EXPECT_EQ(0u, Report(0x2, 0x03101019, 7, CallerId, Data));
  std::vector<unsigned> Expected;
  for (unsigned I = 0; I < 130; ++I)
    if (I != 0 && I != 63 && I != 64 && I != 129) Expected.push_back(I);
  EXPECT_EQ(Expected, Called());
  for (const CALL& C : Calls) {
    EXPECT_EQ(emu::kServicesPointer, C.Services);
    EXPECT_EQ(0x2u, C.Type);
    EXPECT_EQ(0x03101019u, C.Value);
    EXPECT_EQ(7u, C.Instance);
    EXPECT_EQ(CallerId, C.CallerId);
    EXPECT_EQ(Data, C.Data);
  }

  Calls.clear();
  EXPECT_EQ(0u, Report(0x1, 0x1000, 0, 0, 0));
  EXPECT_EQ(Expected.size(), Calls.size());
  for (const CALL& C : Calls) EXPECT_EQ(0u, C.Data);
}

// A debug record is handed out by its own walk: to every registered handler
// of every table in table and slot order, the cleared slots of a full table
// and of the last one passed over, each receiving the one converted record.
// Its format text lies above the stack (in code memory), past the buffer
// the record is converted into.
TEST_P(ImageTest, DebugRecordsReachEveryHandlerInTableAndSlotOrder) {
  for (unsigned I = 0; I < 130; ++I) ASSERT_EQ(0u, Register(I));
  for (unsigned I : {0u, 63u, 64u, 100u, 129u}) ASSERT_EQ(0u, Unregister(I));
  const char Format[] = "%x";
  const uint64_t Text = Pei->PlantCode(std::vector<uint8_t>(Format, Format + sizeof Format), "format text");
  ASSERT_GT(Text, uint64_t(emu::kTempStackTop));
  const auto Va = Words({0x0BADC0DE});
  const auto Record = PointerRecord(uint16_t(DebugPointerBaseArgsSize(Word) - Word), 0x40, Text,
                                    Pei->Scratch(Va.data(), Va.size()), 0);
  const uint64_t At = Pei->Scratch(Record.data(), Record.size()) + 1;

  EXPECT_EQ(0u, Report(0x3, 0x1, 0, 0, At));
  std::vector<unsigned> Expected;
  for (unsigned I = 0; I < 130; ++I)
    if (I != 0 && I != 63 && I != 64 && I != 100 && I != 129) Expected.push_back(I);
  EXPECT_EQ(Expected, Called());
  for (const CALL& C : Calls) {
    SCOPED_TRACE(C.Handler);
    EXPECT_EQ(Calls[0].Data, C.Data) << "one converted record for all";
    EXPECT_NE(At, C.Data);
    EXPECT_EQ(0x0BADC0DEu, ReadLe32(C.Record.data() + 24));
    EXPECT_EQ("%x", std::string(reinterpret_cast<const char*>(C.Record.data() + 120)));
  }
}

// Pointer-style debug records: what the handlers receive, byte for byte.
// A case counts its format's arguments: plain ones take the width's slot
// (DEBUG_ARGUMENT_SLOT: 4 bytes on IA-32, 8 on X64), long ones (%ld, %lx,
// %lu, %lp) 8 bytes; arguments past the 96-byte area refuse the report.
struct DEBUG_CASE {
  const char* Name;
  std::string Format;
  uint32_t Plain, Long;
  uint32_t Size;
};

const DEBUG_CASE kDebugCases[] = {
    {"two plain arguments", "%d %a", 2, 0, 106},
    {"long, star and plain", "%ld %*x %s", 3, 1, 111},
    {"no-argument conversions", "%% %i %5.2f %#x", 0, 0, 116},
    {"text ending in star", "x%*", 1, 0, 104},
    {"text ending in a percent sign", "ab%", 0, 0, 104},
    {"12 d: the area full on X64", Repeat("%d", 12), 12, 0, 125},
    {"13 d: refused on X64", Repeat("%d", 13), 13, 0, 127},
    {"24 d: the area full on IA-32", Repeat("%d", 24), 24, 0, 149},
    {"25 d: refused on both", Repeat("%d", 25), 25, 0, 151},
    {"11 lx and 2 d", Repeat("%lx", 11) + "%d%d", 2, 11, 138},
    {"11 lx and 3 d", Repeat("%lx", 11) + "%d%d%d", 3, 11, 140},
    {"a pointer", "%p", 1, 0, 103},
    {"200 characters", "%d" + Repeat("a", 153) + "%d%d" + Repeat("b", 41), 1, 0, 256},
};

TEST_P(ImageTest, DebugRecordsAreDeliveredConverted) {
  ASSERT_EQ(0u, Register(0));
  ASSERT_EQ(0u, Register(1));
  uint8_t ArgBytes[256];
  for (unsigned I = 0; I < sizeof ArgBytes; ++I) ArgBytes[I] = uint8_t(I * 5 + 1);
  const uint32_t Args = Pei->Scratch(ArgBytes, sizeof ArgBytes);
  for (const DEBUG_CASE& C : kDebugCases) {
    SCOPED_TRACE(C.Name);
    const uint32_t Bytes = C.Plain * Word + C.Long * 8;
    const EFI_STATUS Status = Bytes > DEBUG_ARGUMENT_AREA_SIZE ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    const uint32_t Text = Pei->Scratch(C.Format.c_str(), C.Format.size() + 1);
    const auto R = PointerRecord(uint16_t(DebugPointerBaseArgsSize(Word) - Word), 0x80000040u, Text, Args, 0);
    const uint32_t RecordAt = Pei->Scratch(R.data(), R.size()) + 1;
    Calls.clear();

    ASSERT_EQ(Status, Report(0x3, 0x1, 0, 0, RecordAt));
    if (Status != 0) {
      EXPECT_TRUE(Calls.empty());
      continue;
    }
    ASSERT_EQ(2u, Calls.size());
    EXPECT_EQ(Calls[0].Data, Calls[1].Data);
    EXPECT_NE(RecordAt, Calls[0].Data);
    const uint8_t* B = Calls[0].Record.data();
    EXPECT_EQ(20u, ReadLe16(B));
    EXPECT_EQ(C.Size, ReadLe16(B + 2));
    EXPECT_EQ(0, std::memcmp(B + 4, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, 16));
    EXPECT_EQ(0x80000040u, ReadLe32(B + 20));
    EXPECT_EQ(0, std::memcmp(B + 24, ArgBytes, Bytes));
    EXPECT_EQ(C.Format.substr(0, 155), std::string(reinterpret_cast<const char*>(B + 120)));
    Pei->ResetScratch();
    ASSERT_EQ(Args, Pei->Scratch(ArgBytes, sizeof ArgBytes));
  }
}

// BaseArgs is part of a record from the Size that covers it (16 on IA-32,
// 28 on X64); a null format is an empty text.
TEST_P(ImageTest, ArgumentListChosenBySizeAndNullFormatIsEmpty) {
  ASSERT_EQ(0u, Register(0));
  const auto Va = Words({0x11111111, 0x22222222}), Base = Words({0xAAAAAAAA, 0xBBBBBBBB});
  const uint32_t VaAt = Pei->Scratch(Va.data(), Va.size()), BaseAt = Pei->Scratch(Base.data(), Base.size());
  const uint32_t Text = Pei->Scratch("%x%x", 5);
  const uint16_t WithBase = DebugPointerBaseArgsSize(Word);
  struct ROW {
    uint16_t Size;
    uint32_t Format, BaseArgs;
    uint32_t First;  // the first argument delivered, 0: none
    uint32_t OutSize;
  } Rows[] = {
      {uint16_t(WithBase - 4), Text, BaseAt, 0x11111111, 105},
      {WithBase, Text, 0, 0x11111111, 105},
      {WithBase, Text, BaseAt, 0xAAAAAAAA, 105},
      {WithBase, 0, BaseAt, 0, 101},
  };
  for (const ROW& Row : Rows) {
    SCOPED_TRACE(testing::Message() << "Size " << Row.Size << " BaseArgs " << Row.BaseArgs << " Format "
                                    << Row.Format);
    const auto Record = PointerRecord(Row.Size, 1, Row.Format, VaAt, Row.BaseArgs);
    Calls.clear();
    ASSERT_EQ(0u, Report(0x3, 0x1, 0, 0, Pei->Scratch(Record.data(), Record.size()) + 1));
    ASSERT_EQ(1u, Calls.size());
    const uint8_t* B = Calls[0].Record.data();
    EXPECT_EQ(Row.OutSize, ReadLe16(B + 2));
    if (Row.First != 0) {
      // The area packs the arguments as the list holds them: a slot each.
      EXPECT_EQ(Row.First, ReadLe32(B + 24));
      EXPECT_EQ(Row.First == 0x11111111 ? 0x22222222u : 0xBBBBBBBBu, ReadLe32(B + 24 + Word));
    } else {
      EXPECT_EQ(0, B[120]);
    }
  }
}

// A text at the conversion buffer's own address: a handler keeps the record
// it received and reports it later, from the same depth, as the format of a
// debug record, whose conversion then uses the same buffer. The text would
// be overwritten as it is copied, so it is taken as empty.
TEST_P(ImageTest, AFormatAtTheConversionBuffersAddressIsTakenAsEmpty) {
  ASSERT_EQ(0u, Register(0));
  const uint16_t Size = uint16_t(DebugPointerBaseArgsSize(Word) - Word);
  const uint32_t Text = Pei->Scratch("%d", 3);
  const uint32_t Va = Pei->Scratch("\0\0\0\0\0\0\0", 8);
  const auto First = PointerRecord(Size, 0x40, Text, Va, 0);
  ASSERT_EQ(0u, Report(0x3, 0x1, 0, 0, Pei->Scratch(First.data(), First.size()) + 1));
  ASSERT_EQ(1u, Calls.size());
  const uint64_t Buffer = Calls[0].Data;
  EXPECT_EQ("%d", std::string(reinterpret_cast<const char*>(Calls[0].Record.data() + 120)));
  const auto Again = PointerRecord(Size, 0x40, Buffer, Va, 0);
  Calls.clear();
  ASSERT_EQ(0u, Report(0x3, 0x1, 0, 0, Pei->Scratch(Again.data(), Again.size()) + 1));
  ASSERT_EQ(1u, Calls.size());
  EXPECT_EQ(Buffer, Calls[0].Data) << "the same depth, the same buffer";
  EXPECT_EQ(101u, ReadLe16(Calls[0].Record.data() + 2)) << "no text";
  EXPECT_EQ(0, Calls[0].Record[120]);
}

// Reports whose data is of a type that differs from the pointer-style debug
// record's in one word: handed to the handlers as they stand.
TEST_P(ImageTest, DataOfAnotherTypeIsHandedOutAsItStands) {
  ASSERT_EQ(0u, Register(0));
  for (unsigned GuidWord = 0; GuidWord < 4; ++GuidWord) {
    SCOPED_TRACE(GuidWord);
    uint8_t Record[48] = {20, 0, 16, 0};
    std::memcpy(Record + 4, &DEBUG_POINTER_DATA_GUID, 16);
    Record[4 + 4 * GuidWord] ^= 0x01;
    const uint32_t Data = Pei->Scratch(Record, sizeof Record);
    Calls.clear();
    ASSERT_EQ(0u, Report(0x3, 0x1, 0, 0, Data));
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ(Data, Calls[0].Data);
    EXPECT_EQ(0, std::memcmp(Record, Calls[0].Record.data(), sizeof Record));
  }
}

// The next table cannot be made (its CreateHob fails): a registration that
// finds every table full is refused with EFI_OUT_OF_RESOURCES and nothing
// changed; a slot cleared later takes it. An unregistration on the empty
// first table finds nothing.
class NoSecondTableTest : public ImageTest {
 protected:
  void SetUp() override {
    Options.FailCreateHob = 2;  // the first table's is the first
    ImageTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Widths, NoSecondTableTest, testing::ValuesIn(emu::test::TestedWidths()),
                         emu::test::WidthParamName);

TEST_P(NoSecondTableTest, ARegistrationWithoutRoomIsRefused) {
  EXPECT_EQ(EFI_NOT_FOUND, Unregister(0));
  for (unsigned I = 0; I < HANDLERS_PER_TABLE; ++I) ASSERT_EQ(0u, Register(I));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Register(64));
  ASSERT_EQ(1u, Tables().size());
  EXPECT_EQ(64u, EntryCount(0));
  EXPECT_EQ(EFI_NOT_FOUND, Unregister(64));
  ASSERT_EQ(0u, Unregister(3));
  EXPECT_EQ(0u, Register(64));
  EXPECT_EQ(Handler[64], Slot(0, 3));
  EXPECT_EQ(0u, Report(0x1, 0x2, 0, 0, 0));
  EXPECT_EQ(64u, Calls.size());
}

// Start-up on foundations that answer otherwise: an earlier progress-code
// provider is replaced by the module's PPI; a LocatePpi that succeeds
// without a descriptor leaves the module to install its own; a first table
// that cannot be created (CreateHob failing, or succeeding without an
// address) is made by the first registration. Start-up
// succeeds in each, and a report through the foundation reaches the
// module's handlers only.
class StartUpTest : public ImageTest {
 protected:
  void SetUp() override {}
  void Start() { ImageTest::SetUp(); }
};
INSTANTIATE_TEST_SUITE_P(Widths, StartUpTest, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

TEST_P(StartUpTest, AnEarlierProviderIsReplacedAndAMissingTableIsMadeLater) {
  enum Foundation { kEarlierProvider, kNoDescriptor, kNoFirstTable, kNoTableAddress };
  for (Foundation Case : {kEarlierProvider, kNoDescriptor, kNoFirstTable, kNoTableAddress}) {
    SCOPED_TRACE(Case);
    Calls.clear();
    Options = {};
    Options.FailCreateHob = Case == kNoFirstTable ? 1 : 0;
    unsigned EarlierReports = 0;
    uint64_t EarlierPpi = 0;
    BeforeBoot = [&] {
      if (Case == kEarlierProvider) {
        // Installed through the foundation's service before the module starts.
        const uint64_t Report = Cpu().AddService("earlier report", [&EarlierReports](emu::Cpu& C) {
          ++EarlierReports;
          C.ReturnStatus(EFI_SUCCESS);
        });
        const auto Table = Words({Report});
        EarlierPpi = Pei->Scratch(Table.data(), Table.size());
        const uint32_t Name = Pei->Scratch(&EFI_PEI_PROGRESS_CODE_PPI_GUID, 16);
        const auto Descriptor = Words({0x80000010u, Name, EarlierPpi});
        const uint64_t Install = ServiceAt(PEI_SERVICE_WORD(InstallPpi));
        const emu::CallOutcome R =
            Cpu().Call(Install, {emu::kServicesPointer, Pei->Scratch(Descriptor.data(), Descriptor.size())},
                       emu::kTempStackTop, 1000);
        ASSERT_TRUE(R.Completed);
        ASSERT_EQ(EFI_SUCCESS, R.Status);
      } else if (Case == kNoTableAddress) {
        const uint64_t Real = ServiceAt(PEI_SERVICE_WORD(CreateHob));
        ReplaceService(PEI_SERVICE_WORD(CreateHob), "CreateHob, the first without an address",
                       [Real, First = true](emu::Cpu& C) mutable {
                         if (!First) return C.TailJump(Real);
                         First = false;
                         C.WriteWord(C.Arg(3), 0);
                         C.ReturnStatus(EFI_SUCCESS);
                       });
      } else if (Case == kNoDescriptor) {
        const uint64_t Real = ServiceAt(PEI_SERVICE_WORD(LocatePpi));
        ReplaceService(PEI_SERVICE_WORD(LocatePpi), "LocatePpi, no descriptor", [Real](emu::Cpu& C) {
          uint8_t G[16];
          C.Read(C.Arg(1), G, 16);
          if (std::memcmp(G, &EFI_PEI_PROGRESS_CODE_PPI_GUID, 16) != 0) return C.TailJump(Real);
          if (C.Arg(4) != 0) C.WriteWord(C.Arg(4), 0x1234);  // the interface only
          C.ReturnStatus(EFI_SUCCESS);
        });
      }
    };
    Start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Case == kNoFirstTable || Case == kNoTableAddress ? 0u : 1u, Tables().size());
    const auto Progress = Pei->Locate(kProgress);
    ASSERT_TRUE(Progress.has_value());
    EXPECT_NE(EarlierPpi, Progress->Interface);
    EXPECT_FALSE(Pei->Locate(kProgress, 1).has_value()) << "one progress-code PPI";
    ASSERT_EQ(0u, Register(3));
    ASSERT_EQ(1u, Tables().size());
    EXPECT_EQ(0u, Report(0x1, 0x2, 0, 0, 0));
    EXPECT_EQ(std::vector<unsigned>{3}, Called());
    EXPECT_EQ(0u, EarlierReports);
  }
}

// GetHobList delivering no list after start-up: a registration is refused
// with nothing created, an unregistration finds nothing, and reports (plain
// and debug records) reach no handler and succeed.
TEST_P(ImageTest, WithoutAHobListNothingIsRegisteredOrCalled) {
  ASSERT_EQ(0u, Register(0));
  ReplaceService(PEI_SERVICE_WORD(GetHobList), "GetHobList, no list", [](emu::Cpu& C) { C.ReturnStatus(EFI_NOT_FOUND); });
  const uint32_t Before = Pei->Report().CreateHobCalls;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Register(1));
  EXPECT_EQ(EFI_NOT_FOUND, Unregister(0));
  EXPECT_EQ(0u, Report(0x1, 0x2, 0, 0, 0));
  EXPECT_EQ(0u, Report(0x3, 0x1, 0, 0, NullDebugRecord()));
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Before, Pei->Report().CreateHobCalls);
  EXPECT_EQ(Handler[0], Slot(0, 0));
}

// GUID-extension HOBs in front of the module's table that are no tables:
// named as a table but for one word (each word in turn), or named as one but
// too short to hold one. The walks pass over them, leave them unchanged and
// use the module's own table only.
class ForeignHobsTest : public ImageTest {
 protected:
  void SetUp() override {
    BeforeBoot = [this] {
      const uint16_t Length = uint16_t(RscHandlerTableHobLength(Word));
      for (unsigned GuidWord = 0; GuidWord < 4; ++GuidWord) {
        EFI_GUID Name = RSC_HANDLER_TABLE_HOB_GUID;
        reinterpret_cast<uint8_t*>(&Name)[4 * GuidWord] ^= 0x80;
        Foreign.push_back(AddGuidHob(Length, Name));
      }
      Foreign.push_back(AddGuidHob(uint16_t(Length - 1), RSC_HANDLER_TABLE_HOB_GUID));
      for (uint32_t At : Foreign) ForeignBytes.push_back(HobBytes(At));
    };
    ImageTest::SetUp();
  }
  std::vector<uint8_t> HobBytes(uint32_t At) {
    std::vector<uint8_t> B(Cpu().Read32(At) >> 16);
    Cpu().Read(At, B.data(), B.size());
    return B;
  }
  std::vector<uint32_t> Foreign;
  std::vector<std::vector<uint8_t>> ForeignBytes;
};
INSTANTIATE_TEST_SUITE_P(Widths, ForeignHobsTest, testing::ValuesIn(emu::test::TestedWidths()),
                         emu::test::WidthParamName);

TEST_P(ForeignHobsTest, WalksPassOverHobsThatAreNoTables) {
  // The short HOB under the table's name, then the module's table.
  ASSERT_EQ(2u, Tables().size());
  EXPECT_EQ(Foreign.back(), Tables()[0].Address);
  ASSERT_EQ(0u, Register(0));
  ASSERT_EQ(0u, Register(1));
  EXPECT_EQ(EFI_ALREADY_STARTED, Register(0));
  EXPECT_EQ(2u, EntryCount(1));
  EXPECT_EQ(0u, Report(0x1, 0x2, 0, 0, 0));
  EXPECT_EQ(0u, Report(0x3, 0x1, 0, 0, NullDebugRecord()));
  EXPECT_EQ((std::vector<unsigned>{0, 1, 0, 1}), Called());
  EXPECT_EQ(0u, Unregister(1));
  EXPECT_EQ(EFI_NOT_FOUND, Unregister(1));
  for (size_t I = 0; I < Foreign.size(); ++I) EXPECT_EQ(ForeignBytes[I], HobBytes(Foreign[I])) << I;
}

// The list's end damaged behind the tables: a HOB shorter than its header
// (of another type or a GUID-extension HOB) ends every walk there, after
// the tables in front of it were served.
TEST_P(ImageTest, AHobShorterThanItsHeaderEndsTheWalks) {
  ASSERT_EQ(0u, Register(0));
  const uint32_t End = Tables()[0].Address + RscHandlerTableHobLength(Word);
  ASSERT_EQ(0xFFFFu, Cpu().Read32(End) & 0xFFFF);
  for (uint32_t Type : {3u, 4u}) {
    SCOPED_TRACE(Type);
    Cpu().Write32(End, Type | 4u << 16);
    Calls.clear();
    EXPECT_EQ(0u, Report(0x1, 0x2, 0, 0, 0));
    EXPECT_EQ(0u, Report(0x3, 0x1, 0, 0, NullDebugRecord()));
    EXPECT_EQ((std::vector<unsigned>{0, 0}), Called());
    EXPECT_EQ(EFI_ALREADY_STARTED, Register(0));
  }
  EXPECT_EQ(0u, Unregister(0));
}

// A HOB list whose last table ends at the top of the 32-bit address space
// (the volume's last bytes, as a foundation keeping its HOBs at the top of
// memory would lay them): the report's walk ends there rather than going on
// at address 0. IA-32 only: on X64 the addresses go on past 4 GiB.
class TopOfMemoryTest : public ImageTest {
 protected:
  void SetUp() override {
    VolumeSize = 0x10000;  // the volume ends at 4 GiB
    ImageTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Ia32, TopOfMemoryTest, testing::Values(GuestWidth::Ia32), emu::test::WidthParamName);

TEST_P(TopOfMemoryTest, TheReportWalkEndsAtTheTopOfMemory) {
  const uint32_t Length = RscHandlerTableHobLength(Word);
  const uint32_t Table = 0u - Length;
  std::vector<uint8_t> Hob(Length, 0);
  Hob[0] = 4;
  Hob[2] = Length & 0xFF;
  Hob[3] = Length >> 8;
  std::memcpy(Hob.data() + 8, &RSC_HANDLER_TABLE_HOB_GUID, 16);
  Hob[RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET] = 1;
  std::memcpy(Hob.data() + RscHandlerSlotsOffset(Word), &Handler[5], 4);
  Cpu().Write(Table, Hob.data(), Hob.size());
  ReplaceService(PEI_SERVICE_WORD(GetHobList), "GetHobList, at the top", [Table](emu::Cpu& C) {
    C.WriteWord(C.Arg(1), Table);
    C.ReturnStatus(EFI_SUCCESS);
  });
  EXPECT_EQ(0u, Report(0x1, 0x2, 0, 0, 0));
  EXPECT_EQ(std::vector<unsigned>{5}, Called());
}

}  // namespace
