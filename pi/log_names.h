// Names for logs: of the EFI_STATUS values of status.h and of the HOB types
// of hob.h. The emulator's log (through the host library) and the QEMU
// foundation's COM1 log both print them from here, in the same words.
#pragma once

#include "pi/hob.h"
#include "pi/status.h"

// "EFI_NOT_FOUND"; null for a value without a name.
constexpr const char* EfiStatusName(EFI_STATUS S) {
  switch (S) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED: return "EFI_ACCESS_DENIED";
    case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
    default: return nullptr;
  }
}

static_assert(EfiStatusName(EFI_NOT_FOUND)[4] == 'N' && EfiStatusName(0x80000008u) == nullptr);

// "MEMORY_POOL"; "OTHER" for a type without a name.
constexpr const char* EfiHobTypeName(UINT16 Type) {
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF: return "HANDOFF";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return "MEMORY_ALLOCATION";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return "RESOURCE_DESCRIPTOR";
    case EFI_HOB_TYPE_GUID_EXTENSION: return "GUID_EXTENSION";
    case EFI_HOB_TYPE_MEMORY_POOL: return "MEMORY_POOL";
    case EFI_HOB_TYPE_END_OF_HOB_LIST: return "END_OF_HOB_LIST";
    default: return "OTHER";
  }
}
