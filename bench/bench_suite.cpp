/*
 * Boots emulated platforms on databases built for the purpose, calls the two modules' PPI services
 * in them, checks the answers and stores what the calls cost. RunSuite takes the image sizes
 * first, then runs the reference operations and the handler, HOB, token and space series, all of
 * which append to one Results. A wrong answer throws std::runtime_error before its row is stored,
 * so a finished run holds no figure of a call that failed its check. Arguments passed by address
 * are placed in the platform's scratch memory; an address from there is not used again once
 * ResetScratch has run.
 */
#include "bench/bench_suite.h"

#include <cstdio>
#include <stdexcept>

#include "bench/bench_databases.h"
#include "emulator/guest_layout.h"
#include "host_fv/pe32_image.h"
#include "host_pi/hex_text.h"
#include "host_pi/service_slots.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/hob.h"
#include "pi/status.h"
#include "pi/status_code.h"
#include "status_code_dispatch_pei/debug_record.h"

namespace bench {

// The header declares these four vectors extern, which gives them external linkage; a const object
// at namespace scope would otherwise be private to its source file. Their values must ascend,
// because SteepestRise in the budgets subtracts neighbouring points as unsigned numbers.
const std::vector<uint32_t> kHobCounts = {0, 10, 100, 1000};
// 2000 lies between the two limits of MaxTokens, 1023 on X64 and 2047 on IA-32, so TokenSeries
// skips that point on X64.
const std::vector<uint32_t> kTokenCounts = {10, 100, 1000, 2000};
const std::vector<uint32_t> kSpaceCounts = {1, 10, 100};
// A handler table has 64 slots, so 64 fills the first table and 65 is the first count to need a
// second. HandlerSeries looks up the points 1, 64 and 640 again, and those three must stay in the
// list.
const std::vector<uint32_t> kHandlerCounts = {1, 2, 4, 8, 16, 32, 64, 65, 128, 256, 512, 640, 1024};

namespace {

using emu::Hex;


// Words of the functions called in their PPI tables.
constexpr unsigned kSetSku = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, SetSku), kGet32 = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32);
constexpr unsigned kGetPtr = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, GetPtr), kGetSize = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, GetSize);
constexpr unsigned kGet32InSpace = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get32InSpace);
constexpr unsigned kGet64InSpace = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get64InSpace);
constexpr unsigned kGetPtrInSpace = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, GetPtrInSpace);
constexpr unsigned kGet64 = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Get64);
constexpr unsigned kSet32 = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32), kSetPtr = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, SetPtr);
constexpr unsigned kSet32InSpace = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, Set32InSpace);
constexpr unsigned kCallbackOnSet = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, CallbackOnSet);
constexpr unsigned kGetNextToken = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, GetNextToken);
constexpr unsigned kGetNextTokenSpace = PPI_FUNCTION_WORD(PCD_SERVICE_PPI, GetNextTokenSpace);
constexpr unsigned kGetInfo = PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfo);
constexpr unsigned kRegister = PPI_FUNCTION_WORD(EFI_PEI_RSC_HANDLER_PPI, Register);
constexpr unsigned kUnregister = PPI_FUNCTION_WORD(EFI_PEI_RSC_HANDLER_PPI, Unregister);
constexpr unsigned kReportStatusCode = PPI_FUNCTION_WORD(EFI_PEI_PROGRESS_CODE_PPI, ReportStatusCode);
// These are indices of table words, not byte offsets, which is why one set of constants serves
// both widths. The asserts pin sample positions: if a member moved in the PPI structure, the build
// would stop here instead of the suite calling a neighbouring function.
static_assert(kSetSku == 0 && kGetPtr == 5 && kGetSize == 7 && kGet32InSpace == 10 && kSetPtr == 19);
static_assert(kSet32InSpace == 23 && kCallbackOnSet == 27 && kGetNextToken == 29 && kGetInfo == 0);

constexpr uint32_t kProgressValue = 0x03020001;  // a PEI progress code

// The message carries the call's result in hex, so What needs to name just the call.
void Expect(bool Ok, const std::string& What, const Cost& C) {
  if (!Ok) throw std::runtime_error(What + ": unexpected result " + Hex(C.Result));
}

// Hands the cost back unchanged, so a call can be checked and passed on to a row within one
// expression.
Cost ExpectStatus(const Cost& C, EFI_STATUS Status, const std::string& What) {
  Expect(C.Status == Status, What, C);
  return C;
}

