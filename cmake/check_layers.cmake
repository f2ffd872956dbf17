# Fails when a source file includes a folder its row of cmake/layers.cmake does not allow.
# Run as
#   cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
# Only includes of the tree's own folders ("folder/...") are checked; a file may always
# include its own folder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

set(failures "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source IN LISTS sources)
  mellora_layer_of("${source}" own)
  if(NOT own)
    continue() # tests/, factory sources and the like are no layer
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^#include \"[a-z_0-9]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    mellora_layer_of("${header}" target)
    if(NOT target)
      string(REGEX REPLACE "/.*" "" target "${header}")
    endif()
    if(NOT target STREQUAL own AND NOT target IN_LIST MELLORA_LAYER_${own}_INCLUDES)
      string(APPEND failures "  ${source}: ${line} (${own}/ may not include ${target}/)\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "An include the layer table does not allow:\n${failures}")
endif()
