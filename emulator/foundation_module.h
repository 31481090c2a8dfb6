// What the foundation keeps of each PEIM it may dispatch; shared by the
// files of the foundation (pei_foundation, foundation_services,
// foundation_dispatch, boot_log), private to them.
#pragma once

#include <string>

#include "host_fv/firmware_volume.h"
#include "host_fv/pe32_image.h"
#include "emulator/pei_foundation.h"

namespace emu {

struct PeiFoundation::Module {
  const FvFile* File = nullptr;
  std::string Name;
  uint32_t FileHandle = 0;          // guest address of the file header
  Bytes PeFile;                     // the PE32 section data as packed
  PeImage Pe;
  uint32_t XipBase = 0;             // where the image lies in flash
  const uint8_t* Depex = nullptr;
  size_t DepexSize = 0;
  bool Started = false, InMemory = false, ShadowRequested = false, Deferred = false;
  uint32_t MemoryBase = 0;
  EFI_STATUS FlashStatus = 0;       // what its start from flash returned; an error keeps it out of shadowing
};

}  // namespace emu
