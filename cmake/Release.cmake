# What the shipped program's builds add (the release presets):
#   link-time optimisation  CMAKE_INTERPROCEDURAL_OPTIMIZATION, checked here so
#                           that a toolchain without it fails the configure
#                           step instead of quietly building without it
#   symbols apart           TOLVAR_SPLIT_SYMBOLS: tolvar_split_symbols(<target>)
#                           moves the executable's debug information into
#                           <file>.debug beside it (for crash reports) and
#                           strips the executable, which names the file in a
#                           .gnu_debuglink section so that gdb and addr2line
#                           find it again
option(TOLVAR_SPLIT_SYMBOLS "Move the program's symbols into a file beside it and strip the program" OFF)

if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  # GCC's linker plugin can't read the big COFF objects that -mbig-obj makes
  # ("plugin needed to handle lto object"). The objects of link-time
  # optimisation hold intermediate code in far fewer sections than COFF's
  # 32,767 (3,630 in the largest, http/server.cpp), so they need none; the
  # code is made at the link.
  if(WIN32)
    string(REPLACE "-Wa,-mbig-obj" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
  endif()
  # yaml-cpp's own CMake files predate the policy, which would leave it out.
  set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)
  # GCC 12 stops with an internal error (force_decl_die, dwarf2out.cc) when
  # the link's code generation makes line tables alone (-g1), at least with
  # MinGW. The link's -g outranks the compile's -g1 there and avoids it; the
  # objects keep their -g1.
  if(CMAKE_CXX_FLAGS_RELEASE MATCHES "(^| )-g1( |$)")
    add_link_options($<$<CONFIG:Release>:-g>)
  endif()
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo OUTPUT ipo_output LANGUAGES CXX)
  if(NOT ipo)
    message(FATAL_ERROR "Link-time optimisation is on, but ${CMAKE_CXX_COMPILER} can't: ${ipo_output}")
  endif()
endif()

if(TOLVAR_SPLIT_SYMBOLS AND NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "TOLVAR_SPLIT_SYMBOLS needs objcopy for ${CMAKE_CXX_COMPILER}")
endif()

# tolvar_split_symbols(<target>): after each link of the executable <target>,
# <file>.debug holds its symbols and debug information, and <file> neither.
function(tolvar_split_symbols target)
  if(NOT TOLVAR_SPLIT_SYMBOLS)
    return()
  endif()
  # Run beside the file: the link records the symbol file's bare name.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND "${CMAKE_OBJCOPY}" --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND "${CMAKE_OBJCOPY}" --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the symbols of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
