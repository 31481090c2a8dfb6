# The host program the target links call (cmake/pe_link.sh), built with the
# host compiler when the target flavour is configured: that flavour's own
# compiler makes IA-32 images only. A change to its sources configures again.
set(PEI_PE_SYMBOLS_SOURCE ${CMAKE_SOURCE_DIR}/tools/pe_symbols/pe_symbols.cpp)
file(GLOB PEI_PE_SYMBOLS_HEADERS ${CMAKE_SOURCE_DIR}/pe_image/*.h ${CMAKE_SOURCE_DIR}/host_pi/*.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PEI_PE_SYMBOLS_SOURCE} ${PEI_PE_SYMBOLS_HEADERS}
  ${CMAKE_SOURCE_DIR}/pei_support/unaligned.h ${CMAKE_SOURCE_DIR}/pi/base.h)
find_program(PEI_HOST_CXX NAMES g++ c++ REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host_tools)
execute_process(
  COMMAND ${PEI_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR} ${PEI_PE_SYMBOLS_SOURCE} -o ${PEI_PE_SYMBOLS}
  RESULT_VARIABLE PEI_PE_SYMBOLS_RESULT ERROR_VARIABLE PEI_PE_SYMBOLS_ERRORS)
if(NOT PEI_PE_SYMBOLS_RESULT EQUAL 0)
  message(FATAL_ERROR "cannot build ${PEI_PE_SYMBOLS}:\n${PEI_PE_SYMBOLS_ERRORS}")
endif()
