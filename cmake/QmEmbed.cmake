# Embeds schema texts into libraries so that the FlatBuffers IDL parser can
# read them at run time, and optionally generates the C++ accessors for them
# with the system's flatc (generated headers are never committed: they assert
# the exact FlatBuffers version they were made with).
#
#   qm_embed_schema(TARGET <target> SCHEMA <file.fbs> SYMBOL <name>
#                   [NAMESPACE <c++ namespace>] [GENERATE_CPP] [FLATC_ARGS ...])
#
# Produces, under ${CMAKE_BINARY_DIR}/generated/<target>/schemas/ (an include
# root of the target's own, public, so only what links the target sees them):
#   <base>_schema.h / <base>_schema.cc   declare and define
#       extern const char <SYMBOL>[];        (NUL-terminated schema text)
#       extern const size_t <SYMBOL>Size;    (length without the NUL)
#     in NAMESPACE (default firebase::schemas);
#   <base>_generated.h                     with GENERATE_CPP (flatc --cpp).
# Include them as "schemas/<base>_schema.h" and "schemas/<base>_generated.h".
#
# This file also serves as the script that writes the embedded source
# (cmake -P with QM_EMBED_INPUT/OUTPUT_CC/OUTPUT_H/SYMBOL/NAMESPACE set).

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${QM_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes per line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  get_filename_component(input_name "${QM_EMBED_INPUT}" NAME)
  get_filename_component(header_name "${QM_EMBED_OUTPUT_H}" NAME)
  file(WRITE "${QM_EMBED_OUTPUT_H}.tmp"
"// Generated from ${input_name} at build time; do not edit.
#pragma once
#include <cstddef>
namespace ${QM_EMBED_NAMESPACE} {
extern const char ${QM_EMBED_SYMBOL}[];
extern const std::size_t ${QM_EMBED_SYMBOL}Size;
}  // namespace ${QM_EMBED_NAMESPACE}
")
  file(WRITE "${QM_EMBED_OUTPUT_CC}.tmp"
"// Generated from ${input_name} at build time; do not edit.
#include \"schemas/${header_name}\"
namespace ${QM_EMBED_NAMESPACE} {
const char ${QM_EMBED_SYMBOL}[] = {
    ${bytes}0x00};
const std::size_t ${QM_EMBED_SYMBOL}Size = ${size};
}  // namespace ${QM_EMBED_NAMESPACE}
")
  # Only touch the outputs when they change, so that dependents do not rebuild.
  file(COPY_FILE "${QM_EMBED_OUTPUT_H}.tmp" "${QM_EMBED_OUTPUT_H}" ONLY_IF_DIFFERENT)
  file(COPY_FILE "${QM_EMBED_OUTPUT_CC}.tmp" "${QM_EMBED_OUTPUT_CC}" ONLY_IF_DIFFERENT)
  file(REMOVE "${QM_EMBED_OUTPUT_H}.tmp" "${QM_EMBED_OUTPUT_CC}.tmp")
  return()
endif()

include_guard(GLOBAL)

set(QM_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qm_embed_schema)
  cmake_parse_arguments(E "GENERATE_CPP" "TARGET;SCHEMA;SYMBOL;NAMESPACE" "FLATC_ARGS" ${ARGN})
  if(NOT E_TARGET OR NOT E_SCHEMA OR NOT E_SYMBOL)
    message(FATAL_ERROR "qm_embed_schema needs TARGET, SCHEMA and SYMBOL")
  endif()
  if(NOT E_NAMESPACE)
    set(E_NAMESPACE "firebase::schemas")
  endif()
  get_filename_component(schema "${E_SCHEMA}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(base "${schema}" NAME_WE)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${E_TARGET}/schemas)
  set(out_h ${out_dir}/${base}_schema.h)
  set(out_cc ${out_dir}/${base}_schema.cc)
  file(MAKE_DIRECTORY ${out_dir})

  add_custom_command(
    OUTPUT ${out_h} ${out_cc}
    COMMAND ${CMAKE_COMMAND}
            -DQM_EMBED_INPUT=${schema}
            -DQM_EMBED_OUTPUT_H=${out_h}
            -DQM_EMBED_OUTPUT_CC=${out_cc}
            -DQM_EMBED_SYMBOL=${E_SYMBOL}
            -DQM_EMBED_NAMESPACE=${E_NAMESPACE}
            -P ${QM_EMBED_SCRIPT}
    DEPENDS ${schema} ${QM_EMBED_SCRIPT}
    COMMENT "Embedding ${base}.fbs"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out_h} ${out_cc})
  target_include_directories(${E_TARGET} PUBLIC ${CMAKE_BINARY_DIR}/generated/${E_TARGET})

  if(E_GENERATE_CPP)
    set(out_gen ${out_dir}/${base}_generated.h)
    add_custom_command(
      OUTPUT ${out_gen}
      COMMAND ${FLATC} --cpp ${E_FLATC_ARGS} -o ${out_dir} ${schema}
      DEPENDS ${schema}
      COMMENT "Generating ${base}_generated.h"
      VERBATIM)
    target_sources(${E_TARGET} PRIVATE ${out_gen})
  endif()
endfunction()
