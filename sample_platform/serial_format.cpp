#include "sample_platform/serial_format.h"

#include "pi/log_names.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {

// What an argument takes in the area at least: the slot of the width the
// console is built for (4 bytes on IA-32; 8 on X64, where every argument has
// an 8-byte slot, a 32-bit one in its low half).
constexpr UINT32 kSlot = sizeof(UINTN);

struct Cursor {
  const UINT8* At;
  const UINT8* End;
  bool Ok;
};

// The next argument: a value of Width bytes (4 or 8) in a slot of at least
// kSlot bytes.
UINT64 Take(Cursor& C, UINT32 Width) {
  const UINT32 Size = Width < kSlot ? kSlot : Width;
  if (C.At > C.End || UINT32(C.End - C.At) < Size) {
    C.Ok = false;
    return 0;
  }
  const UINT64 V = Width == 8 ? ReadLe64(C.At) : ReadLe32(C.At);
  C.At += Size;
  return V;
}

struct Out {
  SERIAL_PUT Put;
  char Last;
  void operator()(char Ch) {
    Put(Ch);
    Last = Ch;
  }
};

// Emits Text (Length characters) in a field of Width, left or right aligned.
void Field(Out& O, const char* Text, UINT32 Length, UINT32 Width, bool Left, char Pad) {
  // Counted before the sign is split off, so the sign is part of the width: "-5" in a zero-padded
  // field of 4 has Fill 2 and prints "-005".
  UINT32 Fill = Width > Length ? Width - Length : 0;
  // Zero padding goes between the sign and the digits.
  if (!Left && Pad == '0' && Length && Text[0] == '-') {
    O('-');
    ++Text;
    --Length;
  }
  if (!Left)
    for (; Fill; --Fill) O(Pad);
  for (UINT32 I = 0; I < Length; ++I) O(Text[I]);
  // After right alignment Fill is already 0, so trailing blanks appear only when Left is set.
  for (; Fill; --Fill) O(' ');
}

// V / 10 and V % 10 in 32-bit steps: the target has no 64-bit divide helper.
UINT32 DivMod10(UINT64& V) {
  // Long division over pieces of 32, 16 and 16 bits. Each remainder is at most 9, so Mid and Low
  // stay below 655360 and their quotients fit 16 bits without overlapping. For 65546, Mid is 1 and
  // Low 65546, giving 6554 and the digit 6.
  const UINT32 Hi = UINT32(V >> 32), Lo = UINT32(V);
  const UINT32 QHi = Hi / 10;
  UINT32 R = Hi % 10;
  const UINT32 Mid = R << 16 | Lo >> 16;
  const UINT32 QMid = Mid / 10;
  R = Mid % 10;
  const UINT32 Low = R << 16 | (Lo & 0xFFFF);
  V = UINT64(QHi) << 32 | UINT64(QMid) << 16 | (Low / 10);
  return Low % 10;
}

// Digits come out lowest first and are reversed into Buf. The loop runs at least once, so 0 gives
// "0". No terminator is written; the caller needs the returned count.
UINT32 Digits(char* Buf, UINT64 V, UINT32 Base, bool Upper) {
  char Tmp[24];
  UINT32 N = 0;
  do {
    UINT32 D;
    if (Base == 16) {
      D = UINT32(V & 0xF);
      V >>= 4;
    } else {
      D = DivMod10(V);
    }
    Tmp[N++] = char(D < 10 ? '0' + D : (Upper ? 'A' : 'a') + D - 10);
  } while (V);
  for (UINT32 I = 0; I < N; ++I) Buf[I] = Tmp[N - 1 - I];
  return N;
}

void Hex(Out& O, UINT32 V, UINT32 Width) {
  char B[12];
  UINT32 N = Digits(B, V, 16, true);
  Field(O, B, N, Width, false, '0');
}

}  // namespace

