// Handler tables: the data of GUID-extension HOBs named
// RSC_HANDLER_TABLE_HOB_GUID, each with room for HANDLERS_PER_TABLE handler
// addresses. They are the module's only run-time state; every operation finds
// them again by walking the HOB list from its start, in list order.
#pragma once

#include "pi/hob.h"
#include "pi/ppi/status_code.h"
#include "pei_support/gateway.h"
#include "pei_support/hob.h"
#include "pei_support/unaligned.h"
#include "status_code_dispatch_pei/handler_table_format.h"


// A slot holds a handler's address: 4 bytes on IA-32, where the slots follow
// EntryCount; 8 bytes on X64, where they start at the next multiple of 8,
// behind 4 bytes of padding.
struct RSC_HANDLER_TABLE {
  // Slots in use or cleared; also the next append position. Never decreases.
  UINT32 EntryCount;
  // Handler addresses; 0 marks a cleared slot. Slots at or above EntryCount
  // carry no meaning and are never read.
  EFI_PEI_RSC_HANDLER_CALLBACK Handlers[HANDLERS_PER_TABLE];
};

// The whole HOB: header and name, then the table.
constexpr UINT32 RSC_HANDLER_TABLE_HOB_LENGTH = sizeof(EFI_HOB_GUID_TYPE) + sizeof(RSC_HANDLER_TABLE);

static_assert(offsetof(RSC_HANDLER_TABLE, EntryCount) == 0);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == RSC_HANDLER_TABLE_ENTRY_COUNT_OFFSET);
static_assert(sizeof(EFI_HOB_GUID_TYPE) + offsetof(RSC_HANDLER_TABLE, Handlers) == RscHandlerSlotsOffset(sizeof(UINTN)));
static_assert(RSC_HANDLER_TABLE_HOB_LENGTH == RscHandlerTableHobLength(sizeof(UINTN)));
#if PI_IA32_LAYOUT
static_assert(offsetof(RSC_HANDLER_TABLE, Handlers) == 4 && sizeof(RSC_HANDLER_TABLE) == 260);
static_assert(RSC_HANDLER_TABLE_HOB_LENGTH == 284);
#else
static_assert(offsetof(RSC_HANDLER_TABLE, Handlers) == 8 && sizeof(RSC_HANDLER_TABLE) == 520);
static_assert(RSC_HANDLER_TABLE_HOB_LENGTH == 544);
#endif

// Creates a new table HOB and returns its table (HOB start + 24), or null
// when the foundation cannot create the HOB. The table is empty: EntryCount
// 0, the slots cleared.
RSC_HANDLER_TABLE* AddHandlerTable();

// First handler-table HOB at or after Hob (its start), or null at the end of
// the list or for a null Hob: the GUID-HOB search of pei_support for this
// name, passing over any GUID-extension HOB too short to hold a table.
// Every walk of the tables goes through it (the target's report runs its own
// copy of the same search, in dispatch_report_ia32.S).
constexpr GUID_WORDS RSC_HANDLER_TABLE_HOB_WORDS = WordsOf(RSC_HANDLER_TABLE_HOB_GUID);
static_assert(RSC_HANDLER_TABLE_HOB_WORDS.W[0] == RSC_HANDLER_TABLE_NAME_WORD0 &&
              RSC_HANDLER_TABLE_HOB_WORDS.W[1] == RSC_HANDLER_TABLE_NAME_WORD1 &&
              RSC_HANDLER_TABLE_HOB_WORDS.W[2] == RSC_HANDLER_TABLE_NAME_WORD2 &&
              RSC_HANDLER_TABLE_HOB_WORDS.W[3] == RSC_HANDLER_TABLE_NAME_WORD3);
inline VOID* HandlerTableAt(const VOID* Hob) {
  return FindGuidHob<RSC_HANDLER_TABLE_HOB_WORDS, RSC_HANDLER_TABLE_HOB_LENGTH>(Hob);
}

VOID* NextHandlerTable(const VOID* Hob);

// The walk over all tables: the first from the start of the HOB list, then
// the one after each HOB, positioned by that HOB's current HobLength.
// HobListStart is GetHobList as a C function, for the registry, the debug
// path and the hand-scheduled report.
extern "C" VOID* HobListStart();
inline VOID* FirstHandlerTable() { return NextHandlerTable(HobListStart()); }
inline VOID* HandlerTableAfter(const VOID* Hob) {
  return NextHandlerTable(static_cast<const UINT8*>(Hob) + HobLengthOf(Hob));
}

inline RSC_HANDLER_TABLE* TableOfHob(VOID* Hob) {
  return reinterpret_cast<RSC_HANDLER_TABLE*>(static_cast<UINT8*>(Hob) + sizeof(EFI_HOB_GUID_TYPE));
}

// A table need not be aligned: a HOB of a length that is no multiple of 4
// (or 8) in front of it moves it. Its fields are read and written through
// unaligned.h (one move each), never through the struct.
inline UINT32 EntryCountOf(const RSC_HANDLER_TABLE* Table) { return ReadLe32(BytesAt(Table)); }
inline void SetEntryCount(RSC_HANDLER_TABLE* Table, UINT32 Count) { WriteLe32(BytesAt(Table), Count); }
inline UINT8* SlotAt(RSC_HANDLER_TABLE* Table, UINT32 I) {
  return BytesAt(Table) + offsetof(RSC_HANDLER_TABLE, Handlers) + sizeof(UINTN) * I;
}
inline const UINT8* SlotAt(const RSC_HANDLER_TABLE* Table, UINT32 I) {
  return BytesAt(Table) + offsetof(RSC_HANDLER_TABLE, Handlers) + sizeof(UINTN) * I;
}
inline EFI_PEI_RSC_HANDLER_CALLBACK HandlerAt(const RSC_HANDLER_TABLE* Table, UINT32 I) {
  return reinterpret_cast<EFI_PEI_RSC_HANDLER_CALLBACK>(ReadLeUintn(SlotAt(Table, I)));
}
inline void SetHandler(RSC_HANDLER_TABLE* Table, UINT32 I, EFI_PEI_RSC_HANDLER_CALLBACK Handler) {
  WriteLeUintn(SlotAt(Table, I), UINTN(Handler));
}

// Slots of Table that may be read: EntryCount, bounded by the table's size so
// that a damaged count never leads outside the HOB.
inline UINT32 CountedSlots(const RSC_HANDLER_TABLE* Table) {
  const UINT32 Count = EntryCountOf(Table);
  return Count < HANDLERS_PER_TABLE ? Count : HANDLERS_PER_TABLE;
}