// Takes any of the database kinds through their common BenchDb part. Fields not set here keep the
// defaults of PlatformSpec; HandlerSeries changes one more of them afterwards.
PlatformSpec SpecFor(const BenchDb& Db, unsigned ForeignHobs = 0, ForeignHobKind Kind = ForeignHobKind::OtherName) {
  PlatformSpec S;
  S.Database = Db.Image;
  S.Variables = Db.Variables;
  S.ForeignHobs = ForeignHobs;
  S.Kind = Kind;
  return S;
}

// A walk with GetNextToken from cursor 0 until EFI_NOT_FOUND; every call
// counted. The cursor is a UINTN.
Cost TokenWalk(Platform& P, const Guid* Space, uint32_t ExpectedSteps) {
  // A null Space becomes address 0, which asks the service for the tokens that belong to no GUID.
  const uint32_t SpaceAddress = Space ? P.ScratchGuid(*Space) : 0;
  // One word is passed by address to every call of the walk; the service advances it in place, so
  // it must not be reset between calls.
  const uint32_t Cursor = P.ScratchWord(0);
  Cost Total;
  // The sum starts with no calls, so that Calls ends as the number of calls added below.
  Total.Calls = 0;
  for (uint32_t Step = 0;; ++Step) {
    // Keeps a cursor that never reaches the end from looping forever. Step may equal
    // ExpectedSteps, since that call is the one that has to answer EFI_NOT_FOUND: with 29 tokens,
    // steps 0 to 28 succeed and step 29 ends the walk, 30 calls in all.
    if (Step > ExpectedSteps) throw std::runtime_error("GetNextToken walk does not end");
    const Cost C = P.Call(kPcdServicePpi, kGetNextToken, {SpaceAddress, Cursor});
    Total += C;
    if (C.Status == EFI_NOT_FOUND) {
      // The end is accepted only after exactly the expected number of tokens and with the cursor
      // set back to 0 by the service. The cursor is read at the guest's word width.
      if (Step != ExpectedSteps || P.Cpu().ReadWord(Cursor) != 0)
        throw std::runtime_error("GetNextToken walk ended after " + std::to_string(Step) + " tokens");
      break;
    }
    Expect(C.Status == EFI_SUCCESS, "GetNextToken", C);
  }
  P.ResetScratch();
  return Total;
}

// The cursor is the address of a GUID.
Cost SpaceWalk(Platform& P, uint32_t ExpectedSpaces) {
  // A null address asks for the first space. With 3 spaces, steps 0 to 2 succeed and step 3
  // answers EFI_NOT_FOUND, so the sum covers 4 calls.
  const uint32_t Cursor = P.ScratchWord(0);
  Cost Total;
  Total.Calls = 0;
  for (uint32_t Step = 0;; ++Step) {
    if (Step > ExpectedSpaces) throw std::runtime_error("GetNextTokenSpace walk does not end");
    const Cost C = P.Call(kPcdServicePpi, kGetNextTokenSpace, {Cursor});
    Total += C;
    if (C.Status == EFI_NOT_FOUND) {
      if (Step != ExpectedSpaces) throw std::runtime_error("GetNextTokenSpace walk ended early");
      break;
    }
    Expect(C.Status == EFI_SUCCESS, "GetNextTokenSpace", C);
  }
  P.ResetScratch();
  return Total;
}

// The service returns the value itself and no status, so the value is the only thing to check.
// Value must be what the database holds at that moment, including earlier Set32 calls on the same
// platform.
Cost Get32(Platform& P, uint32_t Token, uint32_t Value) {
  const Cost C = P.Call(kPcdServicePpi, kGet32, {Token});
  Expect(C.Value32() == Value, "Get32(" + std::to_string(Token) + ")", C);
  return C;
}

Cost Get32InSpace(Platform& P, const Guid& Space, uint32_t Token, uint32_t Value) {
  // The GUID is needed in guest memory only during the call; the reset lets the next call use the
  // same space. The cost is already on the host, so the check can follow the reset.
  const Cost C = P.Call(kPcdServicePpi, kGet32InSpace, {P.ScratchGuid(Space), Token});
  P.ResetScratch();
  Expect(C.Value32() == Value, "Get32InSpace(" + Hex(Token) + ")", C);
  return C;
}

