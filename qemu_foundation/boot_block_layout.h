// The boot block at the top of the ROM and the temporary RAM it hands to the
// foundation. Shared by the boot block's assembly, the foundation and the ROM
// packer, so these are plain preprocessor numbers.
//
//   4 GiB - BOOT_BLOCK_SIZE   GDT, 16-bit and 32-bit start code
//   4 GiB - 0x18              u32 foundation entry address   (written by the packer)
//   4 GiB - 0x14              u32 boot volume base address   (written by the packer)
//   4 GiB - 0x10              reset vector: a jump to the 16-bit start code
#pragma once

#define BOOT_BLOCK_SIZE 0x100
#define BOOT_BLOCK_ENTRY_SLOT 0x18   /* bytes below 4 GiB */
#define BOOT_BLOCK_VOLUME_SLOT 0x14  /* bytes below 4 GiB */

// The X64 boot block (boot_block_x64.S) also holds the page tables that map
// the first 4 GiB one to one in 2 MiB pages, so it is larger, and its slots
// hold 8-byte addresses:
//
//   4 GiB - BOOT_BLOCK_X64_SIZE   PML4, PDPT, four page directories (4 KiB each)
//   4 GiB - 0x1000                GDT, 16-, 32- and 64-bit start code
//   4 GiB - 0x20                  u64 foundation entry address   (written by the packer)
//   4 GiB - 0x18                  u64 boot volume base address   (written by the packer)
//   4 GiB - 0x10                  reset vector
#define BOOT_BLOCK_X64_SIZE 0x7000
#define BOOT_BLOCK_X64_ENTRY_SLOT 0x20   /* bytes below 4 GiB */
#define BOOT_BLOCK_X64_VOLUME_SLOT 0x18  /* bytes below 4 GiB */

// Temporary memory in low RAM, below the legacy video and option-ROM area.
// The foundation lays out its state, the IDT, the HOB list and the stack in it.
#define TEMP_RAM_BASE 0x00040000
#define TEMP_RAM_SIZE 0x00040000

// Flat 4 GiB segments in the boot block's GDT.
#define BOOT_CODE_SELECTOR 0x08
#define BOOT_DATA_SELECTOR 0x10
// The X64 block's GDT adds a 64-bit code segment.
#define BOOT_CODE64_SELECTOR 0x18

// The boot's verdict leaves through QEMU's isa-debug-exit device at this
// port: the foundation writes VERDICT_BASE + verdict and QEMU exits with
// status 2 * value + 1 (33 success, 35 a module failed, 41 a CPU fault);
// run_qemu.sh turns that back into 0, 1 or 4.
#define DEBUG_EXIT_PORT 0xF4
#define VERDICT_BASE 0x10
