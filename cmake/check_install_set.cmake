# Fails when the demo job of setup.sh does not build every file that `cmake --install`
# puts in place, so that an install right after the demo would fail half-way (and leave
# an empty folder behind). Run as
#   cmake -DSOURCE_DIR=<tree> -DBUILD_DIR=<build> -DNINJA=<ninja> -P check_install_set.cmake
# The demo job's targets are read from setup.sh; the files an install takes from the
# build tree are read from the build's install scripts.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE_DIR}/setup.sh" setup)
string(REGEX MATCH "\n  demo\\)\n([^;]|;[^;])*;;" demo_job "${setup}")
string(REGEX MATCH "targets=(\"[^\"]*\"|[^ \n]+)" assignment "${demo_job}")
if(NOT assignment)
  message(FATAL_ERROR "The demo job of setup.sh names no targets to build")
endif()
string(REGEX REPLACE "^targets=\"?([^\"]*)\"?$" "\\1" targets "${assignment}")
separate_arguments(targets UNIX_COMMAND "${targets}")

file(GLOB_RECURSE scripts "${BUILD_DIR}/cmake_install.cmake")
# Only the build's own scripts: the scratch projects other tests configure inside the build
# folder (under CMakeFiles/ or a test's work folder) come and go while this runs.
list(FILTER scripts EXCLUDE REGEX "/CMakeFiles/|/werror-check/")
set(installed "")
foreach(script IN LISTS scripts)
  if(NOT EXISTS "${script}")
    continue()
  endif()
  file(STRINGS "${script}" lines REGEX "file\\(INSTALL .* FILES \"")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "FILES \"[^\"]+\"" names "${line}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^FILES \"(.*)\"$" "\\1" name "${name}")
      string(FIND "${name}" "${BUILD_DIR}/" at)
      if(at EQUAL 0)
        list(APPEND installed "${name}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT installed)
  message(FATAL_ERROR "No install rule takes a file from ${BUILD_DIR}")
endif()

# Every file that building the targets makes or reads: the nodes of ninja's graph.
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t graph ${targets}
  OUTPUT_VARIABLE graph RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "ninja cannot show what the demo job's targets (${targets}) need: ${why}")
endif()
string(REGEX MATCHALL "label=\"[^\"]+\"" labels "${graph}")
set(built "")
foreach(label IN LISTS labels)
  string(REGEX REPLACE "^label=\"(.*)\"$" "\\1" node "${label}")
  if(NOT node MATCHES "^/")
    set(node "${BUILD_DIR}/${node}")
  endif()
  list(APPEND built "${node}")
endforeach()

set(missing "")
foreach(name IN LISTS installed)
  if(NOT name IN_LIST built)
    string(APPEND missing "  ${name}\n")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "The demo job of setup.sh (targets: ${targets}) does not build what an install takes:\n${missing}")
endif()