// Data is the guest address of a status code data record, or 0 for a report without one. Instance
// and caller ID are passed as 0.
Cost Report(Platform& P, uint32_t Data) {
  return ExpectStatus(
      P.Call(kProgressCodePpi, kReportStatusCode, {emu::kServicesPointer, 1 /* progress */, kProgressValue, 0, 0, Data}),
      EFI_SUCCESS, "ReportStatusCode");
}

// A pointer-style debug record: format text and argument list by address,
// six arguments (%a %d %u %x %lx %c). The list is as the width's variable
// arguments lay it out: IA-32 a 4-byte word each and two for the %lx (28
// bytes), X64 an 8-byte slot each (48 bytes).
Cost DebugReport(Platform& P) {
  const char Format[] = "Init %a: step %d of %u at 0x%08x, mask %lx, flag %c\n";
  const char Text[] = "memory";
  // sizeof counts the terminating zero, so both strings arrive in guest memory terminated.
  const uint32_t FormatAt = P.Scratch(Format, sizeof Format), TextAt = P.Scratch(Text, sizeof Text);
  const uint32_t Word = P.WordBytes();
  const uint64_t Mask = 0x0123456789ABCDEFull;
  std::vector<uint64_t> Args = {TextAt, 3, 9, 0xFEE00000u};
  // The 64-bit mask takes one slot on X64. On IA-32 it takes two words, low half first, as a
  // little-endian 64-bit value lies in memory.
  if (Word == 8)
    Args.push_back(Mask);
  else
    Args.insert(Args.end(), {Mask & 0xFFFFFFFFu, Mask >> 32});
  // Follows the mask because %c is the last conversion in the format. That gives 7 words on IA-32
  // and 6 slots on X64.
  Args.push_back('Y');
  std::vector<uint8_t> List(Args.size() * Word);
  for (size_t I = 0; I < Args.size(); ++I)
    Word == 8 ? WriteLe64(&List[I * Word], Args[I]) : WriteLe32(&List[I * Word], uint32_t(Args[I]));
  const uint32_t ArgsAt = P.Scratch(List.data(), List.size());
  uint8_t Record[48] = {};
  // The header's own size: two 16-bit size fields and the 16-byte GUID. The size of the data
  // behind it goes into the second field.
  WriteLe16(Record, 20);
  WriteLe16(Record + 2, DebugPointerBaseArgsSize(Word));  // BaseArgs present
  const Guid Type = emu::GuidFromPi(DEBUG_POINTER_DATA_GUID);
  std::copy(Type.begin(), Type.end(), Record + 4);
  WriteLe32(Record + DEBUG_POINTER_ERROR_LEVEL_OFFSET, 0x00000040);
  // Addresses below 4 GiB: the upper half of an X64 field stays 0, and
  // BaseArgs is null, so the arguments come from VaArgs.
  WriteLe32(Record + DebugPointerFormatOffset(Word), FormatAt);
  WriteLe32(Record + DebugPointerVaArgsOffset(Word), ArgsAt);
  // Only the bytes up to the end of BaseArgs are placed in the guest, one word past its offset,
  // not the whole 48-byte buffer.
  const Cost C = Report(P, P.Scratch(Record, DebugPointerBaseArgsOffset(Word) + Word));
  // The record points at the format, and the list at the text, all in scratch, so the reset has to
  // wait until the report has returned.
  P.ResetScratch();
  return C;
}

