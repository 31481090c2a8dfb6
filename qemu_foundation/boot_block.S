// The boot block: the last BOOT_BLOCK_SIZE bytes of the ROM, ending at
// 4 GiB. The processor starts in real mode at 0xFFFFFFF0 with the code
// segment based at 0xFFFF0000; this code enables A20, loads a flat GDT,
// enters 32-bit protected mode, puts the stack at the top of temporary RAM
// and calls the foundation's entry, whose address the ROM packer wrote into
// the entry slot. Every address is taken relative to the block's end, so the
// block needs no relocation: L - block_end is L's address below 4 GiB, and
// L - block_end + 0x10000 its offset in the reset code segment.
#include "qemu_foundation/boot_block_layout.h"

#define SEG16(L) ((L) - block_end + 0x10000)
#define FLAT(L) ((L) - block_end)
#include "qemu_foundation/boot_block_start.h"

  .text
  .code16
block_start:

  .p2align 3
gdt:
  .quad 0
  .quad 0x00CF9B000000FFFF  // BOOT_CODE_SELECTOR: base 0, limit 4 GiB, 32-bit code
  .quad 0x00CF93000000FFFF  // BOOT_DATA_SELECTOR: base 0, limit 4 GiB, 32-bit data
gdt_end:
gdtr:
  .word gdt_end - gdt - 1
  .long FLAT(gdt)

start16:
  ENTER_PROTECTED_MODE

  .code32
  // Call-frame information for the symbol file (boot_block.debug): the
  // return address is undefined here, so a debugger's backtrace ends in the
  // foundation's entry and this block rather than running on into the
  // stack's top. It adds no byte to the block.
  .cfi_sections .debug_frame
start32:
  .cfi_startproc
  .cfi_def_cfa %esp, 0
  .cfi_undefined %eip
  LOAD_FLAT_DATA_SEGMENTS
  movl $(TEMP_RAM_BASE + TEMP_RAM_SIZE), %esp
  // FoundationEntry(TempRamBase, TempRamSize, VolumeBase), cdecl.
  pushl FLAT(volume_slot)
  pushl $TEMP_RAM_SIZE
  pushl $TEMP_RAM_BASE
  calll *FLAT(entry_slot)
.Lhalt:
  // The foundation does not return; stop here if it ever does.
  cli
  hlt
  jmp .Lhalt
  .cfi_endproc

  .org BOOT_BLOCK_SIZE - BOOT_BLOCK_ENTRY_SLOT, 0xCC
entry_slot:
  .long 0
volume_slot:
  .long 0
  .org BOOT_BLOCK_SIZE - 0x10, 0xCC
  .code16
reset_vector:
  jmp start16
  .org BOOT_BLOCK_SIZE, 0xCC
block_end:
