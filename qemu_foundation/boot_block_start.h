// What both boot blocks do first, as assembler macros for their .S files:
// from the reset vector in real mode to 32-bit protected mode on the
// block's flat GDT. SEG16 and FLAT are the including block's (addresses
// relative to its end), defined before it is included.
#pragma once

// Fast A20 gate (port 0x92 bit 1), so addresses above 1 MiB do not wrap;
// the GDT at gdtr loaded through the reset code segment, protection on, and
// a far jump to start32 in the 32-bit code segment.
.macro ENTER_PROTECTED_MODE
  cli
  cld
  inb $0x92, %al
  orb $0x02, %al
  andb $0xFE, %al
  outb %al, $0x92
  lgdtl %cs:SEG16(gdtr)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $BOOT_CODE_SELECTOR, $FLAT(start32)
.endm

// Every data segment register on the flat data segment.
.macro LOAD_FLAT_DATA_SEGMENTS
  movw $BOOT_DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
.endm
