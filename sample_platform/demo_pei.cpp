// The sample platform's demo: a PEIM that uses the PCD service as a
// firmware engineer would — reads of every storage kind, a write with a set
// callback, a refused write, SKU selection and the enumeration of token
// spaces and tokens with their names — and reports every result through
// DEBUG. It asks to be shadowed; started again from memory it checks that
// the values and the callback survived the PCD module's shadowing.
//
// Every line starts with "demo: "; the boot-log test recomputes each value
// from the database image, the SKU deltas, the VPD bytes and the variables.
//
// The demo copes with a PCD service that failed: it waits only for the
// console, says which PCD PPI it cannot locate and then stops; a name that
// the service could not allocate prints as "name null", a value address that
// comes back null as "not readable (null)". Nothing it is given is
// dereferenced before it has been tested.
#include "pi/pcd_info.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/read_only_variable2.h"
#include "pei_support/gateway.h"
#include "pei_support/unaligned.h"
#include "sample_platform/debug_print.h"
#include "sample_platform/sample_ids.h"
#include "pei_support/freestanding_guard.h"

namespace {

constexpr EFI_GUID kPlatform = SAMPLE_PLATFORM_SPACE_GUID;

struct Services {
  const PCD_SERVICE_PPI* Pcd;
  const EFI_PEI_PCD_PPI* PiPcd;
  const PCD_INFO_SERVICE_PPI* Info;
  const EFI_GET_PCD_INFO_PPI* PiInfo;
};

void EFIAPI OnSerialBaud(const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
  const UINT32 Value = Size == 4 ? *static_cast<const UINT32*>(Data) : 0;
  DEBUG((DEBUG_INFO, "demo: callback %a token 0x%x size %u new value %u\n", Guid ? "space" : "local", UINT32(Token),
         UINT32(Size), Value));
}

void Reads(const Services& S) {
  DEBUG((DEBUG_INFO, "demo: DebugLevel = 0x%08x\n", S.Pcd->Get32(kLocalDebugLevel)));
  DEBUG((DEBUG_INFO, "demo: BootTimeout = %u\n", UINT32(S.Pcd->Get16(kLocalBootTimeout))));
  DEBUG((DEBUG_INFO, "demo: SerialBaud = %u\n", S.PiPcd->Get32(&kPlatform, kSerialBaud)));
  DEBUG((DEBUG_INFO, "demo: FeatureEnabled = %d\n", UINT32(S.PiPcd->GetBool(&kPlatform, kFeatureEnabled))));
  DEBUG((DEBUG_INFO, "demo: MemoryBase = 0x%016lx\n", S.PiPcd->Get64(&kPlatform, kMemoryBase)));
  const char* Board = static_cast<const char*>(S.PiPcd->GetPtr(&kPlatform, kBoardName));
  if (Board)
    DEBUG((DEBUG_INFO, "demo: BoardName = %a (size %u)\n", Board, UINT32(S.PiPcd->GetSize(&kPlatform, kBoardName))));
  else
    DEBUG((DEBUG_INFO, "demo: BoardName not readable (null)\n"));
  const UINT8* Fan = static_cast<const UINT8*>(S.Pcd->GetPtrInSpace(&kPlatform, kFanCurve));
  if (Fan)
    DEBUG((DEBUG_INFO, "demo: FanCurve = %02x %02x %02x %02x\n", Fan[0], Fan[1], Fan[2], Fan[3]));
  else
    DEBUG((DEBUG_INFO, "demo: FanCurve not readable (null)\n"));
  DEBUG((DEBUG_INFO, "demo: VpdSerial = 0x%08X\n", S.PiPcd->Get32(&kPlatform, kVpdSerial)));
  DEBUG((DEBUG_INFO, "demo: VpdRevision = %u\n", UINT32(S.PiPcd->Get8(&kPlatform, kVpdRevision))));
  DEBUG((DEBUG_INFO, "demo: SetupMode = %u\n", UINT32(S.PiPcd->Get8(&kPlatform, kSetupMode))));
  DEBUG((DEBUG_INFO, "demo: SetupTimeout = %u\n", UINT32(S.PiPcd->Get16(&kPlatform, kSetupTimeout))));
  DEBUG((DEBUG_INFO, "demo: SetupLanguage = 0x%x\n", S.PiPcd->Get32(&kPlatform, kSetupLanguage)));
  DEBUG((DEBUG_INFO, "demo: BoardRevision = 0x%08x\n", S.Pcd->Get32InSpace(&SAMPLE_BOARD_SPACE_GUID, kBoardRevision)));
}

// The name for a "%a", or the words that say it is missing: a null name is
// never handed on, so no printer has to cope with it.
const char* NameOrNull(const EFI_PCD_INFO& Info) { return Info.PcdName ? Info.PcdName : "name null"; }

void Enumerate(const Services& S) {
  for (UINTN Local = 0; !EFI_ERROR(S.Pcd->GetNextToken(nullptr, &Local));) {
    EFI_PCD_INFO Info = {};
    const EFI_STATUS Status = S.Info->GetInfo(Local, &Info);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "demo: local token %u GetInfo = %r\n", UINT32(Local), Status));
      continue;
    }
    DEBUG((DEBUG_INFO, "demo: local token %u %a type %u size %u\n", UINT32(Local), NameOrNull(Info), Info.PcdType,
           UINT32(Info.PcdSize)));
  }
  for (const EFI_GUID* Space = nullptr; !EFI_ERROR(S.PiPcd->GetNextTokenSpace(&Space));) {
    EFI_PCD_INFO Info = {};
    EFI_STATUS Status = S.PiInfo->GetInfo(Space, 0, &Info);
    if (EFI_ERROR(Status))
      DEBUG((DEBUG_INFO, "demo: space %g GetInfo = %r\n", Space, Status));
    else
      DEBUG((DEBUG_INFO, "demo: space %g %a\n", Space, NameOrNull(Info)));
    for (UINTN Token = 0; !EFI_ERROR(S.PiPcd->GetNextToken(Space, &Token));) {
      Info = {};
      Status = S.PiInfo->GetInfo(Space, Token, &Info);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_INFO, "demo:   token 0x%x GetInfo = %r\n", UINT32(Token), Status));
        continue;
      }
      DEBUG((DEBUG_INFO, "demo:   token 0x%x %a type %u size %u\n", UINT32(Token), NameOrNull(Info), Info.PcdType,
             UINT32(Info.PcdSize)));
    }
  }
}

