# cmake -DCHECK=prefix -DEMULATOR=<the toolchain's emulator, "|"-separated> -P wine_check.cmake
# cmake -DCHECK=display -P wine_check.cmake
# The fixtures of tests/support/CMakeLists.txt: each fails with what is
# missing and how to get it.
if(CHECK STREQUAL "display")
  if("$ENV{DISPLAY}" STREQUAL "")
    message(FATAL_ERROR
      "No X display: Wine opens windows only on an X server. scripts/test starts "
      "Xvfb for these suites; by hand, run ctest under 'xvfb-run -a'.")
  endif()
  find_program(xdpyinfo xdpyinfo)
  if(xdpyinfo)
    execute_process(COMMAND ${xdpyinfo} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "DISPLAY=$ENV{DISPLAY} names no X server that answers.")
    endif()
  endif()
  return()
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
set(wine "")
set(sdk_bin "")
foreach(word IN LISTS emulator)
  if(word MATCHES "^WINEPATH=(.*)$")
    set(sdk_bin "${CMAKE_MATCH_1}")
  elseif(word MATCHES "wine64$")
    set(wine "${word}")
  endif()
endforeach()
if(NOT EXISTS "${wine}")
  message(FATAL_ERROR "Wine is missing: no ${wine} (scripts/setup installs wine and wine64).")
endif()
if(NOT EXISTS "${sdk_bin}/Qt6Core.dll")
  message(FATAL_ERROR
    "The Windows SDK's DLLs are gone from ${sdk_bin} (an SDK that build-sdk pruned "
    "or never finished). Run scripts/windows/build-sdk and configure a fresh build "
    "folder with the prefix it prints.")
endif()
# The first start of a prefix takes seconds; doing it here keeps that out of
# the tests' time-outs. Later runs only check it.
execute_process(COMMAND ${emulator} wineboot -i RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot could not set up the Wine prefix (exit ${rc}):\n${out}")
endif()
