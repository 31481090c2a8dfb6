// A PEIM that uses both modules as a platform's PEIMs do, for the ROM of the
// two modules alone (modules_rom/): it registers a status-code handler,
// reports a progress code through the services table (the handler prints
// it), reads and writes tokens through PCD_SERVICE_PPI, printing what it
// read, and installs a PPI of its own when done. Built at both widths, it
// prints the same lines in the IA-32 and the X64 ROM; a debugger breaks in
// both modules on its calls.
#include "pi/ppi/pcd.h"
#include "pi/ppi/status_code.h"
#include "qemu_foundation/tests/probe_io.h"

#include "pei_support/freestanding_guard.h"

namespace {

// The sample database's local tokens the probe uses.
constexpr UINTN kDebugLevel = 1, kBootTimeout = 2, kSerialBaud = 3, kMemoryBase = 5;
constexpr UINT32 kProbeProgress = 0x03051001;
constexpr UINT32 kProbeInstance = 7;

EFI_STATUS EFIAPI ProbeHandler(PEI_SERVICES_POINTER, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                               UINT32 Instance, const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  GuestPuts("probe: status code type 0x");
  ProbePutHex(Type, 8);
  GuestPuts(" value 0x");
  ProbePutHex(Value, 8);
  GuestPuts(" instance ");
  ProbePutHex(Instance, 1);
  GuestPutChar('\n');
  return EFI_SUCCESS;
}

void PutValue(const char* Name, UINT64 V, int Digits) {
  GuestPuts("probe: ");
  GuestPuts(Name);
  GuestPuts(" = 0x");
  ProbePutHex(V, Digits);
  GuestPutChar('\n');
}

}  // namespace

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER Services) {
  VOID* Found = nullptr;
  EFI_STATUS S = (*Services)->LocatePpi(Services, &EFI_PEI_RSC_HANDLER_PPI_GUID, 0, nullptr, &Found);
  ProbePutStatus("probe: LocatePpi(EFI_PEI_RSC_HANDLER_PPI)", S);
  if (S != EFI_SUCCESS) return S;
  ProbePutStatus("probe: Register", static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(Found)->Register(ProbeHandler));
  ProbePutStatus("probe: ReportStatusCode",
                 (*Services)->ReportStatusCode(Services, EFI_PROGRESS_CODE, kProbeProgress, kProbeInstance, nullptr,
                                               nullptr));

  S = (*Services)->LocatePpi(Services, &PCD_SERVICE_PPI_GUID, 0, nullptr, &Found);
  ProbePutStatus("probe: LocatePpi(PCD_SERVICE_PPI)", S);
  if (S != EFI_SUCCESS) return S;
  const auto* Pcd = static_cast<const PCD_SERVICE_PPI*>(Found);
  PutValue("DebugLevel", Pcd->Get32(kDebugLevel), 8);
  PutValue("BootTimeout", Pcd->Get16(kBootTimeout), 4);
  ProbePutStatus("probe: Set32(SerialBaud, 57600)", Pcd->Set32(kSerialBaud, 57600));
  PutValue("SerialBaud", Pcd->Get32(kSerialBaud), 8);
  PutValue("MemoryBase", Pcd->Get64(kMemoryBase), 16);
  // A token number beyond the database, at the interface's full width.
  PutValue("Get32 of a token that is not there", Pcd->Get32(UINTN(1) << (8 * sizeof(UINTN) - 1)), 8);
  return (*Services)->InstallPpi(Services, &kProbeDone);
}
