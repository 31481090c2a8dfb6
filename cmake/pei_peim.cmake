# pei_add_peim(NAME ENTRY OUTPUT_DIR [SECTIONS] [STANDALONE] SOURCES...)
# A target-flavour PE image (PE32, or PE32+ in the X64 flavour) linked against
# pei_support, entered at ENTRY and written as OUTPUT_DIR/NAME.efi. SECTIONS
# compiles one section per function and datum, so that the link drops what
# the image never calls. STANDALONE links no library: the image has the PI
# headers and its own sources only.
function(pei_add_peim Name Entry OutputDir)
  cmake_parse_arguments(PARSE_ARGV 3 Peim "SECTIONS;STANDALONE" "" "")
  add_executable(${Name} ${Peim_UNPARSED_ARGUMENTS})
  if(Peim_STANDALONE)
    target_link_libraries(${Name} PRIVATE pi)
  else()
    target_link_libraries(${Name} PRIVATE pei_support)
  endif()
  target_link_options(${Name} PRIVATE /entry:${Entry})
  if(Peim_SECTIONS)
    target_compile_options(${Name} PRIVATE -ffunction-sections -fdata-sections)
  endif()
  # The suffix is set here: the Generic platform files reset the toolchain's.
  set_target_properties(${Name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OutputDir} SUFFIX ".efi"
    LINK_DEPENDS "${PEI_LINK_DEPENDS}")
endfunction()
