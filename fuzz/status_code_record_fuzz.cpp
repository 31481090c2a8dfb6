// Fuzz target: conversion of pointer-style debug records.
//
// The input decodes to one record: the Size field, whether BaseArgs is used,
// where the format text lies (an ordinary buffer, null, or inside the
// conversion buffer itself), the text and the argument bytes. A reference
// scanner written from the record rules says how many argument bytes the
// text consumes and whether they fit; the argument list is then exactly that
// long, in a heap block of its own, so any read beyond what the text consumes
// is an AddressSanitizer report. The converted record is compared byte for
// byte with the reference, every byte of the buffer the conversion must not
// write is checked, and the same record is reported through the installed
// progress-code PPI to a handler that must see the same converted bytes (or
// not be called when the conversion fails).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fake_pei/fake_pei.h"
#include "fuzz/fuzz_input.h"
#include "pi/ppi/status_code.h"
#include "status_code_dispatch_pei/debug_record.h"
#include "status_code_dispatch_pei/handler_table.h"
#include "status_code_dispatch_pei/services.h"

namespace {

constexpr const char* kTargetName = "status_code_record_fuzz";
constexpr uint8_t kUntouched = 0xEE;

// What a pointer record converts to, worked out from the text alone.
struct Expected {
  bool Fits = true;         // false: the arguments exceed the argument area
  uint32_t TextLength = 0;  // characters kept
  uint32_t ArgBytes = 0;    // bytes moved into the argument area
  uint32_t ListBytes = 0;   // bytes a reporter's list holds up to the last argument looked at
};

uint32_t WidthOf(char C, bool Long) {
  switch (C) {
    case 'd': case 'u': case 'x': case 'X': case 'p': return Long ? 8 : 4;
    case 'a': case 'c': case 'g': case 'r': case 's': case 'S': case 't': return 4;
    default: return 0;
  }
}

Expected Reference(const char* Text, uint32_t Length) {
  Expected E;
  E.TextLength = Length;
  uint32_t Used = 0;
  auto Take = [&](uint32_t W) {
    if (Used + W > DEBUG_ARGUMENT_AREA_SIZE) {
      E.Fits = false;
      E.ArgBytes = Used;
      E.ListBytes = Used + W;
      return false;
    }
    Used += W;
    return true;
  };
  for (uint32_t I = 0; I < Length; ++I) {
    if (Text[I] != '%') continue;
    bool Long = false;
    uint32_t J = I + 1;
    for (; J < Length; ++J) {
      const char C = Text[J];
      if (C == '.' || C == '-' || C == '+' || C == ' ' || (C >= '0' && C <= '9')) continue;
      if (C == 'l' || C == 'L') {
        Long = true;
        continue;
      }
      if (C == '*') {
        if (!Take(4)) return E;
        continue;
      }
      const uint32_t W = WidthOf(C, Long);
      if (W != 0 && !Take(W)) return E;
      break;
    }
    I = J;  // the conversion character (or the end of the text)
  }
  E.ArgBytes = E.ListBytes = Used;
  return E;
}

// The handler's view of the report, copied while it runs.
std::vector<uint8_t> gSeen;
uint32_t gSeenCalls = 0;

// The bytes of a converted record that the conversion writes: header,
// ErrorLevel, the consumed arguments, the text and its terminator.
std::vector<uint8_t> WrittenBytes(const uint8_t* B, const Expected& E) {
  std::vector<uint8_t> W(B, B + 24 + E.ArgBytes);
  W.insert(W.end(), B + 120, B + 121 + E.TextLength);
  return W;
}

EFI_STATUS EFIAPI Watcher(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                          const EFI_GUID*, const EFI_STATUS_CODE_DATA* Data) {
  ++gSeenCalls;
  const uint8_t* B = reinterpret_cast<const uint8_t*>(Data);
  const uint32_t Length = 20u + uint32_t(B[2] | B[3] << 8);
  FUZZ_CHECK(Length <= DEBUG_RECORD_BUFFER_SIZE, "a converted record longer than its buffer");
  gSeen.assign(B, B + DEBUG_RECORD_BUFFER_SIZE);
  return EFI_SUCCESS;
}

// One foundation for the whole run, with the module started and the watcher
// registered: the conversion keeps no state between reports. A GUID-extension
// HOB of 13 bytes, with as much of the table name as fits, lies in front of
// the table: every report steps over it, and finds the table behind it at an
// odd address.
fake_pei::FakePei& Foundation() {
  static fake_pei::FakePei* Pei = [] {
    auto* P = new fake_pei::FakePei();
    P->AppendShortGuidHob(RSC_HANDLER_TABLE_HOB_GUID, 13);
    StatusCodeDispatchEntry(nullptr, P->Services());
    auto* Rsc = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(P->FindPpi(EFI_PEI_RSC_HANDLER_PPI_GUID));
    if (Rsc == nullptr || Rsc->Register(Watcher) != EFI_SUCCESS) fuzz::Fail(kTargetName, "no handler PPI");
    return P;
  }();
  return *Pei;
}

enum class TextPlace : uint8_t { Heap, Null, InBuffer };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  const uint8_t Flags = In.U8();
  uint16_t RecordSize;
  switch (Flags & 3) {
    case 0: RecordSize = 12; break;
    case 1: RecordSize = 16; break;
    default: RecordSize = In.U16(); break;
  }
  const bool UseBaseArgs = (Flags & 4) != 0;
  const TextPlace Place = (Flags & 0x30) == 0x10 ? TextPlace::Null
                          : (Flags & 0x30) == 0x20 ? TextPlace::InBuffer
                                                   : TextPlace::Heap;
  const uint32_t InBufferAt = In.U8() % DEBUG_RECORD_BUFFER_SIZE;
  const uint32_t ErrorLevel = In.U32();

