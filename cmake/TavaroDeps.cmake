# Third-party dependencies: on Linux the distribution's packages, on Windows
# the SDK of scripts/windows/build-sdk (cmake/win64-toolchain.cmake points
# pkg-config and find_package there). Each is an imported target; subsystems
# link exactly the ones they use.

# tavaro_find_ggml(VAR BUILD_COMMAND): finds ggml's CMake package under the
# prefix that the environment variable VAR names, or the cache variable of
# the same name (kept from the first configure, so that ninja's own re-runs
# of CMake work from a shell without it).
function(tavaro_find_ggml var build_command)
  set(_ggml_prefix "$ENV{${var}}")
  if(_ggml_prefix STREQUAL "")
    set(_ggml_prefix "$CACHE{${var}}")
  endif()
  if(_ggml_prefix STREQUAL "" OR NOT EXISTS "${_ggml_prefix}/lib/cmake/ggml/ggml-config.cmake")
    message(FATAL_ERROR
      "ggml not found: ${var}='${_ggml_prefix}' is not a ggml prefix. Build ggml and export its prefix:\n"
      "  export ${var}=\"$(${build_command} | tail -n1)\"\n"
      "(scripts/run, scripts/test, scripts/package-deb and the benchmarks' run.sh do this themselves.)")
  endif()
  if(NOT "$CACHE{${var}}" STREQUAL "" AND NOT "$CACHE{${var}}" STREQUAL _ggml_prefix)
    # A new prefix: forget where the old one's package was found.
    unset(ggml_DIR CACHE)
  endif()
  set(${var} "${_ggml_prefix}" CACHE PATH "Prefix of the static ggml from ${build_command}" FORCE)
  list(APPEND CMAKE_PREFIX_PATH "${_ggml_prefix}")
  if(CMAKE_CROSSCOMPILING)
    # The toolchain confines find_package to its roots (the SDK, mingw-w64).
    list(APPEND CMAKE_FIND_ROOT_PATH "${_ggml_prefix}")
  endif()
  find_package(ggml 0.27 CONFIG REQUIRED)
  if(GGML_SHARED_LIB OR GGML_BACKEND_DL OR GGML_OPENMP_ENABLED)
    message(FATAL_ERROR
      "The ggml at ${_ggml_prefix} is not a static build without OpenMP "
      "(shared ${GGML_SHARED_LIB}, loaded backends ${GGML_BACKEND_DL}, OpenMP ${GGML_OPENMP_ENABLED}); "
      "use the prefix that ${build_command} prints.")
  endif()
endfunction()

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

# ggml, the tensor library of the companion server's speech engine, linked
# static from scripts/build-ggml's prefix: Debian 12 has no ggml package, and
# the .deb must not depend on one. On Linux the server needs it in every
# preset; on Windows only the tests use it so far.
if(NOT WIN32)
  tavaro_find_ggml(TAVARO_GGML_PREFIX "scripts/build-ggml")
elseif(TAVARO_BUILD_TESTS)
  tavaro_find_ggml(TAVARO_WIN64_GGML "scripts/build-ggml --target win64")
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
