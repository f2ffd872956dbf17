# Warnings on and clean for everything we compile ourselves, under GCC (the plain build) and
# clang (the sanitizer builds) alike. They are fatal where we choose (MELLORA_WERROR, which
# the test job turns on), not for someone building a release with a compiler we never met.
option(MELLORA_WERROR "Treat compiler warnings as errors" OFF)
function(mellora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(MELLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
