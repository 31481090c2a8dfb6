# PEI_TOOLS_VERSION: what the host tools' --version prints, the commit they
# were built from ("unknown" outside a git checkout).
if(NOT DEFINED PEI_TOOLS_VERSION)
  execute_process(COMMAND git describe --always --dirty WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE PEI_TOOLS_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT PEI_TOOLS_VERSION)
    set(PEI_TOOLS_VERSION unknown)
  endif()
endif()
