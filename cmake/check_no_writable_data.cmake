# cmake -DMAP=<image>.map [-DIMAGE=<image>] -P check_no_writable_data.cmake
#
# Fails when the linker map of a target image lists writable data: a .data
# or .bss contribution (or one of their $-suffixed parts) of non-zero length.
# The link merges .data (and the .bss that lld folds into it) into the
# read-only, executable .text, so the section table no longer shows such data
# and pe_check cannot see it; the map still names every contribution. A
# module executes in place from flash, where a write would fault or be lost.
# On failure the image is removed, so the next build links it again.
if(NOT DEFINED MAP)
  message(FATAL_ERROR "check_no_writable_data: MAP is not set")
endif()
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "check_no_writable_data: ${MAP}: no such linker map")
endif()

file(STRINGS "${MAP}" Lines)
set(Found "")
foreach(Line IN LISTS Lines)
  # Section table rows: " 0001:00000014 00000004H .bss     CODE"
  if(Line MATCHES "^ [0-9A-Fa-f]+:[0-9A-Fa-f]+ ([0-9A-Fa-f]+)H (\\.(data|bss)[^ ]*)")
    set(Length "${CMAKE_MATCH_1}")
    set(Name "${CMAKE_MATCH_2}")
    if(NOT Length MATCHES "^0+$")
      list(APPEND Found "${Name} (0x${Length} bytes)")
    endif()
  endif()
endforeach()

if(Found)
  list(JOIN Found ", " Text)
  if(DEFINED IMAGE)
    file(REMOVE "${IMAGE}")
  endif()
  # A plain message keeps the line whole (an error message is re-wrapped at
  # spaces, which would split it wherever the path's length puts the breaks).
  message("${MAP}: writable data in a read-only image: ${Text}")
  message(FATAL_ERROR "check_no_writable_data: refused")
endif()
