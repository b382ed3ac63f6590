# cmake -DCOMMAND=<emulator|program|args, "|"-separated> -DLOG=<file> -P qttest_under_wine.cmake
# Runs a Qt Test program under Wine with its log in a file, then prints the
# log: Qt Test's own output to standard output never arrives from Wine, so
# ctest would otherwise show nothing of a failure.
string(REPLACE "|" ";" command "${COMMAND}")
file(REMOVE "${LOG}")
execute_process(COMMAND ${command} -o "${LOG},txt" RESULT_VARIABLE rc)
if(EXISTS "${LOG}")
  file(READ "${LOG}" text)
  message("${text}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${command}: exit ${rc} (Qt Test's exit code is its number of failures)")
endif()
