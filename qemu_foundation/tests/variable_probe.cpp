// A PEIM that walks the read-only variable PPI and prints what it answers,
// so the same lines can be compared between the two foundations: every name
// by NextVariableName (with a buffer too small first), every value by
// GetVariable (size query first), and the refusals of absent names.
#include "pei_support/memory.h"
#include "pi/ppi/read_only_variable2.h"
#include "qemu_foundation/tests/probe_io.h"

#include "pei_support/freestanding_guard.h"

namespace {

void PutHex(UINT64 V, int Digits) { ProbePutHex(V, Digits); }
void PutStatus(const char* What, EFI_STATUS S) { ProbePutStatus(What, S); }

}  // namespace

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER Services) {
  VOID* Found = nullptr;
  if ((*Services)->LocatePpi(Services, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, &Found) != EFI_SUCCESS) {
    GuestPuts("vars: no variable PPI\n");
    return EFI_NOT_FOUND;
  }
  const auto* Ppi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Found);
  // Buffers cleared and filled through the support library.
  CHAR16 Name[64];
  EFI_GUID Vendor;
  ZeroBytes(Name, sizeof Name);
  ZeroBytes(&Vendor, sizeof Vendor);
  for (UINT32 Count = 0; Count < 16; ++Count) {
    UINTN Size = 2;
    EFI_STATUS S = Ppi->NextVariableName(Ppi, &Size, Name, &Vendor);
    if (S == EFI_BUFFER_TOO_SMALL) {
      GuestPuts("vars: name needs 0x");
      PutHex(UINT32(Size), 4);
      GuestPuts(" bytes\n");
      Size = sizeof Name;
      S = Ppi->NextVariableName(Ppi, &Size, Name, &Vendor);
    }
    if (S != EFI_SUCCESS) {
      PutStatus("vars: NextVariableName", S);
      break;
    }
    GuestPuts("vars: ");
    for (UINT32 I = 0; Name[I] && I < 63; ++I) GuestPutChar(char(Name[I]));
    GuestPuts(" vendor ");
    PutHex(Vendor.Data1, 8);
    UINTN DataSize = 0;
    UINT32 Attributes = 0;
    S = Ppi->GetVariable(Ppi, Name, &Vendor, &Attributes, &DataSize, nullptr);
    GuestPuts(" size query 0x");
    PutHex(StatusWord(S), 8);
    GuestPuts(" size 0x");
    PutHex(UINT32(DataSize), 4);
    UINT8 Data[64];
    DataSize = sizeof Data;
    S = Ppi->GetVariable(Ppi, Name, &Vendor, &Attributes, &DataSize, Data);
    GuestPuts(" read 0x");
    PutHex(StatusWord(S), 8);
    GuestPuts(" attributes 0x");
    PutHex(Attributes, 8);
    GuestPuts(" data");
    for (UINTN I = 0; I < DataSize && I < sizeof Data; ++I) {
      GuestPutChar(' ');
      PutHex(Data[I], 2);
    }
    GuestPutChar('\n');
  }
  static constexpr CHAR16 kAbsent[] = u"NoSuchVariable";
  UINTN Size = 4;
  UINT8 Small[4];
  PutStatus("vars: GetVariable absent", Ppi->GetVariable(Ppi, kAbsent, &Vendor, nullptr, &Size, Small));
  Size = sizeof Name;
  static constexpr CHAR16 kUnknown[] = u"NeverHandedOut";
  CHAR16 Unknown[sizeof kUnknown / sizeof kUnknown[0]];
  CopyBytes(Unknown, kUnknown, sizeof kUnknown);
  PutStatus("vars: NextVariableName after an unknown name", Ppi->NextVariableName(Ppi, &Size, Unknown, &Vendor));
  PutStatus("vars: GetVariable without a size", Ppi->GetVariable(Ppi, kAbsent, &Vendor, nullptr, nullptr, Small));
  return (*Services)->InstallPpi(Services, &kProbeDone);
}
