// Names and numbers the sample platform's parts agree on: the console, the
// demo, the database description and the checks of the boot log.
#pragma once

#include "pi/guid.h"

// Installed by the console PEIM once its status-code handler is registered.
inline constexpr EFI_GUID SAMPLE_CONSOLE_READY_PPI_GUID = {
    0x3E5C1A7B, 0x92D4, 0x4F60, {0xA1, 0x8B, 0x5C, 0x7D, 0x2E, 0x90, 0xF1, 0x43}};
// File names of the sample PEIMs.
inline constexpr EFI_GUID SAMPLE_CONSOLE_FILE_GUID = {
    0x6B0F2C11, 0x4D8E, 0x4B27, {0x9E, 0x31, 0x0A, 0x5F, 0x62, 0x7C, 0x84, 0xD9}};
inline constexpr EFI_GUID SAMPLE_DEMO_FILE_GUID = {
    0xC2A47E90, 0x1B3F, 0x4E85, {0xB6, 0x0D, 0x93, 0x2A, 0x71, 0xEE, 0x5C, 0x18}};
inline constexpr EFI_GUID SAMPLE_STATUS_CODE_FILE_GUID = {
    0x5A9D3E27, 0x6C10, 0x4F4B, {0x83, 0xE2, 0x1D, 0xB4, 0x07, 0x6A, 0xC9, 0x35}};
inline constexpr EFI_GUID SAMPLE_VPD_FILE_GUID = {
    0x8F41B6D2, 0x3A7C, 0x4E19, {0xA5, 0x60, 0xC8, 0x2B, 0x94, 0x1E, 0x7D, 0x03}};

// Token spaces.
inline constexpr EFI_GUID SAMPLE_PLATFORM_SPACE_GUID = {
    0x1C6E8A42, 0x5B3D, 0x47F1, {0x9A, 0x2C, 0x64, 0x0E, 0xB8, 0x35, 0xD7, 0x91}};
inline constexpr EFI_GUID SAMPLE_BOARD_SPACE_GUID = {
    0x9D27F5C3, 0x8E41, 0x4A06, {0xB3, 0x7F, 0x21, 0xC5, 0x4D, 0x98, 0x6A, 0x0E}};

// Space tokens of SamplePlatform.
constexpr UINT32 kSerialBaud = 0x1001;      // 32-bit data
constexpr UINT32 kFeatureEnabled = 0x1002;  // boolean
constexpr UINT32 kMemoryBase = 0x1003;      // 64-bit data
constexpr UINT32 kBoardName = 0x1004;       // string
constexpr UINT32 kFanCurve = 0x1005;        // 4-byte array
constexpr UINT32 kVpdSerial = 0x1006;       // 32-bit VPD
constexpr UINT32 kVpdRevision = 0x1007;     // 8-bit VPD
constexpr UINT32 kSetupMode = 0x1008;       // 8-bit HII, variable present
constexpr UINT32 kSetupTimeout = 0x1009;    // 16-bit HII, variable present
constexpr UINT32 kSetupLanguage = 0x100A;   // 32-bit HII, variable absent
// Space tokens of SampleBoard.
constexpr UINT32 kBoardRevision = 0x2001;   // 32-bit data
// Local tokens (no space).
constexpr UINT32 kLocalDebugLevel = 1;      // 32-bit data
constexpr UINT32 kLocalBootTimeout = 2;     // 16-bit data

// The volume has a fixed size and the VPD file comes first, so the VPD
// bytes lie at a fixed flash address: 4 GiB - size + header (72) + file header (24).
constexpr UINT32 kSampleVolumeSize = 0x40000;
constexpr UINT32 kSampleVpdBase = 0xFFFC0060;
// The SKU the demo selects: the 4-byte little-endian value of the variable
// SampleSku (vendor SAMPLE_PLATFORM_SPACE_GUID) when the platform has one,
// so that another SKU boots without rebuilding the demo
// (pei_emu --variable "SampleSku 1C6E8A42-5B3D-47F1-9A2C-640EB835D791 01 00 00 00",
// or run_sample.sh --sku 1); else this one.
constexpr UINT32 kSampleSkuSelected = 2;
inline constexpr CHAR16 kSampleSkuVariable[] = u"SampleSku";
