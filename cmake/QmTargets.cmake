# Helpers that keep every subsystem's CMakeLists.txt short and alike.
include_guard(GLOBAL)

if(QM_BUILD_TESTS OR QM_BUILD_HOST_TESTS OR QM_BUILD_DATABASE_TESTS)
  enable_testing()
endif()

# qm_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#         [TSAN] [OPTIMIZED] [TIMEOUT <s>] [RUNNER <program>])
# One gtest binary, one ctest entry. Test binaries live in build*/tests so that
# build*/bin holds only what people run. TSAN marks the tests of concurrent
# code: they get the label "tsan" and join the target "tsan_tests", which the
# thread-sanitizer run builds and runs instead of everything. OPTIMIZED
# marks a test whose own code does the heavy work (a randomized model run
# through the inline code of the headers it tests): it is compiled like the
# code under test, without the options and the precompiled header below that
# make test code fast to build (and, at -O0 under a sanitizer, slow to run).
# RUNNER starts the test binary (its path the runner's argument) inside what
# it sets up.
# A folder whose tests a build wants without everyone else's (the Windows
# cross build, under Wine) sets QM_BUILD_FOLDER_TESTS before its qm_test calls.
if(QM_BUILD_TESTS AND NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# Every test file includes gtest and gmock, about a second of parsing each.
# One precompiled header, made once, serves every test target. It is an
# executable so that it is compiled exactly like the tests (position-
# independent executable code; a header precompiled for a library would be
# refused by them).
#
# Test code is compiled for a fast build, the code under test as its build
# type says. In the optimised build: -Og (a third faster to build than -O2,
# gtest's macros expand into a lot of code to optimise) with line tables
# only (a fifth faster again). In the sanitizer builds: -O0, half the compile
# time of -O1 under clang's address and undefined-behaviour checks; the
# checks themselves are the same, and most tests spend their time in the
# code under test, which keeps -O1 (one that does not says OPTIMIZED).
set(QM_TEST_COMPILE_OPTIONS "")
if(QM_SANITIZE)
  set(QM_TEST_COMPILE_OPTIONS -O0)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(QM_TEST_COMPILE_OPTIONS -Og ${QM_LINE_TABLES_ONLY})
endif()
if(QM_BUILD_TESTS AND NOT TARGET qm_test_pch)
  add_executable(qm_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch.cc)
  target_compile_options(qm_test_pch PRIVATE ${QM_TEST_COMPILE_OPTIONS})
  set_target_properties(qm_test_pch PROPERTIES QM_LAYER test QM_SUBSYSTEM test
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(qm_test_pch PRIVATE GTest::gmock GTest::gtest_main)
  target_precompile_headers(qm_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endif()
function(qm_test)
  cmake_parse_arguments(T "TSAN;OPTIMIZED" "NAME;TIMEOUT;RUNNER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT (QM_BUILD_TESTS OR QM_BUILD_FOLDER_TESTS))
    return()
  endif()
  if(T_TSAN AND TARGET tsan_tests)
    list(APPEND T_LABELS tsan)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES QM_LAYER test QM_SUBSYSTEM test)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT T_OPTIMIZED)
    target_compile_options(${T_NAME} PRIVATE ${QM_TEST_COMPILE_OPTIONS})
    if(TARGET qm_test_pch)
      target_precompile_headers(${T_NAME} REUSE_FROM qm_test_pch)
    endif()
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_RUNNER)
    add_test(NAME ${T_NAME} COMMAND ${T_RUNNER} $<TARGET_FILE:${T_NAME}>)
  else()
    # A target name, so that a cross build's emulator (Wine) runs it.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Per-App files (heartbeats, caches, configuration) go to a folder of the
  # test's own, never into the home of whoever runs the tests.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data/${T_NAME}")
endfunction()

# qm_bench(NAME <bench_x> SOURCES <files...> LIBS <targets...>)
function(qm_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QM_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES QM_LAYER test QM_SUBSYSTEM test)
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} qm_bench_support benchmark::benchmark)
endfunction()

# qm_fuzz(NAME <fuzz_x> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#         [CORPUS <dir>])
# With QM_FUZZ (clang) the target is a libFuzzer binary. Otherwise it is linked
# with a replay driver and registered as a test that runs every file of its
# seed corpus, so the harness itself is always built and exercised.
function(qm_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(QM_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  elseif(QM_BUILD_TESTS)
    add_executable(${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tools/fuzz/replay_main.cc)
  else()
    return()
  endif()
  set_target_properties(${F_NAME} PROPERTIES QM_LAYER test QM_SUBSYSTEM test)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT QM_FUZZ AND F_CORPUS)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    set_tests_properties(${F_NAME}_replay PROPERTIES LABELS "${F_LABELS};fuzz")
  endif()
endfunction()
