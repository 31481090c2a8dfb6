// The CPU under code that the CPU library mishandles: encodings it cannot
// translate stop as the #UD the processor raises, a fatal signal inside the
// library becomes a fault report, and free memory does not execute.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "emulator/cpu.h"
#include "emulator/guest_layout.h"
#include "host_pi/hex_text.h"
#include "emulator/invalid_encoding.h"
#include "host_pi/le_bytes.h"

namespace emu {
namespace {

constexpr uint32_t kCode = 0x00400000, kStack = 0x00500000, kData = 0x00508000;

struct Machine {
  Cpu C;
  Machine() {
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

TEST(Cpu, EncodingsTheLibraryCannotTranslateStopAsUndefinedOpcode) {
  Machine M;
  uint32_t At = kCode;
  for (const auto& E : kEncodings) {
    SCOPED_TRACE(E.Name);
    const char* Why = InvalidEncoding(E.Code.data(), E.Code.size()).What;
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
// and behind each prefix: each must run, fault or stop as #UD, never fail
// inside the CPU library (about 20 s). Any new family of encodings the
// library mishandles shows here first.
TEST(Cpu, EveryOpcodeAndModRmRunsOrFaultsCleanly) {
  constexpr uint32_t kSlot = 64, kSlots = 0x10000 / kSlot;
  std::vector<Bytes> Cases;
  for (const int Prefix : {-1, 0xF0, 0x66, 0xF2, 0xF3, 0x2E})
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
  auto M = std::make_unique<Machine>();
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
      M = std::make_unique<Machine>();
      M->C.Write(kCode, Page.data(), Page.size());
    }
  }
  EXPECT_TRUE(Failed.empty()) << Failed.size() << " encodings failed inside the CPU library, the first: "
                              << (Failed.empty() ? "" : Failed.front());
}

}  // namespace
}  // namespace emu
