# Shows that MELLORA_WERROR decides whether a warning stops the build (off by default, so
# that a compiler we never met only warns) and that setup.sh's test job turns it on for
# each of its builds. Run as
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DCXX=<compiler> -P check_werror_option.cmake
# A one-file project with a warning is built with our warning settings, without and with
# the option.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/project")
file(WRITE "${WORK_DIR}/project/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(WarningProbe LANGUAGES CXX)
include(\"${SOURCE_DIR}/cmake/warnings.cmake\")
add_library(probe STATIC probe.cpp)
mellora_warnings(probe)
")
file(WRITE "${WORK_DIR}/project/probe.cpp" "int probe() {\n    int unused = 0;\n    return 0;\n}\n")

foreach(mode IN ITEMS default ON)
  set(option "")
  if(mode STREQUAL "ON")
    set(option "-DMELLORA_WERROR=ON")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/project" -B "${WORK_DIR}/${mode}" -G Ninja
                          "-DCMAKE_CXX_COMPILER=${CXX}" ${option}
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "The probe project does not configure: ${why}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/${mode}"
                  RESULT_VARIABLE failed_${mode} OUTPUT_VARIABLE said_${mode} ERROR_VARIABLE said_${mode})
endforeach()
if(failed_default OR NOT said_default MATCHES "unused")
  message(FATAL_ERROR "Without MELLORA_WERROR a warning must show and the build go on:\n${said_default}")
endif()
if(NOT failed_ON)
  message(FATAL_ERROR "With MELLORA_WERROR=ON a warning must stop the build:\n${said_ON}")
endif()

# Every configure of setup.sh's test job asks for it.
file(READ "${SOURCE_DIR}/setup.sh" setup)
string(REPLACE "\\\n" " " setup "${setup}")
string(REGEX MATCH "\n  test\\)\n([^;]|;[^;])*;;" test_job "${setup}")
string(REGEX MATCHALL "[^\n]*(configure_and_build|cmake -S)[^\n]*" configures "${test_job}")
list(LENGTH configures count)
if(count LESS 3)
  message(FATAL_ERROR "setup.sh's test job has ${count} builds, expected three:\n${test_job}")
endif()
foreach(line IN LISTS configures)
  if(NOT line MATCHES "-DMELLORA_WERROR=ON")
    message(FATAL_ERROR "setup.sh's test job builds without MELLORA_WERROR=ON:\n${line}")
  endif()
endforeach()