// One boot serves most rows, so their order matters. Reads of local token 1 come before the writes
// that change it, Set32 without callbacks comes before the first registration, and SetSku comes
// last because it changes values of the HII token's neighbours. The HII space and VPD rows boot
// databases of their own.
void ReferenceOps(const Images& I, Results& R) {
  const ReferenceDb Db = MakeReferenceDb();
  Platform P(I, SpecFor(Db));
  // The row details and the budget for Get32 speak of 2 HOBs in front of the database; another
  // position would make the figures mean something else.
  if (P.DatabaseHobIndex() != 2) throw std::runtime_error("the database HOB is not behind exactly two HOBs");
  const std::string M = "pcd_service_pei";
  auto Row = [&](std::string Name, std::string Detail, const Cost& C) {
    R.Ops.push_back({M, std::move(Name), std::move(Detail), C});
  };

  Row("Get32", "local token 1 (DATUM_32 data); database HOB behind 2 HOBs",
      Get32(P, ReferenceDb::kLocal32, ReferenceDb::kLocal32Value));
  Row("Get32InSpace", "space 2 of 3, 2nd of its 4 tokens (map entry 6 of 12)",
      Get32InSpace(P, Db.Spaces[ReferenceDb::kSpaceB], ReferenceDb::kSpaceBToken, ReferenceDb::kSpaceBToken));
  {
    // The word is tested for null before the text is read, so a failed call gives the error of
    // this check and not a read at address 0.
    const Cost C = P.Call(kPcdServicePpi, kGetPtr, {ReferenceDb::kLocalText});
    Expect(C.Word && P.Cpu().ReadAscii(C.Word, 64) == "reference board", "GetPtr of the string token", C);
    Row("GetPtr", "string token (local 3)", C);
  }
  Row("Get32 (HII)", "HII token (local 4): variable read twice, pool buffer, 4 bytes copied",
      Get32(P, ReferenceDb::kLocalSetup, ReferenceDb::kSetupValue));
  {
    const Cost C = P.Call(kPcdServicePpi, kGetSize, {ReferenceDb::kLocalBytes});
    Expect(C.Word == 16, "GetSize", C);
    Row("GetSize", "pointer token (local 2)", C);
  }
  // The size check in this path is that of a 32-bit write. The later Set32 row repeats the call
  // with another value and eight callbacks, so the two rows differ by the callbacks.
  Row("Set32 (0 callbacks)", "local token 1, size checked, no callback registered",
      ExpectStatus(P.Call(kPcdServicePpi, kSet32, {ReferenceDb::kLocal32, 0xA5A5A5A5u}), EFI_SUCCESS, "Set32"));
  Row("CallbackOnSet", "local token 1, first slot",
      ExpectStatus(P.Call(kPcdServicePpi, kCallbackOnSet, {0, ReferenceDb::kLocal32, P.Callback(0)}), EFI_SUCCESS,
                   "CallbackOnSet"));
  // Callbacks 1 to 6 go in without a row, leaving one free slot after the 7 now registered for the
  // row below.
  for (unsigned K = 1; K < 7; ++K)
    ExpectStatus(P.Call(kPcdServicePpi, kCallbackOnSet, {0, ReferenceDb::kLocal32, P.Callback(K)}), EFI_SUCCESS,
                 "CallbackOnSet");
  Row("CallbackOnSet (8th)", "local token 1, last free slot",
      ExpectStatus(P.Call(kPcdServicePpi, kCallbackOnSet, {0, ReferenceDb::kLocal32, P.Callback(7)}), EFI_SUCCESS,
                   "CallbackOnSet"));
  Row("Set32 (8 callbacks)", "local token 1, eight `ret` callbacks (net: without their 8 instructions)",
      ExpectStatus(P.Call(kPcdServicePpi, kSet32, {ReferenceDb::kLocal32, 0x5A5A5A5Au}), EFI_SUCCESS, "Set32"));
  {
    uint8_t Bytes[16];
    for (unsigned B = 0; B < sizeof Bytes; ++B) Bytes[B] = uint8_t(0xF0 + B);
    // SetPtr takes the size by address, as a word of the guest's width, so it needs a scratch word
    // beside the data.
    const uint32_t Size = P.ScratchWord(sizeof Bytes), Data = P.Scratch(Bytes, sizeof Bytes);
    Row("SetPtr", "pointer token (local 2), 16 of 32 bytes",
        ExpectStatus(P.Call(kPcdServicePpi, kSetPtr, {ReferenceDb::kLocalBytes, Size, Data}), EFI_SUCCESS, "SetPtr"));
    P.ResetScratch();
  }
  {
    // EFI_PCD_INFO: type u32, then the size and the name's address at the width.
    const uint32_t W = P.WordBytes();
    // Three words cover the structure at both widths, because the 32-bit type is padded to a full
    // word on X64. The name's address is then at 2 * W: offset 8 on IA-32, 16 on X64.
    const uint32_t Info = P.Scratch(std::vector<uint8_t>(3 * W, 0).data(), 3 * W);
    const Cost C = ExpectStatus(P.Call(kPcdInfoServicePpi, kGetInfo, {ReferenceDb::kLocal32, Info}), EFI_SUCCESS, "GetInfo");
    // A null name is rejected before the text behind it is read.
    const uint64_t Name = P.Cpu().ReadWord(Info + 2 * W);
    if (!Name || P.Cpu().ReadAscii(Name, 64) != "Bench.Local32") throw std::runtime_error("GetInfo composed a wrong name");
    Row("GetInfo", "local token 1: type, size, composed name \"Bench.Local32\" in new pool", C);
    P.ResetScratch();
  }
  Row("GetNextToken walk", "no GUID: all 29 local tokens and the final EFI_NOT_FOUND (sum of 30 calls)",
      TokenWalk(P, nullptr, Db.LocalCount));
  Row("GetNextToken walk (space)", "space 2: its 4 tokens and the final EFI_NOT_FOUND (sum of 5 calls)",
      TokenWalk(P, &Db.Spaces[ReferenceDb::kSpaceB], ReferenceDb::kSpaceTokensEach));
  Row("GetNextTokenSpace walk", "3 spaces and the final EFI_NOT_FOUND (sum of 4 calls)",
      SpaceWalk(P, uint32_t(Db.Spaces.size())));
  {
    // SetSku returns no status, so its effect is checked through the last token it changes. Four
    // delta entries, one a byte, make up a token: 100 entries reach 25 tokens, and the last is 4 +
    // 25 = 29. Its value is 0x11223344 plus 24 times 0x01010101, which is 0x293A4B5C. The checking
    // Get32 gets no row.
    const Cost C = P.Call(kPcdServicePpi, kSetSku, {ReferenceDb::kSku});
    const uint32_t Last = ReferenceDb::kLocalSetup + ReferenceDb::kSkuEntries / 4;
    const uint32_t Want = 0x11223344u + (ReferenceDb::kSkuEntries / 4 - 1) * 0x01010101u;
    const Cost Check = P.Call(kPcdServicePpi, kGet32, {Last});
    Expect(Check.Value32() == Want, "SetSku did not apply its deltas", Check);
    Row("SetSku", "SKU 1: file and RAW section found again, 100 delta entries applied", C);
  }
  {
    // The deepest read a caller can ask for, in a database of its own (the
    // reference database keeps its layout): its stack counts towards the
    // PCD stack budget like every other row's.
    const HiiSpaceDb Hii = MakeHiiSpaceDb();
    Platform Q(I, SpecFor(Hii));
    Row("Get32InSpace (HII)", "HII token of a space: pair mapped, variable read twice, pool buffer, 4 bytes copied",
        Get32InSpace(Q, Hii.Spaces.at(0), HiiSpaceDb::kSpaceToken, HiiSpaceDb::kValue));
  }
  {
    // The deepest paths of all: VPD reads whose base token is of the HII
    // kind (the base's variable read on the way to the value). The VPD
    // values lie at the services table, whose bytes the checks read back.
    const uint32_t Vpd = emu::kServicesTable;
    const VpdHiiBaseDb V = MakeVpdHiiBaseDb(Vpd);
    Platform Q(I, SpecFor(V));
    // The expected values are read from guest memory, not written as constants. Hi is the upper
    // half of the 64-bit value, since the guest is little-endian.
    const uint32_t Lo = Q.Cpu().Read32(Vpd), Hi = Q.Cpu().Read32(Vpd + 4);
    const Guid& Space = V.Spaces.at(0);
    // Leaves the check to its callers, because the three services answer differently: a 32-bit
    // value, an address and a 64-bit value.
    auto InSpace = [&](unsigned Slot, uint32_t Token) {
      const Cost C = Q.Call(kPcdServicePpi, Slot, {Q.ScratchGuid(Space), Token});
      Q.ResetScratch();
      return C;
    };
    const Cost C32 = InSpace(kGet32InSpace, VpdHiiBaseDb::kSpace32);
    Expect(C32.Value32() == Lo, "Get32InSpace of a VPD token", C32);
    Row("Get32InSpace (VPD, HII base)", "VPD token of a space whose base token is of the HII kind: base variable read",
        C32);
    // The answer must be the address of the VPD value itself, not a copy elsewhere.
    const Cost CPtr = InSpace(kGetPtrInSpace, VpdHiiBaseDb::kSpacePtr);
    Expect(CPtr.Word == Vpd, "GetPtrInSpace of a VPD token", CPtr);
    Row("GetPtrInSpace (VPD, HII base)", "VPD pointer token of a space, base token of the HII kind", CPtr);
    const Cost C64 = InSpace(kGet64InSpace, VpdHiiBaseDb::kSpace64);
    Expect(C64.Result == (uint64_t(Hi) << 32 | Lo), "Get64InSpace of a VPD token", C64);
    Row("Get64InSpace (VPD, HII base)", "64-bit VPD token of a space, base token of the HII kind", C64);
    const Cost L64 = Q.Call(kPcdServicePpi, kGet64, {VpdHiiBaseDb::kLocal64});
    Expect(L64.Result == (uint64_t(Hi) << 32 | Lo), "Get64 of a VPD token", L64);
    Row("Get64 (VPD, HII base)", "64-bit VPD token by local number, base token of the HII kind", L64);
  }
}

