# Cross build for 64-bit Windows with Debian's mingw-w64 tool chain:
#   cmake -S pipewren -B build-mingw -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
# Test programs run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QM_MINGW_PREFIX x86_64-w64-mingw32)
# mingw-w64-x86_64-posix.cmake sets the suffix "-posix" for the other thread model.
set(CMAKE_C_COMPILER ${QM_MINGW_PREFIX}-gcc${QM_MINGW_COMPILER_SUFFIX})
set(CMAKE_CXX_COMPILER ${QM_MINGW_PREFIX}-g++${QM_MINGW_COMPILER_SUFFIX})
set(CMAKE_RC_COMPILER ${QM_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${QM_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime goes inside each binary, so that a DLL or test
# program needs nothing beside it but what every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Debian's wine64 package installs its loader outside PATH.
find_program(QM_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QM_WINE})
endif()