  // The format text: bytes up to the first NUL (or the end of the input).
  std::vector<char> Text;
  while (!In.Empty()) {
    const char C = char(In.U8());
    if (C == 0) break;
    Text.push_back(C);
  }
  const std::vector<uint8_t> ArgSource = In.Rest();

  // The conversion buffer, marked so that every byte it must not write can be checked.
  auto Buffer = std::make_unique<uint8_t[]>(DEBUG_RECORD_BUFFER_SIZE);
  std::memset(Buffer.get(), kUntouched, DEBUG_RECORD_BUFFER_SIZE);

  // The text as the reporter holds it: exactly its bytes and the terminator.
  std::unique_ptr<char[]> HeapText;
  const char* Format = nullptr;
  uint32_t KeptLength = 0;
  if (Place == TextPlace::Heap) {
    HeapText = std::make_unique<char[]>(Text.size() + 1);
    if (!Text.empty()) std::memcpy(HeapText.get(), Text.data(), Text.size());
    HeapText[Text.size()] = 0;
    Format = HeapText.get();
    KeptLength = uint32_t(Text.size() < DEBUG_TEXT_MAX ? Text.size() : DEBUG_TEXT_MAX);
  } else if (Place == TextPlace::InBuffer) {
    // A text that lies in the buffer being written is taken as empty.
    const uint32_t Room = DEBUG_RECORD_BUFFER_SIZE - InBufferAt - 1;
    const uint32_t N = uint32_t(Text.size() < Room ? Text.size() : Room);
    if (N != 0) std::memcpy(Buffer.get() + InBufferAt, Text.data(), N);
    Buffer[InBufferAt + N] = 0;
    Format = reinterpret_cast<const char*>(Buffer.get() + InBufferAt);
  }
  const Expected E = Reference(HeapText ? HeapText.get() : "", KeptLength);

  // The argument list: exactly the bytes the text names, up to the one that
  // no longer fits when the conversion must fail.
  const uint32_t ArgBytes = E.ListBytes;
  auto Args = std::make_unique<uint8_t[]>(ArgBytes + 1);
  for (uint32_t I = 0; I < ArgBytes; ++I) Args[I] = I < ArgSource.size() ? ArgSource[I] : uint8_t(I * 7);
  // The list that must not be read lies in a block of a single byte.
  auto Decoy = std::make_unique<uint8_t[]>(1);

  const bool BasePresent = RecordSize >= DEBUG_POINTER_BASE_ARGS_SIZE;
  const bool FromBase = BasePresent && UseBaseArgs;
  DEBUG_POINTER_RECORD Record{};
  Record.Header.HeaderSize = 20;
  Record.Header.Size = RecordSize;
  Record.Header.Type = DEBUG_POINTER_DATA_GUID;
  Record.ErrorLevel = ErrorLevel;
  Record.Format = uint32_t(uintptr_t(Format));
  Record.VaArgs = uint32_t(uintptr_t(FromBase ? Decoy.get() : Args.get()));
  Record.BaseArgs = FromBase ? uint32_t(uintptr_t(Args.get())) : 0u;
  // The record as a reporter sends it: only its own bytes, in a block of that
  // size, so a record without BaseArgs ends at offset 32.
  const size_t RecordBytes = BasePresent ? sizeof Record : offsetof(DEBUG_POINTER_RECORD, BaseArgs);
  auto Sent = std::make_unique<uint8_t[]>(RecordBytes);
  std::memcpy(Sent.get(), &Record, RecordBytes);
  const std::vector<uint8_t> SentBefore(Sent.get(), Sent.get() + RecordBytes);
  const std::vector<uint8_t> ArgsBefore(Args.get(), Args.get() + ArgBytes);
  std::vector<uint8_t> BufferBefore(Buffer.get(), Buffer.get() + DEBUG_RECORD_BUFFER_SIZE);

