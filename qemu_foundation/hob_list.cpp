// The HOB list: the hand-off HOB first, HOBs appended in front of the
// end-of-list HOB, moved once to permanent memory, and listed on COM1 at
// the end of the boot in the emulator's words.
#include "qemu_foundation/foundation.h"

#include "pei_support/guid_words.h"
#include "pei_support/memory.h"
#include "pei_support/unaligned.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/log_names.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT32 kHandoffLength = 56, kEndLength = 8;

UINT8* At(UINTN Address) { return reinterpret_cast<UINT8*>(UINTN(Address)); }

void PutEnd(UINTN Address) {
  WriteLe16(At(Address), EFI_HOB_TYPE_END_OF_HOB_LIST);
  WriteLe16(At(Address) + 2, kEndLength);
  WriteLe32(At(Address) + 4, 0);
}

// The hand-off HOB's view of the memory the HOB list may still use.
void UpdateHandoff(FOUNDATION* F) {
  UINT8* H = At(F->HobList) + 8;
  WriteLe64(H + 24, F->HobLimit);             // EfiFreeMemoryTop
  WriteLe64(H + 32, F->EndOfHobs + kEndLength);  // EfiFreeMemoryBottom
  WriteLe64(H + 40, F->EndOfHobs);            // EfiEndOfHobList
}


}  // namespace

void HobListInit(FOUNDATION* F, UINTN Base, UINTN Limit) {
  F->HobList = Base;
  F->HobLimit = Limit;
  UINT8* H = At(Base);
  ZeroBytes(H, kHandoffLength);
  WriteLe16(H, EFI_HOB_TYPE_HANDOFF);
  WriteLe16(H + 2, kHandoffLength);
  WriteLe32(H + 8, 9);                         // Version
  WriteLe32(H + 12, 0);                        // BootMode: full configuration
  WriteLe64(H + 16, F->TempRamBase + F->TempRamSize);  // EfiMemoryTop
  WriteLe64(H + 24, F->TempRamBase);           // EfiMemoryBottom
  F->EndOfHobs = Base + kHandoffLength;
  PutEnd(F->EndOfHobs);
  UpdateHandoff(F);
}

VOID* CreateHob(FOUNDATION* F, UINT16 Type, UINT16 Length) {
  // Every HOB is a multiple of 8 bytes long, so the next one stays aligned;
  // a length that cannot be rounded within the 16-bit field is refused.
  const UINT32 Size = (UINT32(Length) + 7) & ~7u;
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Size > EFI_HOB_MAX_LENGTH) return nullptr;
  if (F->HobLimit - F->EndOfHobs < Size + kEndLength) return nullptr;
  const UINTN Hob = F->EndOfHobs;
  ZeroBytes(At(Hob), Size);
  WriteLe16(At(Hob), Type);
  WriteLe16(At(Hob) + 2, UINT16(Size));
  F->EndOfHobs = Hob + Size;
  PutEnd(F->EndOfHobs);
  UpdateHandoff(F);
  return At(Hob);
}

void MoveHobList(FOUNDATION* F, UINTN Base, UINTN Limit) {
  const UINTN Used = F->EndOfHobs + kEndLength - F->HobList;
  CopyBytes(At(Base), At(F->HobList), Used);
  F->EndOfHobs = Base + (F->EndOfHobs - F->HobList);
  F->HobList = Base;
  F->HobLimit = Limit;
  UINT8* H = At(Base) + 8;
  WriteLe64(H + 8, F->MemoryTop);              // EfiMemoryTop
  WriteLe64(H + 16, kRamImagesBase);           // EfiMemoryBottom
  UpdateHandoff(F);
}

void DumpHobs(FOUNDATION* F) {
  Log("HOB list at %X:", F->HobList);
  for (UINTN Hob = F->HobList; Hob <= F->EndOfHobs;) {
    const UINT8* H = At(Hob);
    const UINT16 Type = ReadLe16(H), Length = ReadLe16(H + 2);
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= 24) {
      const EFI_GUID* Name = reinterpret_cast<const EFI_GUID*>(H + 8);
      if (const CHAR8* Known = HobGuidName(Name))
        Log("  %X %s %u bytes %g (%s)", Hob, EfiHobTypeName(Type), Length, Name, Known);
      else
        Log("  %X %s %u bytes %g", Hob, EfiHobTypeName(Type), Length, Name);
    } else if (Type == EFI_HOB_TYPE_HANDOFF) {
      Log("  %X %s %u bytes, boot mode %u, free %X-%X", Hob, EfiHobTypeName(Type), Length, ReadLe32(H + 12),
          ReadLeUintn(H + 40), ReadLeUintn(H + 32));
    } else if (Type == EFI_HOB_TYPE_MEMORY_POOL) {
      Log("  %X %s %u bytes (%u bytes of pool)", Hob, EfiHobTypeName(Type), Length, Length - 8u);
    } else if (Type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      Log("  %X %s %u bytes, %X + %X", Hob, EfiHobTypeName(Type), Length, ReadLeUintn(H + 32), ReadLeUintn(H + 40));
    } else if (Type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      const CHAR8* Image = nullptr;
      for (UINT32 I = 0; I < F->ModuleCount && !Image; ++I)
        if (IsSameGuid(H + 8, reinterpret_cast<const VOID*>(UINTN(F->Modules[I].FileHandle)))) Image = F->Modules[I].Name;
      if (Image)
        Log("  %X %s %u bytes, %X + %X (%s image)", Hob, EfiHobTypeName(Type), Length, ReadLeUintn(H + 24), ReadLeUintn(H + 32), Image);
      else
        Log("  %X %s %u bytes, %X + %X", Hob, EfiHobTypeName(Type), Length, ReadLeUintn(H + 24), ReadLeUintn(H + 32));
    } else {
      Log("  %X %s %u bytes", Hob, EfiHobTypeName(Type), Length);
    }
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < 8) break;
    Hob += Length;
  }
}

void DumpDatabaseHob(FOUNDATION* F) {
  for (UINTN Hob = F->HobList; Hob <= F->EndOfHobs;) {
    const UINT8* H = At(Hob);
    const UINT16 Type = ReadLe16(H), Length = ReadLe16(H + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < 8) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= 24 && IsSameGuid(H + 8, &PCD_DB_HOB_GUID)) {
      Log("PCD database HOB at %X, %u bytes:", Hob, Length);
      constexpr CHAR8 kDigits[] = "0123456789abcdef";
      for (UINT32 Line = 0; Line < Length; Line += 32) {
        CHAR8 Text[9 + 3 * 32 + 1] = "pcd-hob:";
        UINT32 N = 8;
        for (UINT32 I = Line; I < Line + 32 && I < Length; ++I) {
          Text[N++] = ' ';
          Text[N++] = kDigits[H[I] >> 4];
          Text[N++] = kDigits[H[I] & 15];
        }
        Text[N] = 0;
        Log("%s", Text);
      }
      return;
    }
    Hob += Length;
  }
  Log("No PCD database HOB: the PCD module made none");
}
