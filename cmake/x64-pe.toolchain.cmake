# Freestanding X64 PE32+ images for PEI, by the rules of the IA-32 images
# (cmake/ia32-pe.toolchain.cmake): clang compiles COFF objects for x86-64,
# lld-link links them into an EFI boot-service-driver image that keeps its
# base relocations (DIR64), imports nothing and has no writable sections.
# Built in build/target-x64 (make images ARCH=x64).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(PEI_CLANG NAMES clang-14 clang REQUIRED)
find_program(PEI_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${PEI_CLANG})
set(CMAKE_CXX_COMPILER ${PEI_CLANGXX})

# Code generation as for IA-32: no exceptions, RTTI, unwind tables or stack
# probes; general registers only (no SSE, MMX or x87 code); no library calls
# the compiler may assume beyond memcpy/memset; link-time optimisation. The
# target's calling convention is the Microsoft x64 one PI names; nothing may
# be kept below the stack pointer (-mno-red-zone), where an interrupt or
# exception frame would overwrite it.
set(PEI_TARGET_FLAGS
  "--target=x86_64-pc-windows-msvc -ffreestanding -fno-builtin -nostdinc++ \
-fno-exceptions -fno-rtti -fno-unwind-tables -fno-asynchronous-unwind-tables \
-fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only -mno-sse -mno-mmx -mno-3dnow -mno-red-zone \
-fno-threadsafe-statics -fno-use-cxa-atexit -fms-extensions -Os -flto -gdwarf -DPEI_TARGET_BUILD=1")
set(CMAKE_C_FLAGS_INIT "${PEI_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PEI_TARGET_FLAGS}")

# The IA-32 link (equal file and section alignment of 16, constants and data
# merged into .text, the same link step with its symbol file and header
# compaction) for x64. The linker's default base, 0x140000000, lies above
# 4 GiB: every image is rebased to where it runs, so an address a relocation
# missed shows at once instead of working by chance below 4 GiB.
set(PEI_LINK_FLAGS "/nologo /nodefaultlib /machine:x64 /subsystem:efi_boot_service_driver /driver /dynamicbase \
/fixed:no /align:16 /filealign:16 /opt:ref /opt:icf /merge:.rdata=.text /merge:.data=.text /incremental:no")
include(${CMAKE_CURRENT_LIST_DIR}/pe_link_rule.cmake)