// One boot per handler count: N - 1 handlers registered, then the N-th
// registered, a report dispatched to all N, and the N-th unregistered.
void HandlerSeries(const Images& I, Results& R) {
  const BenchDb Db = MakeSpaceSeriesDb(1);
  for (const uint32_t N : kHandlerCounts) {
    Platform P(I, SpecFor(Db));
    // Runs N - 1 times, so not at all for N = 1. For N = 64 it registers handlers 0 to 62 and
    // leaves number 63 for the measured call.
    for (uint32_t H = 0; H + 1 < N; ++H)
      ExpectStatus(P.Call(kRscHandlerPpi, kRegister, {P.Handler(H)}), EFI_SUCCESS, "Register");
    const Cost Reg = ExpectStatus(P.Call(kRscHandlerPpi, kRegister, {P.Handler(N - 1)}), EFI_SUCCESS, "Register");
    const Cost Rep = Report(P, 0);
    // Each planted handler runs 2 instructions, which Net leaves out, so the difference counts the
    // handlers reached: 128 for N = 64. A handler missed or run twice would change it.
    if (Rep.Instructions - Rep.Net != 2 * N) throw std::runtime_error("a report did not reach every handler");
    R.Series.push_back({"handlers", "Register", N, Reg});
    R.Series.push_back({"handlers", "ReportStatusCode", N, Rep});
    // The debug report is measured with a single handler, so its figure shows the conversion and
    // not the dispatch.
    if (N == 1) {
      const Cost Dbg = DebugReport(P);
      if (Dbg.Instructions - Dbg.Net != 2) throw std::runtime_error("the debug report did not reach its handler");
      R.Series.push_back({"handlers", "ReportStatusCode (debug, 6 arguments)", N, Dbg});
    }
    // Comes after the reports, which need all N handlers still registered.
    const Cost Unreg =
        ExpectStatus(P.Call(kRscHandlerPpi, kUnregister, {P.Handler(N - 1)}), EFI_SUCCESS, "Unregister");
    R.Series.push_back({"handlers", "Unregister", N, Unreg});
  }
  {
    // The status-code module alone: hand-off HOB, handler table, end.
    PlatformSpec Alone = SpecFor(Db);
    // Leaves the PCD module out of this boot, so its HOBs are not in the list the report has to
    // search.
    Alone.WithPcd = false;
    Platform P(I, Alone);
    ExpectStatus(P.Call(kRscHandlerPpi, kRegister, {P.Handler(0)}), EFI_SUCCESS, "Register");
    R.Ops.push_back({"status_code_dispatch_pei", "ReportStatusCode (1 handler, shortest HOB list)",
                     "the module alone: hand-off HOB, handler table, end of list", Report(P, 0)});
  }
  const std::string M = "status_code_dispatch_pei";
  // Copies a point of the series into the operation table instead of measuring again. Point
  // returns null for a pair it does not hold, so each metric and count named below must have been
  // pushed by the loop above.
  auto From = [&](const char* Metric, uint32_t N, std::string Name, std::string Detail) {
    R.Ops.push_back({M, std::move(Name), std::move(Detail), R.Point("handlers", Metric, N)->C});
  };
  From("Register", 64, "Register (64 handlers)", "the 64th handler: last slot of the first table");
  From("Register", 640, "Register (640 handlers)", "the 640th handler: last slot of the 10th table");
  From("Unregister", 64, "Unregister (64 handlers)", "the last of 64 registered handlers");
  From("Unregister", 640, "Unregister (640 handlers)", "the last of 640 registered handlers");
  From("ReportStatusCode", 1, "ReportStatusCode (1 handler)",
       "progress code, no data; HOB list of the two-module boot (table behind the hand-off HOB, 4 HOBs behind "
       "it); net: without the handler's 2 instructions");
  From("ReportStatusCode", 64, "ReportStatusCode (64 handlers)", "progress code, no data; net: without 64 x 2 handler instructions");
  From("ReportStatusCode (debug, 6 arguments)", 1, "ReportStatusCode (debug record)",
       "pointer-style debug record, 6 arguments (%a %d %u %x %lx %c), converted in the 280-byte buffer, 1 handler");
}

