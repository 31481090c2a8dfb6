#include "status_code_dispatch_pei/debug_record.h"

#include "pei_support/ascii.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "pei_support/freestanding_guard.h"

namespace {

// The copied text starts where the argument area ends.
static_assert(offsetof(DEBUG_INLINE_RECORD, FormatText) ==
              offsetof(DEBUG_INLINE_RECORD, ArgumentArea) + DEBUG_ARGUMENT_AREA_SIZE);

// Flags, width and precision characters, passed over inside a directive:
// '.', '-', '+', ' ' and the digits, as bits of the character less ' '.
constexpr UINT32 kFlagBits = 1u << ('.' - ' ') | 1u << ('-' - ' ') | 1u << ('+' - ' ') | 1u << 0 | 0x3FFu << ('0' - ' ');
// Conversion letters that take an argument, as bits of the letter in lower
// case less 'a': the lower-case letters a c d g p r s t u x, and of the
// capitals S and X. Of those, d p u x (and X) take 8 bytes after a long flag.
constexpr UINT32 LetterBit(CHAR8 C) { return 1u << (C - 'a'); }
constexpr UINT32 kLowerTaking = LetterBit('a') | LetterBit('c') | LetterBit('d') | LetterBit('g') | LetterBit('p') |
                                LetterBit('r') | LetterBit('s') | LetterBit('t') | LetterBit('u') | LetterBit('x');
constexpr UINT32 kCapitalTaking = LetterBit('s') | LetterBit('x');
constexpr UINT32 kLongWidth = LetterBit('d') | LetterBit('p') | LetterBit('u') | LetterBit('x');

// Walks the text copied into the buffer (Text, right behind the argument
// area) and moves the arguments it consumes from Source into the area; false
// when they do not fit. A directive cut short by the end of the text takes
// nothing for its conversion. Out of line, as WriteRecordHead is: each half
// of the conversion runs in a frame no deeper than a handler's call below
// the debug report's buffer (the debug report's stack).
[[gnu::noinline]] bool MoveArguments(CHAR8* Text, const UINT8* Source) {
  UINT8* const End = BytesAt(Text);
  UINT8* Next = End - DEBUG_ARGUMENT_AREA_SIZE;
  for (;;) {
    CHAR8 Ch = *Text++;
    if (Ch == 0) return true;
    if (Ch != '%') continue;
    // What a d, u, x, X or p takes: one argument slot, 8 bytes after 'l' or 'L'.
    UINT32 Width = DEBUG_ARGUMENT_SLOT;
    for (;;) {
      Ch = *Text++;
      if (Ch == 0) return true;
      const UINT32 Flag = UINT8(Ch) - UINT32(' ');
      if (Flag < 32 && (kFlagBits >> Flag & 1) != 0) continue;
      const UINT32 Letter = UINT8(Ch | 0x20) - UINT32('a');
      if (Letter == UINT32('l' - 'a')) {
        Width = 8;
        continue;
      }
      UINT32 Take = 0;
      if (Ch == '*') {
        Take = DEBUG_ARGUMENT_SLOT;
      } else if (Letter < 26 && (((Ch & 0x20) != 0 ? kLowerTaking : kCapitalTaking) >> Letter & 1) != 0) {
        Take = (kLongWidth >> Letter & 1) != 0 ? Width : DEBUG_ARGUMENT_SLOT;
      }
      if (Take != 0) {
        if (UINT32(End - Next) < Take) return false;
        for (UINT32 I = 0; I < Take; I += 4) WriteLe32(Next + I, ReadLe32(Source + I));
        Next += Take;
        Source += Take;
      }
      // '*' is passed over; any other character ends the directive.
      if (Ch != '*') break;
    }
  }
}

const VOID* AddressAt(const UINT8* Field) { return reinterpret_cast<const VOID*>(ReadLeUintn(Field)); }

// Writes in B everything of the inline record for R but its arguments: the
// header, ErrorLevel, the kept text and Size. Returns the argument list the
// record names. Every incoming field is read before the buffer is written.
[[gnu::noinline]] const UINT8* WriteRecordHead(const UINT8* R, UINT8* B) {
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

// Its two halves run out of line below the buffer's frame.
EFI_STATUS InlineDebugArgs(const VOID* Record, VOID* Buffer, const EFI_STATUS_CODE_DATA** Converted) {
  UINT8* B = BytesAt(Buffer);
  const UINT8* Source = WriteRecordHead(BytesAt(Record), B);
  if (!MoveArguments(reinterpret_cast<CHAR8*>(B + offsetof(DEBUG_INLINE_RECORD, FormatText)), Source)) {
    return EFI_INVALID_PARAMETER;
  }
  *Converted = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(B);
  return EFI_SUCCESS;
}