char SerialFormat(SERIAL_PUT Put, const CHAR8* F, const UINT8* Args, const UINT8* ArgsEnd) {
  Out O{Put, 0};
  Cursor C{Args, ArgsEnd, true};
  for (; *F; ++F) {
    if (*F != '%') {
      O(*F);
      continue;
    }
    bool Left = false, Long = false, HavePrecision = false;
    char Pad = ' ';
    UINT32 Width = 0, Precision = 0;
    ++F;
    for (;; ++F) {
      const char Ch = *F;
      if (Ch == '-') Left = true;
      else if (Ch == '0' && !Width && !HavePrecision) Pad = '0';
      else if (Ch == '+' || Ch == ' ') {
      } else if (Ch >= '0' && Ch <= '9') {
        UINT32& Target = HavePrecision ? Precision : Width;
        Target = Target * 10 + UINT32(Ch - '0');
      } else if (Ch == '.') HavePrecision = true;
      else if (Ch == '*') {
        const UINT32 V = UINT32(Take(C, 4));
        (HavePrecision ? Precision : Width) = V;
      } else if (Ch == 'l' || Ch == 'L') Long = true;
      else break;
    }
    if (!*F) break;  // a conversion cut off by the end of the text prints nothing
    char B[32];
    UINT32 N = 0;
    switch (const char Conv = *F) {
      case 'd': {
        const UINT64 Raw = Take(C, Long ? 8 : 4);
        INT64 V = Long ? INT64(Raw) : INT64(INT32(UINT32(Raw)));
        if (V < 0) {
          B[N++] = '-';
          N += Digits(B + N, UINT64(-(V + 1)) + 1, 10, false);
        } else {
          N = Digits(B, UINT64(V), 10, false);
        }
        break;
      }
      case 'u': N = Digits(B, Take(C, Long ? 8 : 4), 10, false); break;
      case 'x':
      case 'X': N = Digits(B, Take(C, Long ? 8 : 4), 16, Conv == 'X'); break;
      case 'p': {
        const UINT32 Bytes = Long ? 8 : kSlot;
        const UINT64 V = Take(C, Bytes);
        B[N++] = '0';
        B[N++] = 'x';
        const UINT32 D = Digits(B + N, V, 16, true);
        // Pointers print with all their digits.
        const UINT32 Want = 2 * Bytes;
        for (UINT32 I = 0; I < D; ++I) B[N + Want - 1 - I] = B[N + D - 1 - I];
        for (UINT32 I = 0; I < Want - D; ++I) B[N + I] = '0';
        N += Want;
        break;
      }
      case 'c': B[N++] = char(Take(C, 4)); break;
      case 'a':
      case 's':
      case 'S': {
        const UINTN Address = UINTN(Take(C, kSlot));
        if (!C.Ok) break;
        const bool Wide = Conv != 'a';
        const UINT8* S = reinterpret_cast<const UINT8*>(UINTN(Address));
        if (!S) {
          Field(O, "(null)", 6, Width, Left, ' ');
          continue;
        }
        UINT32 Length = 0;
        const UINT32 Step = Wide ? 2 : 1;
        while ((!HavePrecision || Length < Precision) && (S[Length * Step] || (Wide && S[Length * Step + 1]))) ++Length;
        UINT32 Fill = Width > Length ? Width - Length : 0;
        if (!Left)
          for (; Fill; --Fill) O(' ');
        for (UINT32 I = 0; I < Length; ++I) {
          const UINT32 Ch = Wide ? ReadLe16(S + I * 2) : S[I];
          O(Ch < 0x80 ? char(Ch) : '?');
        }
        for (; Fill; --Fill) O(' ');
        continue;
      }
      case 'g': {
        const UINT8* G = reinterpret_cast<const UINT8*>(UINTN(Take(C, kSlot)));
        if (!C.Ok) break;
        if (!G) {
          Field(O, "(null)", 6, Width, Left, ' ');
          continue;
        }
        Hex(O, ReadLe32(G), 8);
        O('-');
        Hex(O, ReadLe16(G + 4), 4);
        O('-');
        Hex(O, ReadLe16(G + 6), 4);
        O('-');
        for (UINT32 I = 8; I < 16; ++I) {
          if (I == 10) O('-');
          Hex(O, G[I], 2);
        }
        continue;
      }
      case 'r': {
        // A status by its name, so that it reads the same at both widths;
        // one without a name in hexadecimal.
        const EFI_STATUS V = EFI_STATUS(Take(C, kSlot));
        if (!C.Ok) break;
        if (const char* Name = EfiStatusName(V)) {
          UINT32 Length = 0;
          while (Name[Length]) ++Length;
          Field(O, Name, Length, Width, Left, ' ');
          continue;
        }
        B[N++] = '0';
        B[N++] = 'x';
        N += Digits(B + N, V, 16, true);
        break;
      }
      case 't': {
        const UINT64 V = Take(C, kSlot);
        B[N++] = '0';
        B[N++] = 'x';
        N += Digits(B + N, V, 16, true);
        break;
      }
      case '%': B[N++] = '%'; break;
      default: B[N++] = Conv; break;  // unknown conversions print as themselves
    }
    if (!C.Ok) {
      O('?');
      C.Ok = true;
      continue;
    }
    if (HavePrecision && (*F == 'd' || *F == 'u' || *F == 'x' || *F == 'X')) {
      // Precision: at least that many digits.
      const bool Neg = N && B[0] == '-';
      const UINT32 Have = N - (Neg ? 1 : 0);
      if (Precision > Have && Precision < sizeof B - 1) {
        const UINT32 Add = Precision - Have;
        for (UINT32 I = N; I-- > (Neg ? 1u : 0u);) B[I + Add] = B[I];
        for (UINT32 I = 0; I < Add; ++I) B[(Neg ? 1 : 0) + I] = '0';
        N += Add;
      }
      Pad = ' ';
    }
    Field(O, B, N, Width, Left, Left ? ' ' : Pad);
  }
  return O.Last;
}