// Each point boots afresh with N foreign HOBs, repeated for four kinds of them. The kind's suffix
// becomes part of the metric name, and the budgets look the series up by these exact names.
void HobSeries(const Images& I, Results& R) {
  const ReferenceDb Db = MakeReferenceDb();
  const struct {
    ForeignHobKind Kind;
    const char* Suffix;
  } Kinds[] = {{ForeignHobKind::OtherName, ""},
               {ForeignHobKind::OtherType, " [memory-allocation HOBs]"},
               {ForeignHobKind::NearMissFirst, " [names missing in the first byte]"},
               {ForeignHobKind::NearMissLast, " [names missing in the last byte]"}};
  for (const auto& K : Kinds) {
    for (const uint32_t N : kHobCounts) {
      Platform P(I, SpecFor(Db, N, K.Kind));
      // Two HOBs always precede the database, so its index is 2 + N; for N = 100 that is 102.
      // Elsewhere the extra HOBs would not be on the search path.
      if (P.DatabaseHobIndex() != 2 + N) throw std::runtime_error("foreign HOBs not in front of the database HOB");
      const std::string S = K.Suffix;
      R.Series.push_back({"hobs", "Get32" + S, N, Get32(P, ReferenceDb::kLocal32, ReferenceDb::kLocal32Value)});
      // The two kinds with nearly matching names are measured for Get32 alone.
      if (K.Kind == ForeignHobKind::NearMissFirst || K.Kind == ForeignHobKind::NearMissLast) continue;
      R.Series.push_back({"hobs", "Get32InSpace" + S, N,
                          Get32InSpace(P, Db.Spaces[ReferenceDb::kSpaceB], ReferenceDb::kSpaceBToken,
                                       ReferenceDb::kSpaceBToken)});
      // The boot is new, so this is the one handler the report reaches.
      ExpectStatus(P.Call(kRscHandlerPpi, kRegister, {P.Handler(0)}), EFI_SUCCESS, "Register");
      R.Series.push_back({"hobs", "ReportStatusCode (1 handler)" + S, N, Report(P, 0)});
    }
  }
}

