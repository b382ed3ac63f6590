# Cross-compiles for 64-bit Windows against the SDK of mingw-w64 libraries
# (Qt, curl, PCRE2, libsndfile, PortAudio, nlohmann-json, GoogleTest) that
# scripts/windows/build-sdk builds. Unlike mingw-w64-toolchain.cmake this one
# links shared: a static libstdc++ in the app beside the one Qt's DLLs load
# would give two C++ runtimes in one process.
#
#   export TAVARO_WIN64_SDK="$(scripts/windows/build-sdk --print-prefix)"
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/win64-toolchain.cmake ...
#
# The prefix comes from the environment rather than a cache variable because
# CMake re-reads this file in every try_compile sub-project, which sees the
# environment but not the parent's cache. The first configure records it in
# the cache too, so that ninja's own re-runs of CMake work from a shell that
# lacks the variable.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_tavaro_sdk "$ENV{TAVARO_WIN64_SDK}")
if(_tavaro_sdk STREQUAL "" AND DEFINED CACHE{TAVARO_WIN64_SDK})
  set(_tavaro_sdk "$CACHE{TAVARO_WIN64_SDK}")
  set(ENV{TAVARO_WIN64_SDK} "${_tavaro_sdk}")
endif()
if(_tavaro_sdk STREQUAL "")
  message(FATAL_ERROR
    "TAVARO_WIN64_SDK is not set. Build the Windows SDK and export its prefix:\n"
    "  scripts/windows/build-sdk\n"
    "  export TAVARO_WIN64_SDK=\"$(scripts/windows/build-sdk --print-prefix)\"")
endif()
if(NOT IS_ABSOLUTE "${_tavaro_sdk}")
  message(FATAL_ERROR "TAVARO_WIN64_SDK must be an absolute path, not '${_tavaro_sdk}'.")
endif()
# build-sdk writes the stamp last, so a folder without it is a build that was
# interrupted or failed. While build-sdk itself configures the libraries it
# sets TAVARO_WIN64_SDK_BUILDING, because the stamp cannot exist yet then.
if(NOT EXISTS "${_tavaro_sdk}/.tavaro-sdk-stamp" AND "$ENV{TAVARO_WIN64_SDK_BUILDING}" STREQUAL "")
  message(FATAL_ERROR
    "TAVARO_WIN64_SDK='${_tavaro_sdk}' is not a finished Windows SDK "
    "(no .tavaro-sdk-stamp there). Run scripts/windows/build-sdk and use the "
    "prefix it prints.")
endif()
if(DEFINED CACHE{TAVARO_WIN64_SDK} AND NOT "$CACHE{TAVARO_WIN64_SDK}" STREQUAL _tavaro_sdk)
  message(WARNING
    "This build folder was configured with the SDK $CACHE{TAVARO_WIN64_SDK}; "
    "the libraries found then stay cached. Use a fresh build folder for ${_tavaro_sdk}.")
endif()
set(TAVARO_WIN64_SDK "${_tavaro_sdk}" CACHE PATH "Prefix of the Windows SDK from scripts/windows/build-sdk" FORCE)

# The -posix variants are the ones with std::thread and std::mutex; Qt and the
# app must agree on one threading model.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The gcc- wrappers load the LTO plugin; plain ar would write archives whose
# LTO objects the linker cannot see.
set(CMAKE_AR /usr/bin/x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH "${_tavaro_sdk}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config is the host's program, so only the environment keeps it from
# answering with the host's Linux libraries. The SDK's .pc files hold absolute
# paths, hence no sysroot.
set(ENV{PKG_CONFIG_LIBDIR} "${_tavaro_sdk}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# moc, uic and rcc run on the build machine: Debian's qt6-base-dev-tools, the
# same 6.4.2 as the SDK's Qt.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# Test executables (ctest, gtest_discover_tests, try_run) run under Wine in a
# prefix of their own inside the build folder. Wine finds DLLs beside the exe
# or on WINEPATH. The SDK's bin/ holds every DLL a program built here needs:
# the libraries' and the compiler runtime's (libstdc++, libgcc_s,
# libwinpthread, copied there by build-sdk). One folder, because WINEPATH
# separates folders with semicolons, which CMake splits this list at:
# escaped they survive add_test but not gtest_discover_tests.
# Wine passes the Unix environment on to the program, except variables whose
# names start with QT_: QT_QPA_PLATFORM and the like set for a test never
# reach it. Give Qt programs "-platform NAME" on their command line instead.
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/env
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "WINEPATH=${_tavaro_sdk}/bin"
  /usr/lib/wine/wine64)
