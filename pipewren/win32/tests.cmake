# Windows test programs, plain C++ (no test framework builds for this tool
# chain). Under a cross build they run through the emulator, Wine.
set(pipewren_win_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
if(NOT pipewren_win_bin)
  set(pipewren_win_bin ${CMAKE_CURRENT_BINARY_DIR})
endif()

add_library(pipewren_win_test_support STATIC win32/test_support.cc)
target_link_libraries(pipewren_win_test_support PUBLIC pipewren)

# pwdep.dll twice: the plugin's own copy beside it and a decoy in the
# program's folder, which the standard search would take first.
add_library(pipewren_win_dep_near SHARED win32/test_dep.cc)
target_compile_definitions(pipewren_win_dep_near PRIVATE PW_DEP_ORIGIN="plugin folder")
add_library(pipewren_win_dep_decoy SHARED win32/test_dep.cc)
target_compile_definitions(pipewren_win_dep_decoy PRIVATE PW_DEP_ORIGIN="program folder")
set_target_properties(pipewren_win_dep_near pipewren_win_dep_decoy PROPERTIES PREFIX "" OUTPUT_NAME pwdep)
set_target_properties(pipewren_win_dep_near PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${pipewren_win_bin}/plugin
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/dep_near)
set_target_properties(pipewren_win_dep_decoy PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${pipewren_win_bin}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/dep_decoy)
add_library(pipewren_win_plugin SHARED win32/test_plugin.cc)
target_link_libraries(pipewren_win_plugin PRIVATE pipewren_win_dep_near)
set_target_properties(pipewren_win_plugin PROPERTIES
  PREFIX "" OUTPUT_NAME pwplugin
  RUNTIME_OUTPUT_DIRECTORY ${pipewren_win_bin}/plugin
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugin)

set(pipewren_wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
foreach(name relay redirect load_global)
  add_executable(pipewren_win_${name}_test win32/${name}_test.cc)
  target_link_libraries(pipewren_win_${name}_test PRIVATE pipewren_win_test_support)
  add_test(NAME pipewren_win_${name}_test COMMAND pipewren_win_${name}_test
           WORKING_DIRECTORY ${pipewren_win_bin})
  set_tests_properties(pipewren_win_${name}_test PROPERTIES
    LABELS pipewren
    TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${pipewren_wine_prefix};WINEDEBUG=-all")
endforeach()
add_dependencies(pipewren_win_load_global_test
  pipewren_win_plugin pipewren_win_dep_near pipewren_win_dep_decoy)

# The checker must see a DLL that exports other names.
add_test(NAME pipewren_exports_check_rejects_extra
  COMMAND ${CMAKE_COMMAND} -DFORMAT=pe -DTOOL=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:pipewren_win_plugin>
          "-DEXPECTED=${PIPEWREN_EXPORTS}" -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
set_tests_properties(pipewren_exports_check_rejects_extra PROPERTIES LABELS pipewren WILL_FAIL TRUE)
