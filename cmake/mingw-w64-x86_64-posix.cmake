# The mingw-w64 cross build with the posix thread model, for code that uses
# std::thread and std::mutex (which the default win32 model of GCC 12 lacks).
# Everything is linked statically, winpthreads included, so test programs
# need no DLL beside them.
set(QM_MINGW_COMPILER_SUFFIX -posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries cross-built by tools/mingw_deps.sh: -DQM_MINGW_DEPS=<its cache>.
if(QM_MINGW_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QM_MINGW_DEPS}/flatbuffers ${QM_MINGW_DEPS}/curl ${QM_MINGW_DEPS}/leveldb
       ${QM_MINGW_DEPS}/openssl)
endif()
