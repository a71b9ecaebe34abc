# Checks that a built library exports exactly the expected plain C names.
#   cmake -DFORMAT=elf|pe -DTOOL=<nm|objdump> -DLIBRARY=<file>
#         -DEXPECTED=<name;name...> [-DALLOWED_IMPORTS=<dll;dll...>] -P check_exports.cmake
# ELF: the defined dynamic symbols (nm -D --defined-only). PE: the export
# name table (objdump -p); with ALLOWED_IMPORTS, also that the DLL needs no
# other DLL (a compiler runtime DLL would be missing on a user's machine).
cmake_minimum_required(VERSION 3.25)

foreach(var FORMAT TOOL LIBRARY EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} not set")
  endif()
endforeach()

if(FORMAT STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
elseif(FORMAT STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
else()
  message(FATAL_ERROR "check_exports: FORMAT must be elf or pe, not '${FORMAT}'")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${TOOL} failed on ${LIBRARY}")
endif()

set(exported "")
set(imported "")
set(in_name_table FALSE)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(FORMAT STREQUAL "elf")
    # "0000000000001130 T pipewren_create"; names may carry "@VERSION".
    if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ @]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  else()
    if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_name_table TRUE)
    elseif(in_name_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ ]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_name_table AND line STREQUAL "")
      set(in_name_table FALSE)
    endif()
    if(line MATCHES "DLL Name: +(.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      list(APPEND imported "${dll}")
    endif()
  endif()
endforeach()

list(SORT exported)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  message(FATAL_ERROR "${LIBRARY} exports [${exported}]\n  unexpected: [${extra}]\n  missing: [${missing}]")
endif()

if(DEFINED ALLOWED_IMPORTS)
  string(TOLOWER "${ALLOWED_IMPORTS}" allowed)
  foreach(dll IN LISTS imported)
    if(NOT dll IN_LIST allowed)
      message(FATAL_ERROR "${LIBRARY} needs ${dll}, which is not among [${allowed}]")
    endif()
  endforeach()
endif()
message(STATUS "${LIBRARY} exports exactly [${exported}]")