void TokenSeries(const Images& I, Results& R) {
  for (const uint32_t T : kTokenCounts) {
    // The module refuses a database whose set-notification table would not
    // fit one HOB: 1024 tokens or more on X64 (64 bytes a token).
    if (T > MaxTokens(I.Width)) continue;
    const BenchDb Db = MakeTokenSeriesDb(T);
    Platform P(I, SpecFor(Db));
    // The tokens that are not local all lie in the first space and are numbered from 1, so this
    // count is also the number of the last one. Its value is 0x10000 plus its number.
    const uint32_t InSpace = Db.TokenCount - Db.LocalCount;
    R.Series.push_back({"tokens", "Get32", T, Get32(P, 1, 1)});
    R.Series.push_back({"tokens", "Get32InSpace (last)", T, Get32InSpace(P, Db.Spaces[0], InSpace, 0x10000u + InSpace)});
    {
      const Cost C = P.Call(kPcdServicePpi, kGetSize, {Db.LocalCount});
      Expect(C.Word == 8, "GetSize of the last local token", C);
      R.Series.push_back({"tokens", "GetSize (last local, pointer)", T, C});
    }
    // Overwrites the last token with 7, so it has to follow the read above, which expects the
    // value from the database.
    R.Series.push_back({"tokens", "Set32InSpace (last)", T,
                        ExpectStatus(P.Call(kPcdServicePpi, kSet32InSpace, {P.ScratchGuid(Db.Spaces[0]), InSpace, 7}),
                                     EFI_SUCCESS, "Set32InSpace")});
    P.ResetScratch();
    R.Series.push_back({"tokens", "GetNextToken walk (local)", T, TokenWalk(P, nullptr, Db.LocalCount)});
    R.Series.push_back({"tokens", "GetNextToken walk (space)", T, TokenWalk(P, &Db.Spaces[0], InSpace)});
  }
}

