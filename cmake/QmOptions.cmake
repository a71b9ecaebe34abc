# Warnings, sanitizers and build-speed settings shared by every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Lock rules are annotations (runtime/thread_annotations.h); a broken one
  # fails the build rather than waiting for a race to show it.
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(QM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QM_SANITIZE must be address, thread or empty, not '${QM_SANITIZE}'")
endif()

# Line tables (file, line, function) without variables: enough for a
# backtrace, a sanitizer report or stepping line by line, and a fraction of
# full debug info to compile. Beast and gtest expand into deep trees of
# inlined calls whose variable locations are most of -g's cost: the
# emulator's server compiles in half the time with line tables only.
# QM_LINE_TABLES_ONLY is empty in a build type without debug info, so that
# code which opts into it never gains debug info there.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(QM_LINE_TABLES_ONLY -gline-tables-only)
else()
  set(QM_LINE_TABLES_ONLY -g1)
endif()
if(NOT (QM_SANITIZE OR CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$"))
  set(QM_LINE_TABLES_ONLY "")
endif()

if(QM_SANITIZE)
  # Sanitizer reports need file and line, not variables.
  # -O1 keeps the sanitized tests fast without hiding what they look for.
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
  add_compile_options(${QM_LINE_TABLES_ONLY} -O1)
endif()

if(QM_FUZZ)
  # Coverage instrumentation everywhere; only fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A fast linker: lld, else mold, else the default. Links are a large share
# of a build with many test binaries. lld comes first: Debian's mold 1.10
# can place the read-only-after-relocation range of a program with an empty
# thread-local segment on a page it never maps, and the loader then refuses
# the program ("cannot apply additional memory protection after
# relocation"), depending only on section sizes (a thread-sanitizer test
# built from a different folder name was hit).
if(NOT CMAKE_CROSSCOMPILING)
  find_program(QM_LLD ld.lld)
  find_program(QM_MOLD mold)
  if(QM_LLD)
    add_link_options(-fuse-ld=lld)
  elseif(QM_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()
