// Kept apart from the other gateway operations so that a module that never
// looks for its own file need not define OwnFileName.
#include "pei_support/gateway.h"

#include "pei_support/freestanding_guard.h"

EFI_STATUS FindOwnFile(EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE* File) {
  PEI_SERVICES_POINTER P = FetchPeiServices();
  return (*P)->FfsFindFileByName(&OwnFileName, Volume, File);
}
