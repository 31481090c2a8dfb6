// The module entry. The foundation starts the module twice: from flash,
// where it builds the database and publishes its services, and again from
// memory after shadowing, where it re-publishes the same services from the
// in-memory code over the HOBs of the first start.
#include "pcd_service_pei/pcd_db.h"
#include "pcd_service_pei/service_tables.h"
#include "pei_support/gateway.h"
#include "pei_support/freestanding_guard.h"

namespace {

// Points each of the four PPIs at this copy's descriptor, when the first
// start left a database. A PPI that cannot be located is not installed
// afresh; the last pair's status is the result.
EFI_STATUS ReinstallServices() {
  EFI_STATUS Status = EFI_SUCCESS;
  // Without the first start's database these services would serve nothing,
  // and another provider of the PPIs may be installed: leave it in place.
  if (LocatePcdDbHob().Hob == nullptr) return EFI_NOT_FOUND;
  for (const EFI_PEI_PPI_DESCRIPTOR* New = PcdPpiLists; New != PcdPpiLists + 4; ++New) {
    // Both are set when the PPI is found, and Old is read only then.
    EFI_PEI_PPI_DESCRIPTOR* Old;
    VOID* Ppi;
    Status = LocatePpi(New->Guid, &Old, &Ppi);
    if (Status == EFI_SUCCESS) Status = ReInstallPpi(Old, New);
  }
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PcdServiceEntry(EFI_PEI_FILE_HANDLE FileHandle, PEI_SERVICES_POINTER PeiServices) {
  (void)PeiServices;  // every service is reached through FetchPeiServices
  if (RegisterForShadow(FileHandle) == EFI_ALREADY_STARTED) return ReinstallServices();
  // A database that could not be built is not published: consumers find no
  // PCD service rather than one without a database.
  const EFI_STATUS Status = BuildPcdDb(FileHandle);
  if (Status != EFI_SUCCESS) return Status;
  // Both lists, the PCD list first; the info list's status is the result.
  EFI_STATUS Installed = EFI_SUCCESS;
  for (const EFI_PEI_PPI_DESCRIPTOR* List = PcdPpiLists; List != PcdPpiLists + 4; List += 2) Installed = InstallPpi(List);
  return Installed;
}
