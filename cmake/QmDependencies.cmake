# Every dependency comes from a Debian package installed by tools/setup.sh.

if(WIN32)
  # The Windows cross build (tools/test_windows.sh): what Windows lacks was
  # cross-built from Debian's sources by tools/mingw_deps.sh (its cache is
  # QM_MINGW_DEPS, see cmake/mingw-w64-x86_64-posix.cmake); zlib is Debian's
  # mingw package; TLS is Schannel inside libcurl.
  find_package(Threads REQUIRED)
  # Linked in, so the program needs no zlib1.dll beside it.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(FlatBuffers CONFIG REQUIRED)
  find_package(CURL CONFIG REQUIRED)
  find_package(leveldb CONFIG REQUIRED)
  # The database's WebSocket: Asio's TLS stream speaks OpenSSL only, so
  # OpenSSL comes along for it (and its hashes), linked in.
  set(OPENSSL_USE_STATIC_LIBS ON)
  find_package(OpenSSL REQUIRED)
  # What the static libraries call in Windows: sockets, the certificate
  # stores and the system's random source.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 advapi32 user32 gdi32)
  # Schemas compile on the build machine, with Debian's flatc of the same
  # version as the library.
  find_program(FLATC flatc REQUIRED)
  # Header-only: the build machine's copy, through a folder that holds only
  # it (never the build machine's whole include folder).
  set(qm_nlohmann_root ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${qm_nlohmann_root})
  file(CREATE_LINK /usr/include/nlohmann ${qm_nlohmann_root}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${qm_nlohmann_root})
  # Asio and Beast, header-only, the same way. Asio needs to know the oldest
  # Windows it may call (10) and links the socket libraries.
  set(qm_boost_root ${CMAKE_BINARY_DIR}/third_party_include/boost_root)
  file(MAKE_DIRECTORY ${qm_boost_root})
  file(CREATE_LINK /usr/include/boost ${qm_boost_root}/boost SYMBOLIC)
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers INTERFACE ${qm_boost_root})
  target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
  if(QM_BUILD_TESTS OR QM_BUILD_HOST_TESTS OR QM_BUILD_DATABASE_TESTS)
    # No GoogleTest package exists for this tool chain; Debian ships its
    # sources, which build with the posix thread model.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
    set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES QM_LAYER test QM_SUBSYSTEM test)
  endif()
  return()
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(FlatBuffers CONFIG REQUIRED)
find_package(leveldb CONFIG REQUIRED)
find_package(Boost REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(simdjson CONFIG QUIET)
if(QM_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(QM_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()

find_program(FLATC flatc REQUIRED)
