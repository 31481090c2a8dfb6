// The CPU under code that the CPU library mishandles: encodings it cannot
// translate stop as the #UD the processor raises, a fatal signal inside the
// library becomes a fault report, and free memory does not execute; and the
// calling convention of each width: where arguments arrive, and the
// callee-saved registers and stack pointer a function must give back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "emulator/cpu.h"
#include "emulator/guest_layout.h"
#include "host_pi/hex_text.h"
#include "emulator/invalid_encoding.h"
#include "host_pi/le_bytes.h"
#include "emulator/tests/test_images.h"

namespace emu {
namespace {

constexpr uint32_t kCode = 0x00400000, kStack = 0x00500000, kData = 0x00508000;

struct Machine {
  Cpu C;
  explicit Machine(GuestWidth W = GuestWidth::Ia32) : C(W) {
    C.Map(kCode, 0x10000, kPermRead | kPermExec, "code");
    C.Map(kStack, 0x10000, kPermRead | kPermWrite, "stack");
    C.AddImage("test_code", kCode, 0x10000);
  }
  // Runs Bytes (then a ret) from At with EAX = kData.
  CallOutcome Run(const Bytes& Code, uint32_t At = kCode) {
    Bytes B = {0xB8, uint8_t(kData), uint8_t(kData >> 8), uint8_t(kData >> 16), uint8_t(kData >> 24)};  // mov eax, kData
    B.insert(B.end(), Code.begin(), Code.end());
    B.push_back(0xC3);
    C.Write(At, B.data(), B.size());
    return C.Call(At, {}, kStack + 0x10000, 1000);
  }
};

struct EncodingCase {
  const char* Name;
  Bytes Code;
  const char* Invalid;  // null: valid, runs to the ret
};

const EncodingCase kEncodings[] = {
    {"far call through a register", {0xFF, 0xD8}, "#UD invalid opcode: far CALL or JMP with a register operand"},
    {"far jmp through a register", {0xFF, 0xEF}, "far CALL or JMP with a register operand"},
    {"far jmp through a register, operand-size prefix", {0x66, 0xFF, 0xE8}, "far CALL or JMP"},
    {"lock cmp", {0xF0, 0x38, 0x00}, "#UD invalid opcode: LOCK prefix on an instruction that cannot be locked"},
    {"lock cmps", {0xF0, 0xA7}, "LOCK prefix"},
    {"lock cmp imm32 to memory", {0xF0, 0x81, 0x3D, 0, 0x80, 0x50, 0, 1, 0, 0, 0}, "LOCK prefix"},
    {"lock bt to memory", {0xF0, 0x0F, 0xA3, 0x00}, "LOCK prefix"},
    {"lock bts on a register", {0xF0, 0x0F, 0xAB, 0xC0}, "LOCK prefix"},
    {"lock add to a register", {0xF0, 0x01, 0xC0}, "LOCK prefix"},
    {"segment prefix before lock cmp", {0x2E, 0xF0, 0x39, 0x00}, "LOCK prefix"},
    {"mov dr7, esp", {0x0F, 0x23, 0xFC}, "instruction the emulator cannot run: MOV to DR7"},
    {"mov dr5, eax", {0x0F, 0x23, 0xE8}, "instruction the emulator cannot run: MOV to DR7"},
    {"mov dr0, eax", {0x0F, 0x23, 0xC0}, nullptr},
    {"lock add to memory", {0xF0, 0x01, 0x00}, nullptr},
    {"lock bts imm8 to memory", {0xF0, 0x0F, 0xBA, 0x28, 0x01}, nullptr},
    {"lock cmpxchg to memory", {0xF0, 0x0F, 0xB1, 0x00}, nullptr},
    {"lock inc memory", {0xF0, 0xFF, 0x00}, nullptr},
    {"push/pop", {0x50, 0x58}, nullptr},
};

// The same encodings in long mode, and behind a REX prefix, which comes
// last before the opcode.
const EncodingCase kLongModeEncodings[] = {
    {"far call through a register, REX.W", {0x48, 0xFF, 0xD8}, "#UD invalid opcode: far CALL or JMP with a register operand"},
    {"far jmp through r9", {0x41, 0xFF, 0xE9}, "far CALL or JMP with a register operand"},
    {"lock cmp, REX.W", {0xF0, 0x48, 0x39, 0x00}, "LOCK prefix on an instruction that cannot be locked"},
    {"lock bts on r8", {0xF0, 0x49, 0x0F, 0xAB, 0xC0}, "LOCK prefix"},
    {"mov dr7, rax", {0x0F, 0x23, 0xF8}, "instruction the emulator cannot run: MOV to DR7"},
    {"lock add to memory, REX.W", {0xF0, 0x48, 0x01, 0x00}, nullptr},
    {"call through rax (not far)", {0x48, 0x8D, 0x0D, 0x02, 0, 0, 0, 0xFF, 0xD1, 0x90}, nullptr},
    {"push/pop r12", {0x41, 0x54, 0x41, 0x5C}, nullptr},
};

class CpuAtBothWidths : public testing::TestWithParam<GuestWidth> {};
INSTANTIATE_TEST_SUITE_P(Widths, CpuAtBothWidths, testing::Values(GuestWidth::Ia32, GuestWidth::X64),
                         test::WidthParamName);

TEST_P(CpuAtBothWidths, EncodingsTheLibraryCannotTranslateStopAsUndefinedOpcode) {
  const GuestWidth W = GetParam();
  Machine M(W);
  uint32_t At = kCode;
  std::vector<EncodingCase> Cases(std::begin(kEncodings), std::end(kEncodings));
  if (W == GuestWidth::X64) Cases.insert(Cases.end(), std::begin(kLongModeEncodings), std::end(kLongModeEncodings));
  for (const auto& E : Cases) {
    SCOPED_TRACE(E.Name);
    const char* Why = InvalidEncoding(E.Code.data(), E.Code.size(), W).What;
    EXPECT_EQ(Why == nullptr, E.Invalid == nullptr) << (Why ? Why : "valid");
    const CallOutcome R = M.Run(E.Code, At);
    At += 0x40;
    if (!E.Invalid) {
      EXPECT_TRUE(R.Completed) << R.Fault;
      continue;
    }
    ASSERT_FALSE(R.Completed);
    EXPECT_NE(R.Fault.find(E.Invalid), std::string::npos) << R.Fault;
    EXPECT_NE(R.Fault.find("test_code, image offset " + HexWide(At - 0x40 - kCode + 5, 4)), std::string::npos)
        << R.Fault;
    EXPECT_FALSE(M.C.Broken());
  }
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes B;
  for (const Bytes& P : Parts) B.insert(B.end(), P.begin(), P.end());
  return B;
}

Bytes Rel32(uint32_t From, uint32_t To) {
  const uint32_t D = To - From;
  return {uint8_t(D), uint8_t(D >> 8), uint8_t(D >> 16), uint8_t(D >> 24)};
}

// Code that returns its argument I: from the stack word on IA-32; from RCX,
// RDX, R8, R9, then the slots above the 32-byte shadow area on X64.
Bytes ReturnArgument(GuestWidth W, unsigned I) {
  if (W == GuestWidth::Ia32) return {0x8B, 0x44, 0x24, uint8_t(4 + 4 * I), 0xC3};  // mov eax, [esp+4+4I]
  switch (I) {
    case 0: return {0x48, 0x89, 0xC8, 0xC3};  // mov rax, rcx
    case 1: return {0x48, 0x89, 0xD0, 0xC3};  // mov rax, rdx
    case 2: return {0x4C, 0x89, 0xC0, 0xC3};  // mov rax, r8
    case 3: return {0x4C, 0x89, 0xC8, 0xC3};  // mov rax, r9
    default: return {0x48, 0x8B, 0x44, 0x24, uint8_t(8 + 8 * I), 0xC3};  // mov rax, [rsp+8+8I]
  }
}

TEST_P(CpuAtBothWidths, ArgumentsArriveWhereTheConventionPutsThem) {
  const GuestWidth W = GetParam();
  Machine M(W);
  const uint64_t High = W == GuestWidth::X64 ? 0xA5A5A5A500000000ull : 0;
  std::vector<uint64_t> Args;
  for (uint64_t I = 1; I <= 6; ++I) Args.push_back(High | I * 0x1111);
  for (unsigned I = 0; I < Args.size(); ++I) {
    SCOPED_TRACE(I);
    const Bytes Code = ReturnArgument(W, I);
    M.C.Write(kCode, Code.data(), Code.size());
    const CallOutcome R = M.C.Call(kCode, Args, kStack + 0x10000, 100);
    ASSERT_TRUE(R.Completed) << R.Fault;
    EXPECT_EQ(R.Word, Args[I]);
  }
  // The stack pointer at entry: 16-byte aligned above the return address
  // (the X64 convention's alignment), wherever the top lies.
  for (const uint64_t Top : {kStack + 0x10000ull, kStack + 0xFFF8ull, kStack + 0xFFF4ull}) {
    const Bytes Code = W == GuestWidth::X64 ? Bytes{0x48, 0x89, 0xE0, 0xC3} : Bytes{0x89, 0xE0, 0xC3};  // mov rax/eax, rsp/esp
    M.C.Write(kCode, Code.data(), Code.size());
    const CallOutcome R = M.C.Call(kCode, Args, Top, 100);
    ASSERT_TRUE(R.Completed) << R.Fault;
    EXPECT_EQ((R.Word + WordBytes(W)) % 16, 0u) << HexWide(R.Word);
    EXPECT_LE(R.Word + WordBytes(W) * (W == GuestWidth::X64 ? 1 + 4 + 2 : 1 + 6), Top) << "the arguments lie below the top";
  }
}

// A function that returns without the callee-saved registers it was given,
// or with another stack pointer, ends the call in a fault report naming the
// register; the argument and scratch registers are the callee's to change.
TEST_P(CpuAtBothWidths, CalleeSavedRegistersAndTheStackPointerAreChecked) {
  const GuestWidth W = GetParam();
  const bool X64 = W == GuestWidth::X64;
  const struct {
    const char* Name;
    Bytes Code;        // then ret
    const char* Broken;  // null: the call completes
  } Cases[] = {
      {"the first callee-saved register", X64 ? Bytes{0x48, 0xC7, 0xC3, 1, 0, 0, 0} : Bytes{0xBB, 1, 0, 0, 0},
       X64 ? "RBX 0x5AFE5AFEC0DE0000 at entry, 0x0000000000000001 on return" : "EBX 0xC0DE0000 at entry, 0x00000001 on return"},
      {"the source index", X64 ? Bytes{0x48, 0xC7, 0xC6, 1, 0, 0, 0} : Bytes{0xBE, 1, 0, 0, 0}, X64 ? "RSI " : "ESI "},
      {"the frame pointer", X64 ? Bytes{0x48, 0xFF, 0xC5} : Bytes{0x45}, X64 ? "RBP " : "EBP "},
      {"a register kept only in its low half", X64 ? Bytes{0x89, 0xFF} : Bytes{0x66, 0xBF, 1, 0},
       X64 ? "RDI 0x5AFE5AFEC0DE0002 at entry, 0x00000000C0DE0002 on return" : "EDI 0xC0DE0002 at entry, 0xC0DE0001 on return"},
      {"the last callee-saved register", X64 ? Bytes{0x49, 0xFF, 0xC7} : Bytes{0x43}, X64 ? "R15 " : "EBX "},
      {"the argument and scratch registers",
       X64 ? Bytes{0x48, 0x31, 0xC9, 0x48, 0x31, 0xD2, 0x4D, 0x31, 0xC0, 0x4D, 0x31, 0xC9, 0x4D, 0x31, 0xD2, 0x4D, 0x31, 0xDB}
           : Bytes{0x31, 0xC9, 0x31, 0xD2},
       nullptr},
      {"the caller's arguments popped", {}, X64 ? "RSP " : "ESP "},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    Machine M(W);
    Bytes Code = K.Code;
    if (K.Code.empty())
      Code = {0xC2, uint8_t(WordBytes(W)), 0};  // ret N
    else
      Code.push_back(0xC3);
    M.C.Write(kCode, Code.data(), Code.size());
    const CallOutcome R = M.C.Call(kCode, {1, 2}, kStack + 0x10000, 100);
    if (!K.Broken) {
      EXPECT_TRUE(R.Completed) << R.Fault;
      continue;
    }
    ASSERT_FALSE(R.Completed);
    EXPECT_NE(R.Fault.find("calling convention broken by the function called: "), std::string::npos) << R.Fault;
    EXPECT_NE(R.Fault.find(K.Broken), std::string::npos) << R.Fault;
  }
}

// Calls between guests into watched entry points are checked the same way
// when they return, and their arguments are taken as the width passes them.
TEST_P(CpuAtBothWidths, WatchedCallsAreCheckedWhenTheyReturn) {
  const GuestWidth W = GetParam();
  const bool X64 = W == GuestWidth::X64;
  const uint32_t Callee = kCode + 0x100;
  // The caller passes (0x11, 0x22) and keeps its own RBX/EBX around the call.
  const Bytes Caller =
      X64 ? Concat({{0x53, 0xB9, 0x11, 0, 0, 0, 0xBA, 0x22, 0, 0, 0, 0x48, 0x83, 0xEC, 0x20, 0xE8},
                    Rel32(kCode + 20, Callee), {0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3}})
          : Concat({{0x53, 0x6A, 0x22, 0x6A, 0x11, 0xE8}, Rel32(kCode + 10, Callee), {0x83, 0xC4, 0x08, 0x5B, 0xC3}});
  for (const bool Clobbers : {false, true}) {
    SCOPED_TRACE(Clobbers ? "callee changes RBX/EBX" : "callee keeps it");
    Machine M(W);
    const Bytes Body = Clobbers ? (X64 ? Bytes{0x48, 0x31, 0xDB, 0xC3} : Bytes{0x31, 0xDB, 0xC3})
                                : (X64 ? Bytes{0x48, 0x31, 0xC0, 0xC3} : Bytes{0x31, 0xC0, 0xC3});
    M.C.Write(kCode, Caller.data(), Caller.size());
    M.C.Write(Callee, Body.data(), Body.size());
    M.C.SetWatchPoints({{Callee, WatchPoint{"TEST.Callee", 2, false}}});
    std::vector<ObservedCall> Seen;
    M.C.OnCall = [&Seen](const ObservedCall& C) { Seen.push_back(C); };
    const CallOutcome R = M.C.Call(kCode, {}, kStack + 0x10000, 100);
    if (!Clobbers) {
      ASSERT_TRUE(R.Completed) << R.Fault;
      ASSERT_EQ(Seen.size(), 1u);
      ASSERT_EQ(Seen[0].Args.size(), 2u);
      EXPECT_EQ(uint32_t(Seen[0].Args[0]), 0x11u);
      EXPECT_EQ(uint32_t(Seen[0].Args[1]), 0x22u);
      EXPECT_EQ(Seen[0].Caller, "test_code +" + HexWide(X64 ? 20 : 10, 4));
      continue;
    }
    ASSERT_FALSE(R.Completed);
    EXPECT_TRUE(Seen.empty());
    EXPECT_NE(R.Fault.find(std::string("calling convention broken by TEST.Callee: ") + (X64 ? "RBX" : "EBX")),
              std::string::npos) << R.Fault;
    EXPECT_NE(R.Fault.find("inside TEST.Callee, called from test_code"), std::string::npos) << R.Fault;
  }
}

TEST(Cpu, CodeWrittenBetweenCallsIsCheckedAgain) {
  Machine M;
  ASSERT_TRUE(M.Run({0x90, 0x90}).Completed);
  const CallOutcome R = M.Run({0xFF, 0xDF});  // the same address, new bytes
  ASSERT_FALSE(R.Completed);
  EXPECT_NE(R.Fault.find("#UD invalid opcode"), std::string::npos) << R.Fault;
  EXPECT_TRUE(M.Run({0x90, 0x90}).Completed);  // and valid again once rewritten
}

TEST(Cpu, FatalSignalInsideTheLibraryBecomesAFaultReport) {
  for (const int Signal : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(Signal);
    Machine M;
    const uint32_t Crash = M.C.AddService("Crash", [Signal](Cpu&) { std::raise(Signal); });
    // call Crash
    const int32_t Rel = int32_t(Crash - (kCode + 5 + 5));
    const CallOutcome R = M.Run({0xE8, uint8_t(Rel), uint8_t(Rel >> 8), uint8_t(Rel >> 16), uint8_t(Rel >> 24)});
    ASSERT_FALSE(R.Completed);
    EXPECT_NE(R.Fault.find("the CPU library failed with " + std::string(Signal == SIGABRT ? "SIGABRT" : "SIGSEGV")),
              std::string::npos) << R.Fault;
    EXPECT_TRUE(M.C.Broken());
    // The instance is not used again: the next call ends at once with the report.
    const CallOutcome Again = M.C.Call(kCode, {}, kStack + 0x10000, 1000);
    EXPECT_FALSE(Again.Completed);
    EXPECT_EQ(Again.Fault, R.Fault);
  }
}

TEST(Cpu, SignalsOutsideACallKeepTheirHandlers) {
  Machine M;
  ASSERT_TRUE(M.Run({0x90}).Completed);
  struct sigaction Now {};
  sigaction(SIGSEGV, nullptr, &Now);
  EXPECT_EQ(Now.sa_handler, SIG_DFL);
}

// Every opcode of the one- and two-byte maps with every ModRM byte, alone
// and behind each prefix (in long mode also behind REX.W): each must run,
// fault or stop as #UD, never fail inside the CPU library (about 20 s a
// width). Any new family of encodings the library mishandles shows here
// first.
TEST_P(CpuAtBothWidths, EveryOpcodeAndModRmRunsOrFaultsCleanly) {
  constexpr uint32_t kSlot = 64, kSlots = 0x10000 / kSlot;
  std::vector<int> Prefixes = {-1, 0xF0, 0x66, 0xF2, 0xF3, 0x2E};
  if (GetParam() == GuestWidth::X64) Prefixes.push_back(0x48);
  std::vector<Bytes> Cases;
  for (const int Prefix : Prefixes)
    for (const bool TwoByte : {false, true})
      for (int Op = 0; Op < 256; ++Op)
        for (int ModRm = 0; ModRm < 256; ++ModRm) {
          Bytes B;
          if (Prefix >= 0) B.push_back(uint8_t(Prefix));
          if (TwoByte) B.push_back(0x0F);
          B.push_back(uint8_t(Op));
          B.push_back(uint8_t(ModRm));
          B.resize(B.size() + 8, 0);  // displacement and immediate bytes
          Cases.push_back(std::move(B));
        }
  auto M = std::make_unique<Machine>(GetParam());
  std::vector<std::string> Failed;
  for (size_t First = 0; First < Cases.size(); First += kSlots) {
    // A page of cases at a time, so that each page is scanned once.
    Bytes Page(0x10000, 0xCC);
    const size_t Count = std::min<size_t>(kSlots, Cases.size() - First);
    for (size_t K = 0; K < Count; ++K) {
      uint8_t* S = &Page[K * kSlot];
      for (uint8_t R = 0; R < 8; ++R) {  // every register but ESP = kData
        if (R == 4) continue;
        *S++ = uint8_t(0xB8 + R);
        for (int I = 0; I < 4; ++I) *S++ = uint8_t(kData >> (8 * I));
      }
      std::copy(Cases[First + K].begin(), Cases[First + K].end(), S);
    }
    M->C.Write(kCode, Page.data(), Page.size());
    for (size_t K = 0; K < Count; ++K) {
      const CallOutcome R = M->C.Call(kCode + uint32_t(K * kSlot), {}, kStack + 0x10000, 200);
      if (!M->C.Broken()) continue;
      std::string Hex;
      for (uint8_t Byte : Cases[First + K]) Hex += HexWide(Byte, 2).substr(2) + " ";
      Failed.push_back(Hex + "-> " + R.Fault.substr(0, R.Fault.find('\n')));
      // A broken library instance is never closed (it could crash again):
      // stop before their memory adds up.
      ASSERT_LT(Failed.size(), 16u) << "the first: " << Failed.front();
      M = std::make_unique<Machine>(GetParam());
      M->C.Write(kCode, Page.data(), Page.size());
    }
  }
  EXPECT_TRUE(Failed.empty()) << Failed.size() << " encodings failed inside the CPU library, the first: "
                              << (Failed.empty() ? "" : Failed.front());
}

}  // namespace
}  // namespace emu
