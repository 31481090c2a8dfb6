// On-file layouts of the image forms a PEIM may take: PE32 and PE32+ (DOS
// header, "PE\0\0", COFF file header, the optional header of 32-bit or of
// 64-bit addresses, section table) and the terse form (one 40-byte TE header
// in place of all of those, then the same section table). All fields are
// little-endian; readers take each field at its offsetof() through
// ReadLe16/ReadLe32/ReadLe64, never through a cast pointer. Freestanding:
// usable by host tools and by guest code of either width alike.
#pragma once

#include "pi/base.h"

// --- DOS and COFF headers --------------------------------------------------

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;       // "MZ"
  UINT16 e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid, e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;      // file offset of the "PE\0\0" signature
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64 && offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C);

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, TimeDateStamp) == 4);
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16);
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, Characteristics) == 18);

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;  // RVA
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

// The fixed part of the PE32 optional header; NumberOfRvaAndSizes data
// directories follow it.
struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion, MinorLinkerVersion;
  UINT32 SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode, BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment, FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  UINT16 MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 96);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == 16);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);

// The fixed part of the PE32+ optional header (x64 images): ImageBase and
// the stack and heap sizes are 8 bytes, BaseOfData is gone.
struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion, MinorLinkerVersion;
  UINT32 SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment, FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  UINT16 MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 112);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfStackReserve) == 72);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeapCommit) == 96);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, LoaderFlags) == 104);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
// Every other field a reader takes lies at the same offset in both forms,
// so it is read at its PE32 offsetof() whatever the magic.
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Magic) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Magic));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, BaseOfCode) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, BaseOfCode));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum));
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem));

struct EFI_IMAGE_SECTION_HEADER {
  UINT8 Name[8];              // NUL-padded, not always NUL-terminated
  UINT32 VirtualSize;
  UINT32 VirtualAddress;      // RVA
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;    // file offset (in a TE file: as in the PE file it came from)
  UINT32 PointerToRelocations, PointerToLinenumbers;
  UINT16 NumberOfRelocations, NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize) == 8);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, Characteristics) == 36);

// --- the terse form ---------------------------------------------------------

// Replaces the DOS, COFF and optional headers, of PE32 and PE32+ alike (its
// ImageBase is 8 bytes for both). Section RVAs stay those of the PE image; the TE header lies at RVA StrippedSize - 40, so a byte at
// RVA R is at TE file offset R - StrippedSize + 40 (and a section's data at
// PointerToRawData - StrippedSize + 40).
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;           // "VZ"
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;        // bytes of the PE file's start this header replaces
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;           // the PE image's base (of RVA 0), not of this header
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, NumberOfSections) == 4 && offsetof(EFI_TE_IMAGE_HEADER, Subsystem) == 5);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint) == 8);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);

// --- base relocations and the debug directory -------------------------------

// A block of 16-bit entries (type in the top 4 bits, page offset below)
// for one 4 KiB page. An entry of type HIGHLOW adds the base's move to the
// 4-byte address at its target, one of type DIR64 to the 8-byte address.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;      // RVA of the page
  UINT32 SizeOfBlock;         // header included
};
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8);

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion, MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;                 // of the data
  UINT32 FileOffset;          // of the data
};
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 12);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData) == 16);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA) == 20);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset) == 24);

// CodeView record naming the symbol file: signature, identifier shared by
// the image and its symbol file, age, then the file name (NUL-terminated).
struct EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY {
  UINT32 Signature;           // "RSDS"
  UINT8 Guid[16];
  UINT32 Age;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24);

// --- values -----------------------------------------------------------------

constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;        // "MZ"
constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = 0x00004550;     // "PE\0\0"
constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr UINT16 IMAGE_FILE_MACHINE_X64 = 0x8664;
constexpr UINT16 EFI_IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
constexpr UINT32 EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_ROM = 13;
constexpr UINT32 EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
constexpr UINT32 EFI_IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_WRITE = 0x80000000;
constexpr UINT16 EFI_IMAGE_REL_BASED_ABSOLUTE = 0;
constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHLOW = 3;
constexpr UINT16 EFI_IMAGE_REL_BASED_DIR64 = 10;
constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;
constexpr UINT32 CODEVIEW_SIGNATURE_RSDS = 0x53445352;    // "RSDS"

// --- where PE32 and PE32+ differ ---------------------------------------------

// What the optional header's magic decides: the width of ImageBase (and of
// every address the image holds), where the base and the directory count lie,
// and where the data directories start.
struct PE_OPTIONAL_HEADER_LAYOUT {
  UINT16 Magic;
  UINT8 AddressSize;            // 4 (PE32) or 8 (PE32+)
  UINT32 FixedSize;             // the data directories follow it
  UINT32 ImageBase;             // offset in the optional header
  UINT32 NumberOfRvaAndSizes;   // offset in the optional header
};

inline constexpr PE_OPTIONAL_HEADER_LAYOUT kPe32Layout = {
    EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC, 4, sizeof(EFI_IMAGE_OPTIONAL_HEADER32),
    offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase), offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes)};
inline constexpr PE_OPTIONAL_HEADER_LAYOUT kPe32PlusLayout = {
    EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC, 8, sizeof(EFI_IMAGE_OPTIONAL_HEADER64),
    offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase), offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)};

// The layout Magic names: PE32+ for 0x20B, PE32 for anything else (the
// reader refuses a magic that is neither).
constexpr const PE_OPTIONAL_HEADER_LAYOUT& OptionalHeaderLayout(UINT16 Magic) {
  return Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC ? kPe32PlusLayout : kPe32Layout;
}
