# The host programs the target links call (cmake/pe_link.sh): pe_compact,
# which cuts each image's headers, and pe_symbols, which pairs it with its
# symbol file. Built with the host compiler when the target flavour is
# configured: that flavour's own compiler makes IA-32 images only.
#
# A program is compiled again only when a file it was compiled from (as the
# compiler's dependency list names them) is newer than its stamp, and it is
# replaced only when the new binary differs: every image's link depends on
# these programs, so configuring with nothing changed relinks nothing.
find_program(PEI_HOST_CXX NAMES g++ c++ REQUIRED)
set(PEI_LINK_TOOLS_DIR ${CMAKE_BINARY_DIR}/host_tools)
file(MAKE_DIRECTORY ${PEI_LINK_TOOLS_DIR})

# The files a dependency list (make syntax, as -MMD writes it) names.
function(pei_read_depfile DepFile OutVar)
  file(READ ${DepFile} Text)
  string(REGEX REPLACE "\\\\\n" " " Text "${Text}")
  string(REGEX REPLACE "^[^:]*:" "" Text "${Text}")
  string(REGEX REPLACE "[ \t\n]+" ";" Text "${Text}")
  list(FILTER Text EXCLUDE REGEX "^$")
  set(${OutVar} ${Text} PARENT_SCOPE)
endfunction()

foreach(Tool pe_compact pe_symbols)
  set(Source ${CMAKE_SOURCE_DIR}/tools/${Tool}/${Tool}.cpp)
  set(Binary ${PEI_LINK_TOOLS_DIR}/${Tool})
  set(DepFile ${PEI_LINK_TOOLS_DIR}/${Tool}.d)
  set(Stamp ${PEI_LINK_TOOLS_DIR}/${Tool}.stamp)
  set(Inputs ${Source})
  if(EXISTS ${DepFile})
    pei_read_depfile(${DepFile} Inputs)
  endif()
  set(Stale FALSE)
  if(NOT EXISTS ${Binary} OR NOT EXISTS ${Stamp})
    set(Stale TRUE)
  endif()
  foreach(Input ${Inputs})
    if(NOT EXISTS ${Input} OR ${Input} IS_NEWER_THAN ${Stamp})
      set(Stale TRUE)
    endif()
  endforeach()
  if(Stale)
    execute_process(
      COMMAND ${PEI_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR} -MMD -MF ${DepFile}
        ${Source} -o ${Binary}.new
      RESULT_VARIABLE Result ERROR_VARIABLE Errors)
    if(NOT Result EQUAL 0)
      message(FATAL_ERROR "cannot build ${Binary}:\n${Errors}")
    endif()
    file(COPY_FILE ${Binary}.new ${Binary} ONLY_IF_DIFFERENT)
    file(REMOVE ${Binary}.new)
    file(TOUCH ${Stamp})
    pei_read_depfile(${DepFile} Inputs)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Inputs})
endforeach()
# What every target image's link depends on besides its objects: a change to
# the link step's script or programs links the images again.
set(PEI_LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/pe_link.sh ${PEI_LINK_TOOLS_DIR}/pe_compact
  ${PEI_LINK_TOOLS_DIR}/pe_symbols)
