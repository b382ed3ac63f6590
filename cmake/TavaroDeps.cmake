# Third-party dependencies: on Linux the distribution's packages, on Windows
# the SDK of scripts/windows/build-sdk (cmake/win64-toolchain.cmake points
# pkg-config and find_package there). Each is an imported target; subsystems
# link exactly the ones they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

if(NOT WIN32)
  # The token key, the companion server's database and offline speech, and
  # the tests' HTTPS server: Linux only.
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  # libssl-dev: the test HTTP server's self-signed certificates.
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
  pkg_check_modules(POCKETSPHINX REQUIRED IMPORTED_TARGET pocketsphinx)
  # Debian's pocketsphinx.pc names /usr/include/sphinxbase, which the package
  # does not ship (the headers are under the multiarch folder); CMake refuses
  # imported targets with missing include folders, so keep the existing ones.
  get_target_property(_ps_dirs PkgConfig::POCKETSPHINX INTERFACE_INCLUDE_DIRECTORIES)
  set(_ps_existing "")
  foreach(_d IN LISTS _ps_dirs)
    if(EXISTS "${_d}")
      list(APPEND _ps_existing "${_d}")
    endif()
  endforeach()
  set_target_properties(PkgConfig::POCKETSPHINX PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_ps_existing}")
endif()

if(TAVARO_CORE_ONLY)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Test)
else()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
  if(UNIX AND NOT APPLE)
    find_package(X11 REQUIRED)
  endif()
endif()
set(CMAKE_AUTOMOC ON)

if(TAVARO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  if(WIN32)
    # The SDK's header-only build: plain HTTP, no OpenSSL.
    find_package(httplib 0.11 REQUIRED)
  endif()
endif()
if(TAVARO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
