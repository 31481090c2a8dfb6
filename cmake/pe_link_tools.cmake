# The host programs the target links call (cmake/pe_link.sh): pe_compact,
# which cuts each image's headers, pe_frame_base, which makes the symbol
# file's stack slots relative to each function's call frame address, and
# pe_symbols, which pairs the image with its symbol file. Built with the host compiler when the target flavour is
# configured: that flavour's own compiler makes target images only.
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

foreach(Tool pe_compact pe_frame_base pe_symbols)
  # Every source of the tool's folder but its tests, each compiled apart with
  # its dependency list, then linked.
  file(GLOB Sources ${CMAKE_SOURCE_DIR}/tools/${Tool}/*.cpp)
  list(FILTER Sources EXCLUDE REGEX "_test\\.cpp$")
  set(Binary ${PEI_LINK_TOOLS_DIR}/${Tool})
  set(Objects ${PEI_LINK_TOOLS_DIR}/${Tool}.objects)
  set(Stamp ${PEI_LINK_TOOLS_DIR}/${Tool}.stamp)
  # The folder itself: a source added or removed changes its time.
  set(Inputs ${CMAKE_SOURCE_DIR}/tools/${Tool} ${Sources})
  file(GLOB DepFiles ${Objects}/*.d)
  foreach(DepFile ${DepFiles})
    pei_read_depfile(${DepFile} Named)
    list(APPEND Inputs ${Named})
  endforeach()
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
    file(REMOVE_RECURSE ${Objects})
    file(MAKE_DIRECTORY ${Objects})
    set(Built)
    set(Inputs ${CMAKE_SOURCE_DIR}/tools/${Tool})
    foreach(Source ${Sources})
      get_filename_component(Name ${Source} NAME_WE)
      execute_process(
        COMMAND ${PEI_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR} -MMD -MF ${Objects}/${Name}.d
          -c ${Source} -o ${Objects}/${Name}.o
        RESULT_VARIABLE Result ERROR_VARIABLE Errors)
      if(NOT Result EQUAL 0)
        message(FATAL_ERROR "cannot build ${Binary}:\n${Errors}")
      endif()
      list(APPEND Built ${Objects}/${Name}.o)
      pei_read_depfile(${Objects}/${Name}.d Named)
      list(APPEND Inputs ${Named})
    endforeach()
    execute_process(COMMAND ${PEI_HOST_CXX} ${Built} -o ${Binary}.new RESULT_VARIABLE Result ERROR_VARIABLE Errors)
    if(NOT Result EQUAL 0)
      message(FATAL_ERROR "cannot link ${Binary}:\n${Errors}")
    endif()
    file(COPY_FILE ${Binary}.new ${Binary} ONLY_IF_DIFFERENT)
    file(REMOVE ${Binary}.new)
    file(TOUCH ${Stamp})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Inputs})
endforeach()
# What every target image's link depends on besides its objects: a change to
# the link step's script or programs links the images again.
set(PEI_LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/pe_link.sh ${PEI_LINK_TOOLS_DIR}/pe_compact
  ${PEI_LINK_TOOLS_DIR}/pe_frame_base ${PEI_LINK_TOOLS_DIR}/pe_symbols)