// The SKU to select: the SampleSku variable's 4 bytes when the platform
// has that variable, else the sample's default.
UINT32 SkuToSelect() {
  VOID* P = nullptr;
  if (EFI_ERROR(LocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, nullptr, &P)) || P == nullptr)
    return kSampleSkuSelected;
  const auto* Variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(P);
  UINT8 Value[4] = {};
  UINTN Size = sizeof Value;
  if (EFI_ERROR(Variables->GetVariable(Variables, kSampleSkuVariable, &kPlatform, nullptr, &Size, Value)) ||
      Size != sizeof Value)
    return kSampleSkuSelected;
  return ReadLe32(Value);
}

void FirstStart(const Services& S) {
  DEBUG((DEBUG_INFO, "demo: started from flash, EFI_PEI_PCD_PPI at %p\n", S.PiPcd));
  Reads(S);
  DEBUG((DEBUG_INFO, "demo: CallbackOnSet SerialBaud = %r\n", S.PiPcd->CallbackOnSet(&kPlatform, kSerialBaud, OnSerialBaud)));
  DEBUG((DEBUG_INFO, "demo: Set32 SerialBaud 57600 = %r\n", S.PiPcd->Set32(&kPlatform, kSerialBaud, 57600)));
  DEBUG((DEBUG_INFO, "demo: SerialBaud = %u\n", S.PiPcd->Get32(&kPlatform, kSerialBaud)));
  DEBUG((DEBUG_INFO, "demo: Set32 VpdSerial 1 = %r\n", S.PiPcd->Set32(&kPlatform, kVpdSerial, 1)));
  DEBUG((DEBUG_INFO, "demo: VpdSerial = 0x%08X\n", S.PiPcd->Get32(&kPlatform, kVpdSerial)));
  DEBUG((DEBUG_INFO, "demo: GetSku = %u\n", UINT32(S.PiInfo->GetSku())));
  const UINT32 Sku = SkuToSelect();
  S.PiPcd->SetSku(Sku);
  DEBUG((DEBUG_INFO, "demo: SetSku %u, GetSku = %u\n", Sku, UINT32(S.Info->GetSku())));
  Reads(S);
  Enumerate(S);
}

