// The faults of the PE32/PE32+/TE reader, its load rules, the TE conversion
// and the header compaction, and what each one says. The texts are the one
// wording every tool prints (host_fv/pe32_image.h fills them in); a field
// in braces stands for a number or name the fault's Value and the image
// give, so the table stays freestanding.
#pragma once

#include "pi/base.h"

// What is wrong, with Value carrying the number the message quotes.
enum PE_IMAGE_FAULT_KIND : UINT8 {
  PE_FAULT_NONE = 0,
  // Structure (ReadImage, CheckImageRelocations).
  PE_FAULT_FILE_TOO_SHORT,           // Value: file size
  PE_FAULT_NO_SIGNATURE,             // neither "MZ" nor "VZ"
  PE_FAULT_PE_HEADER_OUTSIDE,        // Value: e_lfanew
  PE_FAULT_NO_PE_SIGNATURE,          // Value: e_lfanew
  PE_FAULT_OPTIONAL_HEADER_SHORT,    // Value: SizeOfOptionalHeader
  PE_FAULT_OPTIONAL_HEADER_TRUNCATED,// Value: SizeOfOptionalHeader
  PE_FAULT_NOT_PE32,                 // Value: optional header magic, neither PE32 nor PE32+
  PE_FAULT_DIRECTORIES_DONT_FIT,     // Value: NumberOfRvaAndSizes
  PE_FAULT_SECTION_TABLE_TRUNCATED,  // Value: NumberOfSections
  PE_FAULT_SIZE_OF_IMAGE,            // Value: SizeOfImage (0, or above PE_IMAGE_SIZE_LIMIT)
  PE_FAULT_HEADERS_TRUNCATED,        // Value: SizeOfHeaders, beyond the file
  PE_FAULT_HEADERS_BEYOND_IMAGE,     // Value: SizeOfHeaders, beyond SizeOfImage
  PE_FAULT_HEADERS_CUT_SHORT,        // Value: SizeOfHeaders, ending before the section table does
  PE_FAULT_TE_STRIPPED_SIZE,         // Value: StrippedSize; a section's data would lie in or before the TE headers
  PE_FAULT_SECTION_RAW_OUTSIDE_FILE, // Value: section index
  PE_FAULT_SECTION_OUTSIDE_IMAGE,    // Value: section index
  PE_FAULT_SECTION_OVERLAPS_HEADERS, // Value: section index; its RVA lies below the end of the headers
  PE_FAULT_SECTION_DATA_IN_HEADERS,  // Value: section index; its file data starts inside the PE32 headers
  PE_FAULT_RELOC_DIRECTORY_OUTSIDE,  // Value: directory RVA; not inside the file's data
  PE_FAULT_RELOC_BLOCK_SIZE,         // Value: SizeOfBlock
  PE_FAULT_RELOC_TYPE,               // Value: relocation type; not the one for the image's address width
  PE_FAULT_RELOC_TARGET_OUTSIDE,     // Value: target RVA
  // Load rules (CheckLoadRules).
  PE_FAULT_MACHINE,                  // Value: machine; the loader runs i386 images
  PE_FAULT_MACHINE_X64,              // Value: machine; the loader runs x64 images
  PE_FAULT_MACHINE_UNKNOWN,          // Value: machine, neither i386 nor x64
  PE_FAULT_MAGIC_FOR_MACHINE,        // Value: optional header magic; not the one of the image's machine
  PE_FAULT_SUBSYSTEM,                // Value: subsystem, not an EFI one (10 to 13)
  PE_FAULT_IMPORTS,                  // Value: import directory size
  PE_FAULT_RELOCS_STRIPPED,          // the file header says the relocations were removed
  PE_FAULT_NO_RELOCATIONS,           // no base-relocation directory
  PE_FAULT_ENTRY_OUTSIDE,            // Value: entry point RVA
  // Conversion to TE (PlanTeImage).
  PE_FAULT_TE_FROM_TE,               // the image is already terse
  PE_FAULT_TE_TOO_MANY_SECTIONS,     // Value: NumberOfSections, above 255
  PE_FAULT_TE_DIRECTORY_IN_HEADERS,  // Value: directory index; its data lies in the headers the TE form drops
  PE_FAULT_TE_OUTSIDE_SECTIONS,      // Value: RVA of a relocation target or the entry point outside the sections
  // Compacting the headers (PlanCompactHeaders).
  PE_FAULT_COMPACT_NOT_IN_PLACE,     // Value: FileAlignment, section index or file size; the sections cannot move as one
  PE_FAULT_COMPACT_DIRECTORY,        // Value: directory index; in use, and its contents would have to move
  PE_FAULT_COMPACT_RELOCATIONS,      // Value: RVA; relocations not alone in the last section, or out of order
  PE_FAULT_COMPACT_INTO_HEADERS,     // Value: RVA; an address into header bytes that move or go
  PE_FAULT_KIND_COUNT
};

