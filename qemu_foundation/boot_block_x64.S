// The X64 boot block: the last BOOT_BLOCK_X64_SIZE bytes of the ROM, ending
// at 4 GiB. As the IA-32 block (boot_block.S) it enables A20, loads a GDT and
// enters 32-bit protected mode; then it turns on PAE, loads the page tables,
// sets long mode in EFER, turns on paging and jumps to 64-bit code, which
// puts the stack at the top of temporary RAM and calls the foundation's
// entry in the Microsoft x64 convention, whose address the ROM packer wrote
// into the entry slot.
//
// The page tables map the first 4 GiB one to one with 2 MiB pages (the ROM,
// low RAM and the memory the foundation uses after discovery all lie there).
// They are part of the block, in the ROM: nothing needs writing before
// paging is on, and they are the same for every ROM. The processor sets the
// accessed bit of every entry it uses and the dirty bit of a page it writes
// unless they are already set, and a write to the ROM goes nowhere, so both
// are set here in advance: no walk ever needs to write to a table.
//
// Every address is taken relative to the block's end, so the block needs no
// relocation: L - block_end is L's address below 4 GiB, and
// L - block_end + 0x10000 its offset in the reset code segment. The block's
// size is a multiple of 4 KiB, so each table is page-aligned at 4 GiB.
#include "qemu_foundation/boot_block_layout.h"

#define SEG16(L) ((L) - block_end + 0x10000)
#define FLAT(L) ((L) - block_end)
#include "qemu_foundation/boot_block_start.h"

// [intel/vol3] 4.5: present, writable, accessed; a 2 MiB page also dirty and large.
#define TABLE_ENTRY 0x23
#define LARGE_PAGE_ENTRY 0xE3
#define CR4_PAE 0x20
#define CR0_PG 0x80000000
#define MSR_EFER 0xC0000080
#define EFER_LME 0x100

  .text
  .code16
block_start:

pml4:
  .long FLAT(pdpt) + TABLE_ENTRY, 0
  .fill 511, 8, 0
pdpt:
  .irp n, 0, 1, 2, 3
  .long FLAT(page_directories) + 0x1000 * \n + TABLE_ENTRY, 0
  .endr
  .fill 508, 8, 0
page_directories:
  .set page, 0
  .rept 4 * 512
  .long (page << 21) | LARGE_PAGE_ENTRY, 0
  .set page, page + 1
  .endr

  .org BOOT_BLOCK_X64_SIZE - 0x1000
gdt:
  .quad 0
  .quad 0x00CF9B000000FFFF  // BOOT_CODE_SELECTOR: base 0, limit 4 GiB, 32-bit code
  .quad 0x00CF93000000FFFF  // BOOT_DATA_SELECTOR: base 0, limit 4 GiB, data
  .quad 0x00AF9B000000FFFF  // BOOT_CODE64_SELECTOR: 64-bit code
gdt_end:
gdtr:
  .word gdt_end - gdt - 1
  .long FLAT(gdt)

start16:
  ENTER_PROTECTED_MODE

  .code32
start32:
  LOAD_FLAT_DATA_SEGMENTS
  movl %cr4, %eax
  orl $CR4_PAE, %eax
  movl %eax, %cr4
  movl $FLAT(pml4), %eax
  movl %eax, %cr3
  movl $MSR_EFER, %ecx
  rdmsr
  orl $EFER_LME, %eax
  wrmsr
  movl %cr0, %eax
  orl $CR0_PG, %eax
  movl %eax, %cr0
  ljmpl $BOOT_CODE64_SELECTOR, $FLAT(start64)

  .code64
  // Call-frame information for the symbol file (boot_block.debug): the
  // return address is undefined here, so a debugger's backtrace ends in the
  // foundation's entry and this block rather than running on into the
  // stack's top. It adds no byte to the block.
  .cfi_sections .debug_frame
start64:
  .cfi_startproc
  .cfi_def_cfa %rsp, 0
  .cfi_undefined %rip
  movl $(TEMP_RAM_BASE + TEMP_RAM_SIZE), %esp
  // FoundationEntry(TempRamBase, TempRamSize, VolumeBase): RCX, RDX, R8,
  // and the 32-byte shadow area above the return address.
  subq $32, %rsp
  movl $TEMP_RAM_BASE, %ecx
  movl $TEMP_RAM_SIZE, %edx
  movq volume_slot(%rip), %r8
  callq *entry_slot(%rip)
.Lhalt:
  // The foundation does not return; stop here if it ever does.
  cli
  hlt
  jmp .Lhalt
  .cfi_endproc

  .org BOOT_BLOCK_X64_SIZE - BOOT_BLOCK_X64_ENTRY_SLOT, 0xCC
entry_slot:
  .quad 0
volume_slot:
  .quad 0
  .org BOOT_BLOCK_X64_SIZE - 0x10, 0xCC
  .code16
reset_vector:
  jmp start16
  .org BOOT_BLOCK_X64_SIZE, 0xCC
block_end:
