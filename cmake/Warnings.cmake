# Warnings for our own code only, as an interface target.
add_library(tolvar_warnings INTERFACE)
target_compile_options(tolvar_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
  # designated initializers that leave members at their defaults are intended
  -Wno-missing-field-initializers)
if(TOLVAR_WERROR)
  target_compile_options(tolvar_warnings INTERFACE -Werror)
endif()
