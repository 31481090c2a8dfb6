# The host programs the target links call (cmake/pe_link.sh): pe_compact,
# which cuts each image's headers, and pe_symbols, which pairs it with its
# symbol file. Built with the host compiler when the target flavour is
# configured: that flavour's own compiler makes target images only. A change
# to their sources configures again.
file(GLOB PEI_LINK_TOOL_HEADERS ${CMAKE_SOURCE_DIR}/pe_image/*.h ${CMAKE_SOURCE_DIR}/host_pi/*.h)
find_program(PEI_HOST_CXX NAMES g++ c++ REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host_tools)
foreach(Tool pe_compact pe_symbols)
  set(Source ${CMAKE_SOURCE_DIR}/tools/${Tool}/${Tool}.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Source} ${PEI_LINK_TOOL_HEADERS}
    ${CMAKE_SOURCE_DIR}/pei_support/unaligned.h ${CMAKE_SOURCE_DIR}/pi/base.h)
  execute_process(
    COMMAND ${PEI_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR} ${Source} -o ${CMAKE_BINARY_DIR}/host_tools/${Tool}
    RESULT_VARIABLE Result ERROR_VARIABLE Errors)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "cannot build ${CMAKE_BINARY_DIR}/host_tools/${Tool}:\n${Errors}")
  endif()
endforeach()
# What every target image's link depends on besides its objects: a change to
# the link step's script or programs links the images again.
set(PEI_LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/pe_link.sh ${CMAKE_BINARY_DIR}/host_tools/pe_compact
  ${CMAKE_BINARY_DIR}/host_tools/pe_symbols)
