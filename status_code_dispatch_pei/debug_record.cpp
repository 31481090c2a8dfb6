#include "status_code_dispatch_pei/debug_record.h"

#include "pei_support/ascii.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {

// Bytes a character of a directive takes from the argument list: '*'
// takes its width or precision, a conversion character its value.
UINT32 ArgumentWidth(CHAR8 Conversion, bool Long) {
  switch (Conversion) {
    case 'd': case 'u': case 'x': case 'X': case 'p':
      return Long ? 8 : 4;
    case '*':
    case 'a': case 'c': case 'g': case 'r': case 's': case 'S': case 't':
      return 4;
    default:
      return 0;
  }
}

// Flags, width and precision characters: passed over inside a directive.
bool IsFlag(CHAR8 C) { return C == '.' || C == '-' || C == '+' || C == ' ' || (C >= '0' && C <= '9'); }

struct ARG_CURSOR {
  UINT8* Next;          // where the next argument goes in the area
  UINT8* End;           // end of the argument area
  const UINT8* Source;  // next argument of the chosen list
};

// Moves one argument of Width bytes (4 or 8) into the area; false when it would
// not fit. Filling the area exactly is allowed.
bool TakeArgument(ARG_CURSOR& C, UINT32 Width) {
  if (UINT32(C.End - C.Next) < Width) return false;
  for (UINT32 I = 0; I < Width; I += 4) WriteLe32(C.Next + I, ReadLe32(C.Source + I));
  C.Next += Width;
  C.Source += Width;
  return true;
}

// The copied text starts where the argument area ends.
static_assert(offsetof(DEBUG_INLINE_RECORD, FormatText) ==
              offsetof(DEBUG_INLINE_RECORD, ArgumentArea) + DEBUG_ARGUMENT_AREA_SIZE);

// Walks the text copied into the buffer (Text, right behind the argument
// area) and moves the arguments it consumes from Source into the area; false
// when they do not fit. A directive cut short by the end of the text takes
// nothing for its conversion. Out of line and built for size, as
// WriteRecordHead is: each half of the conversion runs in a frame no deeper
// than a handler's call below the debug report's buffer.
[[gnu::noinline, clang::minsize]] bool MoveArguments(CHAR8* Text, const UINT8* Source) {
  ARG_CURSOR C = {BytesAt(Text) - DEBUG_ARGUMENT_AREA_SIZE, BytesAt(Text), Source};
  while (*Text != 0) {
    if (*Text++ != '%') continue;
    bool Long = false;
    for (;;) {
      const CHAR8 Ch = *Text;
      if (Ch == 0) return true;
      ++Text;
      if (IsFlag(Ch)) continue;
      if (Ch == 'l' || Ch == 'L') {
        Long = true;
        continue;
      }
      const UINT32 Width = ArgumentWidth(Ch, Long);
      if (Width != 0 && !TakeArgument(C, Width)) return false;
      // '*' is passed over; any other character ends the directive.
      if (Ch != '*') break;
    }
  }
  return true;
}

const VOID* AddressAt(const UINT8* Field) { return reinterpret_cast<const VOID*>(UINTN(ReadLe32(Field))); }

// Writes in B everything of the inline record for R but its arguments: the
// header, ErrorLevel, the kept text and Size. Returns the argument list the
// record names. Every incoming field is read before the buffer is written.
[[gnu::noinline, clang::minsize]] const UINT8* WriteRecordHead(const UINT8* R, UINT8* B) {
  const UINT32 ErrorLevel = ReadLe32(R + offsetof(DEBUG_POINTER_RECORD, ErrorLevel));
  const CHAR8* Format = static_cast<const CHAR8*>(AddressAt(R + offsetof(DEBUG_POINTER_RECORD, Format)));
  const VOID* Args = AddressAt(R + offsetof(DEBUG_POINTER_RECORD, VaArgs));
  if (ReadLe16(R + offsetof(EFI_STATUS_CODE_DATA, Size)) >= DEBUG_POINTER_BASE_ARGS_SIZE) {
    const VOID* BaseArgs = AddressAt(R + offsetof(DEBUG_POINTER_RECORD, BaseArgs));
    if (BaseArgs != nullptr) Args = BaseArgs;
  }

  // A text that lies anywhere in the buffer is taken as empty, as is a null
  // address: copying such a text would read bytes this call is overwriting.
  // Deciding before anything is written keeps the bytes behind the
  // terminator untouched in every case.
  UINT32 Length = AsciiLengthBounded(Format, DEBUG_TEXT_MAX);
  if (RangesOverlap(B, DEBUG_RECORD_BUFFER_SIZE, Format, Length + 1)) Length = 0;

  WriteLe32(B + offsetof(DEBUG_INLINE_RECORD, ErrorLevel), ErrorLevel);
  WriteLe16(B + offsetof(EFI_STATUS_CODE_DATA, HeaderSize), sizeof(EFI_STATUS_CODE_DATA));
  GuidCopy(B + offsetof(EFI_STATUS_CODE_DATA, Type), &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID);

  // The scan only ever sees this terminated copy. Length is already bounded
  // by DEBUG_TEXT_MAX and the text known to lie outside the buffer, which is
  // all AsciiCopyBounded would check again: the bytes measured are copied as
  // they are.
  CHAR8* Text = reinterpret_cast<CHAR8*>(B + offsetof(DEBUG_INLINE_RECORD, FormatText));
  for (UINT32 I = 0; I < Length; ++I) Text[I] = Format[I];
  Text[Length] = 0;
  WriteLe16(B + offsetof(EFI_STATUS_CODE_DATA, Size), UINT16(DEBUG_INLINE_FIXED_SIZE + Length));
  return BytesAt(Args);
}

}  // namespace

// Expanded into the report's debug path (link-time optimisation reaches across
// files); its two halves run out of line below the buffer's frame.
[[gnu::always_inline]] EFI_STATUS InlineDebugArgs(const VOID* Record, VOID* Buffer,
                                                  const EFI_STATUS_CODE_DATA** Converted) {
  UINT8* B = BytesAt(Buffer);
  const UINT8* Source = WriteRecordHead(BytesAt(Record), B);
  if (!MoveArguments(reinterpret_cast<CHAR8*>(B + offsetof(DEBUG_INLINE_RECORD, FormatText)), Source)) {
    return EFI_INVALID_PARAMETER;
  }
  *Converted = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(B);
  return EFI_SUCCESS;
}