struct PE_IMAGE_FAULT {
  UINT8 Kind;     // PE_IMAGE_FAULT_KIND
  UINT32 Offset;  // file offset of the field at fault
  UINT32 Value;
};

// One text a fault kind, in enum order. Fields: {v} Value in hexadecimal,
// {d} Value in decimal, {o} the fault's file offset, {file} the file's size,
// {hdr} the header a file that short lacks, {optfixed} the fixed part of
// the optional header its magic names ("96 bytes of PE32"), {arch} the
// processor mode the image's address width is for ("IA-32", "X64"),
// {machine} the image's machine, {section} "section N 'NAME'" for the
// section whose index is Value, {srva} {sspan} {sraw} {srawsize} that
// section's RVA, span, file offset and raw size, {image} SizeOfImage,
// {imagebytes} the image's size in words, {headers} where the PE headers
// end, {optsize} SizeOfOptionalHeader, {import} and {reloc} the directory's
// RVA and size, {chars} the file header characteristics, {rvarange} the
// image's RVAs, {dir} the directory whose index is Value.
inline constexpr const char* kPeFaultTexts[] = {
    "no fault",
    "truncated: file of {d} bytes is shorter than the {hdr}",
    "malformed: no DOS signature 'MZ'",
    "truncated: PE signature and COFF header at {v} do not fit in the file of {file} bytes",
    "malformed: no PE signature at {v}",
    "malformed: optional header of {d} bytes is shorter than the {optfixed}",
    "truncated: optional header of {d} bytes at {o} does not fit in the file of {file} bytes",
    "malformed: optional header magic {v} is neither PE32 (0x10b) nor PE32+ (0x20b)",
    "malformed: {d} data directories do not fit in the optional header of {optsize} bytes",
    "truncated: section table of {d} entries at {o} does not fit in the file of {file} bytes",
    "malformed: SizeOfImage {v} is 0 or beyond the 64 MiB an image may span",
    "truncated: headers of {v} bytes (SizeOfHeaders) do not fit in the file of {file} bytes",
    "malformed: SizeOfHeaders {v} exceeds SizeOfImage {image}",
    "malformed: SizeOfHeaders {v} ends inside the headers, which run to {headers}",
    "malformed: StrippedSize {v} puts section data in or before the TE headers (field at {o})",
    "truncated: {section} raw data at {sraw}, {srawsize} bytes, does not fit in the file of {file} bytes",
    "malformed: {section} at RVA {srva}, {sspan} bytes, lies outside the image of {imagebytes}",
    "malformed: {section} at RVA {srva} overlaps the image headers",
    "malformed: {section} data at file offset {sraw} overlaps the image headers",
    "malformed: base-relocation directory at RVA {v} lies outside the image's data",
    "malformed: base-relocation block size {v} at {o} is not a whole block",
    "malformed: base-relocation type {d} at {o} is not supported on {arch}",
    "malformed: base-relocation target RVA {v} at {o} lies outside the image",
    "machine is {v}, not i386 (0x14c)",
    "machine is {v}, not x64 (0x8664)",
    "machine is {v}, neither i386 (0x14c) nor x64 (0x8664)",
    "optional header magic {v} does not suit machine {machine}: i386 images are PE32 (0x10b), x64 images PE32+ (0x20b)",
    "subsystem {d} is not an EFI subsystem (10 to 13)",
    "has an import directory ({import})",
    "relocations stripped (file header characteristics {chars})",
    "base-relocation directory is missing ({reloc})",
    "entry point RVA {v} lies outside the image ({rvarange})",
    "already a TE image",
    "{d} sections; a TE header holds at most 255",
    "{dir} data lies in the headers the TE form drops",
    "RVA {v} lies outside the sections, which are all the TE form keeps",
    ("the image does not lie as it executes, section by section in order with equal alignments, so its sections "
     "cannot move as one"),
    "data directory {d} is in use; only relocation and debug data can be moved",
    "relocations at {v} are not alone in the last section in ascending order",
    "RVA {v} points into header bytes that move or go",
};
static_assert(sizeof kPeFaultTexts / sizeof kPeFaultTexts[0] == PE_FAULT_KIND_COUNT);

constexpr const char* PeFaultText(UINT8 Kind) { return Kind < PE_FAULT_KIND_COUNT ? kPeFaultTexts[Kind] : "unknown fault"; }
