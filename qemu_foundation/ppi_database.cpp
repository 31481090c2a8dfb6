// The PPI database: installs, re-installs and look-ups by GUID and
// instance, and notifications. A callback notification runs as soon as its
// PPI is installed (at once if it already is); a dispatch notification runs
// after the module that installed the PPI returns.
#include "qemu_foundation/foundation.h"

#include "pei_support/guid_words.h"
#include "pei_support/memory.h"

#include "pei_support/freestanding_guard.h"

namespace {

constexpr UINT32 kMaxList = 64;  // descriptors in one list: a missing terminator stops here

void LogPpi(FOUNDATION* F, const CHAR8* Verb, const EFI_PEI_PPI_DESCRIPTOR* D) {
  const CHAR8* By = F->Running == kNobody ? "foundation" : F->Modules[F->Running].Name;
  const CHAR8* Name = PpiName(D->Guid);
  if (Name)
    Log("PPI %s: %s at %X (descriptor %X) by %s", Verb, Name, UINTN(D->Ppi), UINTN(D), By);
  else
    Log("PPI %s: %g at %X (descriptor %X) by %s", Verb, D->Guid, UINTN(D->Ppi), UINTN(D), By);
}

void RunCallbacks(FOUNDATION* F, const EFI_PEI_PPI_DESCRIPTOR* D) {
  for (UINT32 I = 0; I < F->NotifyCount; ++I) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* N = F->Notifies[I].Descriptor;
    if ((N->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) && IsSameGuid(N->Guid, D->Guid))
      N->Notify(ServicesOf(F), N, const_cast<VOID*>(D->Ppi));
  }
}

}  // namespace

BOOLEAN PpiInstalled(FOUNDATION* F, const EFI_GUID* Guid) {
  for (UINT32 I = 0; I < F->PpiCount; ++I)
    if (IsSameGuid(F->Ppis[I].Descriptor->Guid, Guid)) return TRUE;
  return FALSE;
}

// Takes a single descriptor, not a list, and records kNobody as the installer whatever Running
// holds.
void InstallFoundationPpi(FOUNDATION* F, const EFI_PEI_PPI_DESCRIPTOR* D) {
  if (F->PpiCount == kMaxPpis) return;
  F->Ppis[F->PpiCount++] = {D, kNobody};
  RunCallbacks(F, D);
}

EFI_STATUS EFIAPI InstallPpi(PEI_SERVICES_POINTER, const EFI_PEI_PPI_DESCRIPTOR* List) {
  FOUNDATION* F = Self();
  if (!List) return EFI_INVALID_PARAMETER;
  // The whole list is checked before any of it is installed.
  UINT32 Count = 0;
  for (;; ++Count) {
    if (Count == kMaxList) {
      Log("InstallPpi from %s: no terminating descriptor within %u",
          F->Running == kNobody ? "foundation" : F->Modules[F->Running].Name, kMaxList);
      return EFI_INVALID_PARAMETER;
    }
    // The terminating descriptor is a PPI too, with both flags set, so it is checked and counted
    // like the others. For a list of two the loop ends with Count 1, and the increment after it
    // makes 2.
    if (!(List[Count].Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) || !List[Count].Guid) return EFI_INVALID_PARAMETER;
    if (List[Count].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  ++Count;
  // PpiCount does not pass kMaxPpis, so the subtraction cannot wrap. A list that does not fit is
  // refused whole.
  if (kMaxPpis - F->PpiCount < Count) return EFI_OUT_OF_RESOURCES;
  for (UINT32 I = 0; I < Count; ++I) {
    // The record points into the caller's list and copies nothing, so the descriptors must stay
    // valid and in place after the call.
    F->Ppis[F->PpiCount++] = {&List[I], F->Running};
    LogPpi(F, "installed", &List[I]);
  }
  // A second loop, so that the whole list is recorded before the first callback runs: a callback
  // for the first PPI can already locate the last.
  for (UINT32 I = 0; I < Count; ++I) RunCallbacks(F, &List[I]);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReInstallPpi(PEI_SERVICES_POINTER, const EFI_PEI_PPI_DESCRIPTOR* Old,
                               const EFI_PEI_PPI_DESCRIPTOR* New) {
  FOUNDATION* F = Self();
  if (!Old || !New || !(New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) || !New->Guid) return EFI_INVALID_PARAMETER;
  for (UINT32 I = 0; I < F->PpiCount; ++I) {
    if (F->Ppis[I].Descriptor != Old) continue;
    const UINTN Before = UINTN(Old->Ppi);
    F->Ppis[I] = {New, F->Running};
    const CHAR8* By = F->Running == kNobody ? "foundation" : F->Modules[F->Running].Name;
    if (const CHAR8* Name = PpiName(New->Guid))
      Log("PPI re-installed: %s at %X (was %X) by %s", Name, UINTN(New->Ppi), Before, By);
    else
      Log("PPI re-installed: %g at %X (was %X) by %s", New->Guid, UINTN(New->Ppi), Before, By);
    RunCallbacks(F, New);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocatePpi(PEI_SERVICES_POINTER, const EFI_GUID* Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) {
  FOUNDATION* F = Self();
  if (!Guid) return EFI_INVALID_PARAMETER;
  for (UINT32 I = 0; I < F->PpiCount; ++I) {
    const EFI_PEI_PPI_DESCRIPTOR* D = F->Ppis[I].Descriptor;
    if (!IsSameGuid(D->Guid, Guid) || Instance-- != 0) continue;
    if (Descriptor) *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(D);
    if (Ppi) *Ppi = const_cast<VOID*>(D->Ppi);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NotifyPpi(PEI_SERVICES_POINTER, const EFI_PEI_NOTIFY_DESCRIPTOR* List) {
  FOUNDATION* F = Self();
  if (!List) return EFI_INVALID_PARAMETER;
  UINT32 Count = 0;
  for (;; ++Count) {
    if (Count == kMaxList) return EFI_INVALID_PARAMETER;
    if (!(List[Count].Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) || !List[Count].Guid || !List[Count].Notify)
      return EFI_INVALID_PARAMETER;
    if (List[Count].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  ++Count;
  if (kMaxNotifies - F->NotifyCount < Count) return EFI_OUT_OF_RESOURCES;
  for (UINT32 I = 0; I < Count; ++I) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* N = &List[I];
    F->Notifies[F->NotifyCount++] = {N, 0};
    if (!(N->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK)) continue;
    for (UINT32 P = 0; P < F->PpiCount; ++P)
      if (IsSameGuid(F->Ppis[P].Descriptor->Guid, N->Guid))
        N->Notify(ServicesOf(F), N, const_cast<VOID*>(F->Ppis[P].Descriptor->Ppi));
  }
  return EFI_SUCCESS;
}

void RunDispatchNotifications(FOUNDATION* F) {
  for (UINT32 I = 0; I < F->NotifyCount; ++I) {
    NOTIFY_RECORD& R = F->Notifies[I];
    if (!(R.Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH)) continue;
    for (; R.DispatchedUpTo < F->PpiCount; ++R.DispatchedUpTo) {
      const EFI_PEI_PPI_DESCRIPTOR* D = F->Ppis[R.DispatchedUpTo].Descriptor;
      if (IsSameGuid(D->Guid, R.Descriptor->Guid))
        R.Descriptor->Notify(ServicesOf(F), R.Descriptor, const_cast<VOID*>(D->Ppi));
    }
  }
}