void SpaceSeries(const Images& I, Results& R) {
  for (const uint32_t S : kSpaceCounts) {
    const BenchDb Db = MakeSpaceSeriesDb(S);
    Platform P(I, SpecFor(Db));
    // Values tell the spaces apart: space index times 0x100 plus the token number. For S = 10
    // token 2 of the last space holds 0x902, for S = 100 it holds 0x6302.
    R.Series.push_back({"spaces", "Get32InSpace (last space)", S, Get32InSpace(P, Db.Spaces.back(), 2, 0x100u * (S - 1) + 2)});
    R.Series.push_back({"spaces", "GetNextTokenSpace walk", S, SpaceWalk(P, S)});
    R.Series.push_back({"spaces", "GetNextToken walk (last space)", S, TokenWalk(P, &Db.Spaces.back(), 2)});
  }
}

}  // namespace

uint32_t MaxTokens(emu::GuestWidth W) {
  // The table's HOB: its 8-byte aligned length at most, less the GUID HOB's header.
  constexpr uint32_t Room = (EFI_HOB_MAX_LENGTH & ~7u) - sizeof(EFI_HOB_GUID_TYPE);
  // The division drops a partial token. With a length limit of 0xFFFF, Room is 65528 - 24 = 65504
  // bytes; at 64 bytes a token that is 1023.5, so 1023 tokens fit.
  return Room / (W == emu::GuestWidth::X64 ? NOTIFY_BYTES_PER_TOKEN_X64 : NOTIFY_BYTES_PER_TOKEN_IA32);
}

namespace {

// Sizes come from the PE headers and directories of the file, and the TE size from an actual
// conversion of it.
ImageSize SizeOf(const std::string& Name, const Bytes& File) {
  const emu::PeImage Pe = emu::ParsePe(File);
  ImageSize S;
  S.Name = Name;
  S.FileBytes = File.size();
  S.HeaderBytes = Pe.SizeOfHeaders;
  S.TeFileBytes = emu::ConvertToTe(File).size();
  // The relocation blocks follow the code in its section (or have one of
  // their own): counted by their directory, and left out of the code's size.
  S.RelocBytes = Pe.RelocSize;
  for (const auto& Sec : Pe.Sections) {
    if (Sec.Name != ".text") continue;
    // When the relocation directory starts inside this section, only the bytes in front of it
    // count. A section at 0x240 with relocations at 0x1100 gives 0xEC0 bytes; with relocations in
    // a section of their own the full virtual size counts.
    const bool Holds = Pe.RelocRva >= Sec.VirtualAddress && Pe.RelocRva < Sec.VirtualAddress + Sec.VirtualSize;
    S.TextBytes += Holds ? Pe.RelocRva - Sec.VirtualAddress : Sec.VirtualSize;
  }
  return S;
}

}  // namespace

// Finds the first row with exactly this name and returns null when there is none. The module is
// not compared, so names must be unique across both modules. The pointer leads into Ops and is
// invalid once Ops grows.
const OpRow* Results::Op(const std::string& Name) const {
  for (const auto& O : Ops)
    if (O.Name == Name) return &O;
  return nullptr;
}

// All three keys must match exactly. The pointer leads into Series, so it stays valid while rows
// are added to Ops but not when a point is added.
const SeriesPoint* Results::Point(const std::string& S, const std::string& Metric, uint32_t N) const {
  for (const auto& P : Series)
    if (P.Series == S && P.Metric == Metric && P.N == N) return &P;
  return nullptr;
}

// Keeps the order in which the points were pushed, which is ascending N because the loops follow
// the count lists. An unknown metric gives an empty vector.
std::vector<const SeriesPoint*> Results::Points(const std::string& S, const std::string& Metric) const {
  std::vector<const SeriesPoint*> Out;
  for (const auto& P : Series)
    if (P.Series == S && P.Metric == Metric) Out.push_back(&P);
  return Out;
}

// Each part boots its own platforms, so no guest state passes from one to the next; the order here
// only fixes the order of the rows. The width is recorded because the budgets are chosen by it.
Results RunSuite(const Images& I) {
  Results R;
  R.Width = I.Width;
  R.Images.push_back(SizeOf("pcd_service_pei.efi", I.PcdService));
  R.Images.push_back(SizeOf("status_code_dispatch_pei.efi", I.StatusCode));
  ReferenceOps(I, R);
  HandlerSeries(I, R);
  HobSeries(I, R);
  TokenSeries(I, R);
  SpaceSeries(I, R);
  return R;
}

}  // namespace bench
