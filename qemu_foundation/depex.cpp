// Dependency expressions: the postfix byte program of a PEI_DEPEX section,
// with the opcodes the emulator's foundation supports (PUSH, AND, OR, NOT,
// TRUE, FALSE, END; BEFORE and AFTER are refused). Bounded by the section's
// size and by a fixed evaluation stack.
#include "qemu_foundation/foundation.h"

#include "pei_support/memory.h"

#include "pei_support/freestanding_guard.h"

namespace {

enum : UINT8 { kBefore, kAfter, kPush, kAnd, kOr, kNot, kTrue, kFalse, kEnd };
constexpr UINT32 kStackDepth = 32;
constexpr UINT32 kGuidSize = 16;

}  // namespace

DEPEX_RESULT EvaluateDepex(FOUNDATION* F, const UINT8* P, UINT32 Size, UINT32* BadOffset) {
  BOOLEAN Stack[kStackDepth];
  UINT32 Depth = 0;
  for (UINT32 At = 0; At < Size; ++At) {
    *BadOffset = At;
    switch (P[At]) {
      case kPush:
        if (Size - At - 1 < kGuidSize || Depth == kStackDepth) return DEPEX_MALFORMED;
        Stack[Depth++] = PpiInstalled(F, reinterpret_cast<const EFI_GUID*>(P + At + 1));
        At += kGuidSize;
        break;
      case kAnd:
      case kOr:
        if (Depth < 2) return DEPEX_MALFORMED;
        --Depth;
        Stack[Depth - 1] = P[At] == kAnd ? (Stack[Depth - 1] && Stack[Depth]) : (Stack[Depth - 1] || Stack[Depth]);
        break;
      case kNot:
        if (Depth < 1) return DEPEX_MALFORMED;
        Stack[Depth - 1] = !Stack[Depth - 1];
        break;
      case kTrue:
      case kFalse:
        if (Depth == kStackDepth) return DEPEX_MALFORMED;
        Stack[Depth++] = P[At] == kTrue;
        break;
      case kEnd:
        if (Depth != 1) return DEPEX_MALFORMED;
        return Stack[0] ? DEPEX_SATISFIED : DEPEX_NOT_SATISFIED;
      default:  // BEFORE, AFTER and unknown opcodes
        return DEPEX_MALFORMED;
    }
  }
  *BadOffset = Size;
  return DEPEX_MALFORMED;  // no END
}

void LogDepex(const UINT8* P, UINT32 Size) {
  static constexpr const CHAR8* kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END"};
  for (UINT32 At = 0; At < Size; ++At) {
    const UINT8 Op = P[At];
    LogPart(At ? " %s" : "%s", Op > kEnd ? "?" : kNames[Op]);
    if (Op > kEnd) return;
    if ((Op == kPush || Op == kBefore || Op == kAfter) && Size - At - 1 >= kGuidSize) {
      EFI_GUID G;
      CopyBytes(&G, P + At + 1, sizeof G);
      if (const CHAR8* Name = PpiName(&G)) LogPart(" %s", Name);
      else LogPart(" %g", &G);
      At += kGuidSize;
    }
  }
}
