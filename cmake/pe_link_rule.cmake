# What both target toolchain files share, included at their end once they
# have set PEI_LINK_FLAGS: the LLVM linker and archiver, and the link rule.
# Every image is linked by pe_link.sh, which also writes its symbol file
# (IMAGE.debug, DWARF) and keeps the image free of anything that differs
# from build to build (time stamp 0, no paths); the linker map it writes
# beside the image lets check_no_writable_data.cmake prove after every link
# that the image keeps no writable data.
find_program(PEI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(PEI_LLVM_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
set(CMAKE_AR ${PEI_LLVM_AR})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(PEI_LINK_TOOLS "${CMAKE_BINARY_DIR}/host_tools")
set(CMAKE_CXX_LINK_EXECUTABLE
  "bash ${CMAKE_CURRENT_LIST_DIR}/pe_link.sh ${PEI_LINK_TOOLS} <TARGET> ${PEI_LLD_LINK} ${PEI_LINK_FLAGS} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /map:<TARGET>.map"
  "${CMAKE_COMMAND} -DMAP=<TARGET>.map -DIMAGE=<TARGET> -P ${CMAKE_CURRENT_LIST_DIR}/check_no_writable_data.cmake")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