  const EFI_STATUS_CODE_DATA* Converted = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&Record);
  const EFI_STATUS Status = InlineDebugArgs(Sent.get(), Buffer.get(), &Converted);

  FUZZ_CHECK(std::memcmp(SentBefore.data(), Sent.get(), RecordBytes) == 0, "the incoming record was written");
  FUZZ_CHECK(ArgBytes == 0 || std::memcmp(ArgsBefore.data(), Args.get(), ArgBytes) == 0,
             "the argument list was written");
  if (!E.Fits) {
    FUZZ_CHECK(Status == EFI_INVALID_PARAMETER, "arguments beyond the area were not refused");
    FUZZ_CHECK(Converted == reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&Record),
               "the record pointer was set on a refusal");
  } else {
    FUZZ_CHECK(Status == EFI_SUCCESS, "a conversion that fits failed");
    FUZZ_CHECK(Converted == reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Buffer.get()),
               "the record pointer does not name the buffer");
    const uint8_t* B = Buffer.get();
    FUZZ_CHECK((B[0] | B[1] << 8) == 20, "HeaderSize");
    FUZZ_CHECK(uint32_t(B[2] | B[3] << 8) == DEBUG_INLINE_FIXED_SIZE + E.TextLength, "Size");
    FUZZ_CHECK(std::memcmp(B + 4, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, 16) == 0, "Type");
    FUZZ_CHECK(std::memcmp(B + 20, &ErrorLevel, 4) == 0, "ErrorLevel");
    FUZZ_CHECK(E.ArgBytes == 0 || std::memcmp(B + 24, ArgsBefore.data(), E.ArgBytes) == 0, "argument area");
    for (uint32_t I = 24 + E.ArgBytes; I < 120; ++I)
      FUZZ_CHECK(B[I] == BufferBefore[I], "argument area written behind the last argument");
    FUZZ_CHECK(E.TextLength == 0 || std::memcmp(B + 120, HeapText.get(), E.TextLength) == 0, "format text");
    FUZZ_CHECK(B[120 + E.TextLength] == 0, "format text terminator");
    for (uint32_t I = 121 + E.TextLength; I < DEBUG_RECORD_BUFFER_SIZE; ++I)
      FUZZ_CHECK(B[I] == BufferBefore[I], "buffer written behind the text terminator");
  }

  // The same record through the published PPI, when its text is the reporter's own.
  if (Place != TextPlace::InBuffer) {
    fake_pei::FakePei& Pei = Foundation();
    gSeen.clear();
    gSeenCalls = 0;
    // Flag 0x40: this report's GetHobList delivers no list, so no table.
    const bool NoList = (Flags & 0x40) != 0;
    if (NoList) Pei.Fail(fake_pei::Service::GetHobList, 1, EFI_NOT_FOUND);
    const EFI_STATUS Reported = Pei.Table().ReportStatusCode(Pei.Services(), EFI_DEBUG_CODE, 0, 0, nullptr,
                                                             reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Sent.get()));
    FUZZ_CHECK(Reported == Status, "report and conversion disagree on the status");
    if (NoList) {
      FUZZ_CHECK(gSeenCalls == 0, "a handler called without a HOB list");
      Pei.Fail(fake_pei::Service::GetHobList, 0);  // a refused report never asked for the list
    } else if (E.Fits) {
      FUZZ_CHECK(gSeenCalls == 1, "the handler was not called once");
      FUZZ_CHECK(WrittenBytes(gSeen.data(), E) == WrittenBytes(Buffer.get(), E),
                 "the handler saw another record than the conversion gives");
    } else {
      FUZZ_CHECK(gSeenCalls == 0, "a handler saw a refused report");
    }
    FUZZ_CHECK(Pei.HobGuardIntact(), "bytes behind the HOB list were written");
  }
  return 0;
}
