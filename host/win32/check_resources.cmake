# Checks that an executable carries the resources its code loads by number: a
# missing one is no build error, LoadIcon just returns nothing at run time.
#   cmake -DTOOL=<objdump> -DEXECUTABLE=<file> -DEXPECTED=<type:id;type:id...> -P check_resources.cmake
# Types and ids are decimal (14 is RT_GROUP_ICON, 24 RT_MANIFEST); read from
# the resource directory that objdump -p lists.
cmake_minimum_required(VERSION 3.25)

foreach(var TOOL EXECUTABLE EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_resources: ${var} not set")
  endif()
endforeach()

execute_process(COMMAND ${TOOL} -p ${EXECUTABLE} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_resources: ${TOOL} failed on ${EXECUTABLE}")
endif()

# "010   Entry: ID: 0x00000e, ..." under the type table is a type; the same
# two levels deeper, under that type's name table, a resource of that type.
set(found "")
set(in_resources FALSE)
set(type "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "Resource Directory section")
    set(in_resources TRUE)
  elseif(in_resources AND line MATCHES "^[0-9a-fA-F]+( +)Entry: ID: 0x([0-9a-fA-F]+)")
    string(LENGTH "${CMAKE_MATCH_1}" depth)
    math(EXPR id "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
    if(depth EQUAL 3)
      set(type ${id})
    elseif(depth EQUAL 5)
      list(APPEND found "${type}:${id}")
    endif()
  endif()
endforeach()

set(missing "")
foreach(resource IN LISTS EXPECTED)
  if(NOT resource IN_LIST found)
    list(APPEND missing "${resource}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "check_resources: ${EXECUTABLE} lacks ${missing} (it has: ${found})")
endif()
message(STATUS "check_resources: ${EXECUTABLE} has ${EXPECTED}")
