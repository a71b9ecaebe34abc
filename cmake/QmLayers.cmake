# The architecture, enforced by the build.
#
# Every library of the project declares its layer and the headers it offers:
#
#   qm_component(<target> LAYER <layer> [SUBSYSTEM <name>]
#                [DIRS <repo-relative folders...>] [HEADERS <files beside this CMakeLists...>])
#
# Headers are offered through an include root of the target's own
# (build/include/<target>/), holding symbolic links named by the path the
# code includes them by ("runtime/variant.h", "rest/"). A target's sources see
# the roots of what it links and nothing else, so a file that includes a
# header of a library its target does not link fails to compile.
#
# Links must point down the layers (qm_check_layering, run once at the end of
# the top-level CMakeLists.txt, fails the configure otherwise):
#
#   base      the annotated Mutex and the lock annotations, header-only
#   engine    the engine stand-in                         -> base
#   runtime   Apps, futures, schedulers, Variant, logging, heartbeat, stores -> base
#   rest      the HTTP transport                          -> runtime
#   client    auth, database, remote_config, app_check    -> rest, runtime;
#             never another client (SUBSYSTEM tells them apart)
#   bridge    channel bridges                             -> client, rest, runtime, engine
#   host      the registration list and the executable    -> bridge, runtime, engine
#   tool      the console and other programs              -> anything but emulator
#   emulator  the local service stand-in, its own tower   -> emulator only
#   pipewren  the stream library, its own tower           -> nothing of ours
#   test      tests, benchmarks, fuzzers                  -> anything
include_guard(GLOBAL)

set(QM_LAYER_ALLOWED_base "base")
set(QM_LAYER_ALLOWED_engine "base;engine")
set(QM_LAYER_ALLOWED_runtime "base;runtime")
set(QM_LAYER_ALLOWED_rest "base;runtime;rest")
set(QM_LAYER_ALLOWED_client "base;runtime;rest;client")
set(QM_LAYER_ALLOWED_bridge "base;engine;runtime;rest;client;bridge")
set(QM_LAYER_ALLOWED_host "base;engine;runtime;bridge;host")
set(QM_LAYER_ALLOWED_tool "base;engine;runtime;rest;client;bridge;host;tool")
set(QM_LAYER_ALLOWED_emulator "base;emulator")
set(QM_LAYER_ALLOWED_pipewren "pipewren")
set(QM_LAYER_ALLOWED_test "base;engine;runtime;rest;client;bridge;host;tool;emulator;pipewren;test")

# Symbolic links are recreated on every configure, so a header removed from a
# list stops being reachable at once.
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/include)

function(qm_component target)
  cmake_parse_arguments(C "" "LAYER;SUBSYSTEM" "DIRS;HEADERS" ${ARGN})
  if(NOT DEFINED QM_LAYER_ALLOWED_${C_LAYER})
    message(FATAL_ERROR "qm_component(${target}): unknown LAYER '${C_LAYER}'")
  endif()
  if(NOT C_SUBSYSTEM)
    set(C_SUBSYSTEM ${C_LAYER})
  endif()
  set_target_properties(${target} PROPERTIES QM_LAYER ${C_LAYER} QM_SUBSYSTEM ${C_SUBSYSTEM})

  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(links)
  foreach(dir IN LISTS C_DIRS)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "qm_component(${target}): no folder ${dir}")
    endif()
    list(APPEND links ${dir})
  endforeach()
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header IN LISTS C_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "qm_component(${target}): no header ${here}/${header}")
    endif()
    list(APPEND links ${here}/${header})
  endforeach()
  foreach(link IN LISTS links)
    get_filename_component(parent ${root}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${link} ${root}/${link} SYMBOLIC)
  endforeach()
  if(links)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE ${root})
    else()
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endif()
endfunction()

# Collects every target defined in `dir` and below.
function(qm_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qm_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qm_check_layering)
  qm_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(errors)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(layer ${target} QM_LAYER)
    if(NOT layer)
      list(APPEND errors "${target} declares no layer (qm_component, qm_test, qm_bench or qm_fuzz)")
      continue()
    endif()
    get_target_property(subsystem ${target} QM_SUBSYSTEM)
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(deps)
    foreach(dep IN LISTS direct interface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(dep STREQUAL "" OR dep MATCHES "NOTFOUND$" OR dep MATCHES "^\\$<" OR dep MATCHES "::")
        continue()
      endif()
      list(APPEND deps ${dep})
    endforeach()
    list(REMOVE_DUPLICATES deps)
    foreach(dep IN LISTS deps)
      if(NOT TARGET ${dep})
        if(dep MATCHES "^qm_|^pipewren")
          list(APPEND errors "${target} links ${dep}, which no folder defines")
        endif()
        continue()
      endif()
      get_target_property(imported ${dep} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(dep_layer ${dep} QM_LAYER)
      get_target_property(dep_subsystem ${dep} QM_SUBSYSTEM)
      if(NOT dep_layer IN_LIST QM_LAYER_ALLOWED_${layer})
        list(APPEND errors "${target} (${layer}) may not link ${dep} (${dep_layer})")
      elseif(layer STREQUAL "client" AND dep_layer STREQUAL "client"
             AND NOT subsystem STREQUAL dep_subsystem)
        list(APPEND errors "${target} (client ${subsystem}) may not link another client, ${dep} (${dep_subsystem})")
      endif()
    endforeach()
  endforeach()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Layering violations:\n  ${text}")
  endif()
endfunction()
