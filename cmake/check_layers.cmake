# Fails when a lower layer of the tree includes something above it. Run as
#   cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
# Each entry of LAYERS is one layer, lowest first, and may name several folders; a source
# file may include headers of its own layer and of the layers below it, and nothing from
# any other folder of the tree.
set(LAYERS "engine" "framework" "library" "modules modal analog" "audio_port_manager" "mpv" "prepatched_common" "instrument" "plugin")

set(allowed "")
set(failures "")
foreach(layer IN LISTS LAYERS)
  separate_arguments(folders UNIX_COMMAND "${layer}")
  list(APPEND allowed ${folders})
  list(JOIN allowed "|" allowed_regex)
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
        if(NOT target MATCHES "^(${allowed_regex})$")
          file(RELATIVE_PATH where "${SOURCE_DIR}" "${source}")
          string(APPEND failures "  ${where}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A lower layer includes a folder above it:\n${failures}")
endif()
