# The build chooses clang by itself and refuses another compiler with one clear line.
#   cmake -DSOURCE=<tree> -DWORK=<folder> -DGCC=<gcc> -DGXX=<g++> -P compiler_choice.cmake
# 1. On a machine where cc and c++ are gcc and g++ (a folder of such links first in PATH) and no
#    compiler is named, configuring picks clang.
# 2. With CC=gcc and CXX=g++ named in the environment, configuring stops, saying jobcore needs clang.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin")
file(CREATE_LINK "${GCC}" "${WORK}/bin/cc" SYMBOLIC)
file(CREATE_LINK "${GXX}" "${WORK}/bin/c++" SYMBOLIC)
unset(ENV{CC})
unset(ENV{CXX})
set(ENV{PATH} "${WORK}/bin:$ENV{PATH}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/plain" -G Ninja
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with cc = gcc failed (${result}):\n${out}")
endif()
file(GLOB detected "${WORK}/plain/CMakeFiles/*/CMakeCXXCompiler.cmake")
file(STRINGS "${detected}" compiler REGEX "set\\(CMAKE_CXX_COMPILER_ID ")
if(NOT compiler MATCHES "\"Clang\"")
  message(FATAL_ERROR "configuring with cc = gcc chose ${compiler}, not clang")
endif()

set(ENV{CC} "${GCC}")
set(ENV{CXX} "${GXX}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/gcc" -G Ninja
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 300)
if(result EQUAL 0 OR NOT out MATCHES "jobcore needs clang")
  message(FATAL_ERROR "configuring with CXX = g++ did not stop with the clang line (${result}):\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
