# The toolkit's fonts and their licences, taken from Debian's font packages at build time and
# embedded compressed in mellora_gui (through mellora-embed, tools/embed/): the program reads
# them from memory and never asks the machine it runs on for a font. No font file is in the
# tree; setup.sh installs the packages.

# mellora_font_input(<var> <file name> <folder> <package>): the file's path, or a stop naming
# the package that brings it.
function(mellora_font_input var name folder package)
  find_file(${var} ${name} PATHS ${folder} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${folder}/${name} is missing: install the Debian package ${package} (setup.sh does)")
  endif()
endfunction()

mellora_font_input(MELLORA_FONT_SANS DejaVuSans.ttf /usr/share/fonts/truetype/dejavu fonts-dejavu-core)
mellora_font_input(MELLORA_FONT_SANS_BOLD DejaVuSans-Bold.ttf /usr/share/fonts/truetype/dejavu fonts-dejavu-core)
mellora_font_input(MELLORA_FONT_MONO_BOLD LiberationMono-Bold.ttf /usr/share/fonts/truetype/liberation2
                   fonts-liberation2)
mellora_font_input(MELLORA_FONT_DEJAVU_LICENCE copyright /usr/share/doc/fonts-dejavu-core fonts-dejavu-core)
mellora_font_input(MELLORA_FONT_LIBERATION_LICENCE copyright /usr/share/doc/fonts-liberation2 fonts-liberation2)

set(MELLORA_FONT_SOURCES "")
foreach(pair kel_font_sans:MELLORA_FONT_SANS kel_font_sans_bold:MELLORA_FONT_SANS_BOLD
        kel_font_mono_bold:MELLORA_FONT_MONO_BOLD kel_font_dejavu_licence:MELLORA_FONT_DEJAVU_LICENCE
        kel_font_liberation_licence:MELLORA_FONT_LIBERATION_LICENCE)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 id)
  list(GET pair 1 var)
  mellora_embed_file(source ${id} ${${var}})
  list(APPEND MELLORA_FONT_SOURCES ${source})
endforeach()
