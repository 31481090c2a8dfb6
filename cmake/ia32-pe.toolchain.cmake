# Freestanding IA-32 PE32 images for PEI: clang compiles COFF objects for
# i686, lld-link links them into an EFI boot-service-driver image that keeps
# its base relocations, imports nothing and has no writable sections.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The shipped build is clang at -Os with link-time optimisation. A variant
# (make images VARIANT=..., into build/target-VARIANT) builds the same
# sources with another compiler (gcc: Debian's mingw-w64 cross compiler,
# whose COFF objects lld-link links the same way), optimisation level (-O1,
# -O2, -Os, -Oz) or without link-time optimisation (gcc variants always).
set(PEI_VARIANT_COMPILER "clang" CACHE STRING "clang or gcc")
set(PEI_VARIANT_OPT "-Os" CACHE STRING "-O1, -O2, -Os or -Oz")
set(PEI_VARIANT_LTO ON CACHE BOOL "link-time optimisation (clang only)")

find_program(PEI_CLANG NAMES clang-14 clang REQUIRED)

# Code generation: no exceptions, RTTI, unwind tables or stack probes; no
# SSE/MMX/x87 registers (general registers only, as before memory and FPU
# set-up); no library calls the compiler may assume beyond memcpy/memset,
# which pei_support provides. With link-time optimisation over the module and
# pei_support together, the small gateway and HOB helpers are inlined or
# dropped where a module does not need them as calls (smaller images, fewer
# instructions per service call); the code-generation rules above travel with
# every function into the link-time code generator.
set(PEI_COMMON_FLAGS "-ffreestanding -fno-builtin -nostdinc++ \
-fno-exceptions -fno-rtti -fno-unwind-tables -fno-asynchronous-unwind-tables \
-fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only -mno-sse -mno-mmx -mno-3dnow \
-fno-threadsafe-statics -fno-use-cxa-atexit ${PEI_VARIANT_OPT} -gdwarf -DPEI_TARGET_BUILD=1")
if(PEI_VARIANT_COMPILER STREQUAL "gcc")
  find_program(PEI_GCC NAMES i686-w64-mingw32-gcc REQUIRED)
  find_program(PEI_GXX NAMES i686-w64-mingw32-g++ REQUIRED)
  set(CMAKE_C_COMPILER ${PEI_GCC})
  set(CMAKE_CXX_COMPILER ${PEI_GXX})
  set(PEI_VARIANT_LTO OFF CACHE BOOL "" FORCE)
  # clang's own attributes are unknown to gcc.
  set(PEI_TARGET_FLAGS "${PEI_COMMON_FLAGS} -Wno-attributes")
  set(CMAKE_ASM_FLAGS_INIT "-DPEI_TARGET_BUILD=1")
else()
  find_program(PEI_CLANGXX NAMES clang++-14 clang++ REQUIRED)
  set(CMAKE_C_COMPILER ${PEI_CLANG})
  set(CMAKE_CXX_COMPILER ${PEI_CLANGXX})
  set(PEI_TARGET_FLAGS "--target=i686-pc-windows-msvc -fms-extensions ${PEI_COMMON_FLAGS}")
  if(PEI_VARIANT_LTO)
    string(APPEND PEI_TARGET_FLAGS " -flto")
  else()
    # The link of the shipped image takes the objects' DWARF out with
    # llvm-objcopy (pe_link.sh), which renumbers their symbols: no
    # address-significance table, which names symbols by number.
    string(APPEND PEI_TARGET_FLAGS " -fno-addrsig")
  endif()
  # The assembly routines (.S, preprocessed) for the same target.
  set(CMAKE_ASM_FLAGS_INIT "--target=i686-pc-windows-msvc -DPEI_TARGET_BUILD=1")
endif()
set(CMAKE_C_FLAGS_INIT "${PEI_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PEI_TARGET_FLAGS}")

# Equal file and section alignment: the image lies in the volume exactly as
# it executes in place. 16 bytes, the alignment the code gives its functions,
# so that no section starts later than it must. Constants and whatever data
# there is go into .text (lld folds .bss into .data), so the image has one
# section besides .reloc and no empty header slot; a module keeps no
# writable data, and the map written beside the image lets check_no_writable_data.cmake prove it after every link.
# Every image is linked by cmake/pe_link.sh, which also writes its symbol file
# (IMAGE.debug, DWARF) and keeps the image free of anything that differs from
# build to build (time stamp 0, no paths).
set(PEI_LINK_FLAGS "/nologo /nodefaultlib /subsystem:efi_boot_service_driver /driver /dynamicbase /fixed:no \
/align:16 /filealign:16 /safeseh:no /opt:ref /opt:icf /merge:.rdata=.text /merge:.data=.text /incremental:no")
include(${CMAKE_CURRENT_LIST_DIR}/pe_link_rule.cmake)
