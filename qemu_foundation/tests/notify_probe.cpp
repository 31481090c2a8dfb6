// A PEIM that exercises the foundation's notifications: a callback for a PPI
// already installed (called at once), a callback and a dispatch notification
// for a PPI it installs itself (the callback during InstallPpi, the dispatch
// one after this module returns), and a list NotifyPpi must refuse.
#include "emulator/guest/guest_io.h"
#include "qemu_foundation/notify_descriptor.h"
#include "pi/ppi/read_only_variable2.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr EFI_GUID kProbeGuid = {0x6A0C3F51, 0x2D84, 0x4E97, {0xB1, 0x0E, 0x5C, 0x72, 0xA9, 0x34, 0xD8, 0x16}};
constexpr EFI_PEI_PPI_DESCRIPTOR kProbe = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &kProbeGuid, nullptr};

EFI_STATUS EFIAPI OnVariablePpi(PEI_SERVICES_POINTER, const EFI_PEI_NOTIFY_DESCRIPTOR*, VOID* Ppi) {
  GuestPuts(Ppi ? "notify: callback for the variable PPI, interface given\n" : "notify: callback without interface\n");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OnProbeCallback(PEI_SERVICES_POINTER, const EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  GuestPuts("notify: callback for the probe PPI\n");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OnProbeDispatch(PEI_SERVICES_POINTER, const EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  GuestPuts("notify: dispatch notification for the probe PPI\n");
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kNotifications[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, OnVariablePpi},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kProbeGuid, OnProbeCallback},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kProbeGuid, OnProbeDispatch},
};
// Not a notification: NotifyPpi refuses the list and registers nothing of it.
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kNotANotification[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kProbeGuid, OnVariablePpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kProbeGuid, OnVariablePpi},
};

}  // namespace

extern "C" EFI_STATUS EFIAPI GuestEntry(EFI_PEI_FILE_HANDLE, PEI_SERVICES_POINTER Services) {
  const auto Notify = reinterpret_cast<EFI_PEI_NOTIFY_PPI>((*Services)->NotifyPpi);
  if (Notify(Services, kNotANotification) != EFI_INVALID_PARAMETER) GuestPuts("notify: bad list accepted\n");
  GuestPuts("notify: registering\n");
  if (Notify(Services, kNotifications) != EFI_SUCCESS) GuestPuts("notify: NotifyPpi failed\n");
  GuestPuts("notify: installing the probe PPI\n");
  (*Services)->InstallPpi(Services, &kProbe);
  GuestPuts("notify: installed\n");
  return EFI_SUCCESS;
}
