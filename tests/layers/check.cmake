# cmake -DCXX=<compiler> -DINCLUDES=<dir>|<dir>… -DALLOWED=<header> -DFORBIDDEN=<header>
#       -DWORK=<folder> -P check.cmake
# Preprocesses an include of ALLOWED and one of FORBIDDEN with a target's
# include directories: the first must work (so the command is sound), the
# second must fail for want of the header.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND "-I")
file(MAKE_DIRECTORY "${WORK}")

function(preprocess header result output)
  file(WRITE "${WORK}/check.cpp" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" -std=c++20 -E ${includes} "${WORK}/check.cpp" -o "${WORK}/check.i"
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  set(${result} "${status}" PARENT_SCOPE)
  set(${output} "${errors}" PARENT_SCOPE)
endfunction()

preprocess("${ALLOWED}" status errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "\"${ALLOWED}\" should be reachable and is not:\n${errors}")
endif()
preprocess("${FORBIDDEN}" status errors)
if(status EQUAL 0)
  message(FATAL_ERROR "\"${FORBIDDEN}\" is reachable; its folder is not among those the target links")
endif()
string(FIND "${errors}" "${FORBIDDEN}" named)
if(named EQUAL -1 OR NOT errors MATCHES "No such file|not found")
  message(FATAL_ERROR "\"${FORBIDDEN}\" failed, but not for want of the header:\n${errors}")
endif()
message(STATUS "\"${ALLOWED}\" reachable, \"${FORBIDDEN}\" not")
