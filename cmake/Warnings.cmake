# Warnings for our own code only, as an interface target.
add_library(tolvar_warnings INTERFACE)
# clang (the sanitizer trees, all of Linux's files): -Wshadow and -Wconversion
# too, clean there. GCC (the Windows and release trees) keeps -Wshadow=local:
# its -Wconversion also warns on every narrowing of integer promotions
# (`char c = a + b`), which the Windows-only files have not been cleared of.
target_compile_options(tolvar_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<CXX_COMPILER_ID:Clang>:-Wshadow -Wconversion>
  -Wnon-virtual-dtor
  # designated initializers that leave members at their defaults are intended
  -Wno-missing-field-initializers)
if(TOLVAR_WERROR)
  target_compile_options(tolvar_warnings INTERFACE -Werror)
endif()

if(TOLVAR_FUZZ)
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLVAR_FUZZ needs clang on Linux: use the fuzz preset")
  endif()
  # Coverage for libFuzzer in everything built here, yaml-cpp included; the
  # fuzz targets link libFuzzer's main themselves.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 offers std::expected only when __cpp_concepts is 202002L;
  # clang 16 has the conditionally trivial special members it relies on,
  # but reports 201907L.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()