void SecondStart(const Services& S) {
  DEBUG((DEBUG_INFO, "demo: started from memory, EFI_PEI_PCD_PPI at %p\n", S.PiPcd));
  DEBUG((DEBUG_INFO, "demo: GetSku = %u\n", UINT32(S.PiInfo->GetSku())));
  Reads(S);
  DEBUG((DEBUG_INFO, "demo: Set32 SerialBaud 19200 = %r\n", S.PiPcd->Set32(&kPlatform, kSerialBaud, 19200)));
  DEBUG((DEBUG_INFO, "demo: SerialBaud = %u\n", S.PiPcd->Get32(&kPlatform, kSerialBaud)));
}

// The PCD PPIs the demo uses, in the order it locates them. They are read
// through this table of addresses, which the loader relocates: at X64 the
// code holds no other address of its own, and an image without base
// relocations is refused.
struct PcdPpi {
  const EFI_GUID* Guid;
  const char* Name;
};
constexpr PcdPpi kPcdPpis[] = {{&PCD_SERVICE_PPI_GUID, "PCD_SERVICE_PPI"},
                               {&EFI_PEI_PCD_PPI_GUID, "EFI_PEI_PCD_PPI"},
                               {&PCD_INFO_SERVICE_PPI_GUID, "PCD_INFO_SERVICE_PPI"},
                               {&EFI_GET_PCD_INFO_PPI_GUID, "EFI_GET_PCD_INFO_PPI"}};

// Locates one PCD PPI; a PPI that is missing (or located as null) is named
// in the log and gives null.
const VOID* Find(const PcdPpi& Ppi) {
  VOID* P = nullptr;
  const EFI_STATUS Status = LocatePpi(Ppi.Guid, nullptr, &P);
  if (EFI_ERROR(Status) || P == nullptr) {
    DEBUG((DEBUG_INFO, "demo: %a not available (LocatePpi = %r)\n", Ppi.Name, Status));
    return nullptr;
  }
  return P;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DemoEntry(EFI_PEI_FILE_HANDLE File, PEI_SERVICES_POINTER) {
  const bool FromMemory = RegisterForShadow(File) == EFI_ALREADY_STARTED;
  const PcdPpi* volatile Ppis = kPcdPpis;  // read through the table, whose addresses are relocated
  Services S = {};
  S.Pcd = static_cast<const PCD_SERVICE_PPI*>(Find(Ppis[0]));
  S.PiPcd = static_cast<const EFI_PEI_PCD_PPI*>(Find(Ppis[1]));
  S.Info = static_cast<const PCD_INFO_SERVICE_PPI*>(Find(Ppis[2]));
  S.PiInfo = static_cast<const EFI_GET_PCD_INFO_PPI*>(Find(Ppis[3]));
  if (!S.Pcd || !S.PiPcd || !S.Info || !S.PiInfo) {
    DEBUG((DEBUG_INFO, "demo: started from %a without the PCD service; nothing to show\n",
           FromMemory ? "memory" : "flash"));
    return EFI_NOT_FOUND;
  }
  if (FromMemory)
    SecondStart(S);
  else
    FirstStart(S);
  return EFI_SUCCESS;
}
