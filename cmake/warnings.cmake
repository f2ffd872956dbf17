# Warnings on, clean and fatal for everything we compile ourselves, under GCC (the plain
# build) and clang (the sanitizer builds) alike.
function(mellora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Werror)
endfunction()
