# The layers of the tree: for each folder, the folders its sources may include (its own
# folder is always allowed) and the library its sources go into. A sub-folder with no row
# of its own belongs to the nearest folder above it that has one (framework/posix/ is the
# framework). Read by the build, which checks every row against the link lines, and by
# cmake/check_layers.cmake, which checks every #include against the rows.
#
# A new folder gets a row here before its first source: its place in the stack is the
# libraries it will link. The window's folders have theirs already.

set(MELLORA_LAYER_FOLDERS
  engine framework library modules modal analog audio_port_manager mpv prepatched_common instrument plugin
  gui gui/x11 gui/headless mpv/ui prepatched_common/ui instrument/ui)

set(_sound engine framework modules modal analog)
set(_mpv ${_sound} library audio_port_manager mpv)

set(MELLORA_LAYER_engine_INCLUDES "")
set(MELLORA_LAYER_engine_LIBRARY mellora_engine)
set(MELLORA_LAYER_framework_INCLUDES engine)
set(MELLORA_LAYER_framework_LIBRARY mellora_framework)
set(MELLORA_LAYER_library_INCLUDES engine framework)
set(MELLORA_LAYER_library_LIBRARY mellora_library)
foreach(folder modules modal analog)
  set(MELLORA_LAYER_${folder}_INCLUDES ${_sound})
  set(MELLORA_LAYER_${folder}_LIBRARY mellora_modules)
endforeach()
set(MELLORA_LAYER_audio_port_manager_INCLUDES engine framework)
set(MELLORA_LAYER_audio_port_manager_LIBRARY mellora_host)
set(MELLORA_LAYER_mpv_INCLUDES ${_mpv})
set(MELLORA_LAYER_mpv_LIBRARY mellora_mpv)
set(MELLORA_LAYER_prepatched_common_INCLUDES ${_mpv})
set(MELLORA_LAYER_prepatched_common_LIBRARY mellora_prepatched)
set(MELLORA_LAYER_instrument_INCLUDES ${_mpv} prepatched_common)
set(MELLORA_LAYER_instrument_LIBRARY mellora_instrument)

# The window: the toolkit knows only the kernel and the platform layer; its X11 and
# headless implementations only the toolkit and below. Each upper layer's views (ui/) see
# their own layer, the toolkit and the views of the layers below.
set(MELLORA_LAYER_gui_INCLUDES engine framework)
set(MELLORA_LAYER_gui_LIBRARY mellora_gui)
foreach(folder gui/x11 gui/headless)
  set(MELLORA_LAYER_${folder}_INCLUDES engine framework gui)
endforeach()
set(MELLORA_LAYER_gui/x11_LIBRARY mellora_gui_x11)
set(MELLORA_LAYER_gui/headless_LIBRARY mellora_gui_headless)
set(MELLORA_LAYER_mpv/ui_INCLUDES ${MELLORA_LAYER_mpv_INCLUDES} mpv gui)
set(MELLORA_LAYER_mpv/ui_LIBRARY mellora_mpv_ui)
set(MELLORA_LAYER_prepatched_common/ui_INCLUDES ${MELLORA_LAYER_prepatched_common_INCLUDES} prepatched_common gui mpv/ui)
set(MELLORA_LAYER_prepatched_common/ui_LIBRARY mellora_prepatched_ui)
set(MELLORA_LAYER_instrument/ui_INCLUDES ${MELLORA_LAYER_instrument_INCLUDES} instrument gui mpv/ui prepatched_common/ui)
set(MELLORA_LAYER_instrument/ui_LIBRARY mellora_instrument_ui)

# The plug-in is the top of the stack: the only product folder that may include the X11
# window (tests may too) and, with the views themselves, the only one that includes views.
set(MELLORA_LAYER_plugin_INCLUDES ${MELLORA_LAYER_instrument_INCLUDES} instrument gui gui/x11 mpv/ui
  prepatched_common/ui instrument/ui)
set(MELLORA_LAYER_plugin_LIBRARY mellora_plugin)

unset(_sound)
unset(_mpv)

# Programs and benchmarks are no layer: they may include any product folder but the X11
# window and the views (the renderer and the library tool link no window system).
foreach(folder tools bench)
  set(MELLORA_LAYER_${folder}_INCLUDES ${MELLORA_LAYER_instrument_INCLUDES} instrument plugin gui gui/headless)
endforeach()
list(APPEND MELLORA_LAYER_FOLDERS tools bench)
# The views' benchmarks (bench/ui/, a program of their own that links the plug-in) measure
# the window's pictures: they may include the views as well.
set(MELLORA_LAYER_bench/ui_INCLUDES ${MELLORA_LAYER_bench_INCLUDES} mpv/ui prepatched_common/ui instrument/ui)
list(APPEND MELLORA_LAYER_FOLDERS bench/ui)

# The artwork generator is a build tool over the toolkit's pictures: it reads the sprite
# table of the instrument's views (instrument/ui/) and draws with cairo, never through a
# window (gui/x11/). Its benchmark sees what it measures: the generator and the decoding.
set(MELLORA_LAYER_tools/art_INCLUDES ${MELLORA_LAYER_tools_INCLUDES} instrument/ui)
set(MELLORA_LAYER_bench/art_INCLUDES ${MELLORA_LAYER_bench_INCLUDES} instrument/ui tools/art)
list(APPEND MELLORA_LAYER_FOLDERS tools/art bench/art)

# The folder of the table that holds `path` (a path inside the tree): the longest row
# that is a prefix of it; empty when none is.
function(mellora_layer_of path out)
  set(best "")
  foreach(folder IN LISTS MELLORA_LAYER_FOLDERS)
    string(LENGTH "${folder}" n)
    string(LENGTH "${best}" b)
    if(path MATCHES "^${folder}/" AND n GREATER b)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Fails the configuration when a row lets a folder include one whose library its own
# library does not link: the table may only allow what the link lines already allow.
function(mellora_check_layer_links)
  foreach(folder IN LISTS MELLORA_LAYER_FOLDERS)
    set(library "${MELLORA_LAYER_${folder}_LIBRARY}")
    if(NOT library OR NOT TARGET ${library})
      continue()
    endif()
    set(closure "")
    set(pending ${library})
    while(pending)
      list(POP_FRONT pending current)
      get_target_property(links ${current} LINK_LIBRARIES)
      foreach(link IN LISTS links)
        if(TARGET ${link} AND NOT link IN_LIST closure)
          list(APPEND closure ${link})
          list(APPEND pending ${link})
        endif()
      endforeach()
    endwhile()
    foreach(allowed IN LISTS MELLORA_LAYER_${folder}_INCLUDES)
      set(needed "${MELLORA_LAYER_${allowed}_LIBRARY}")
      if(needed AND TARGET ${needed} AND NOT needed STREQUAL library AND NOT needed IN_LIST closure)
        message(FATAL_ERROR "cmake/layers.cmake lets ${folder}/ include ${allowed}/, but ${library} does not link ${needed}")
      endif()
    endforeach()
  endforeach()
endfunction()
