# Shorter builds, where the tools are there (scripts/setup.sh installs them):
#   ccache  in front of the compiler: its cache outlives build folders and
#           clones, so a file compiled once with the same flags is not
#           compiled again (embedded files bypass it, cmake/Embed.cmake)
#   lld     LLVM's linker for the Linux edition: the tests' large debug
#           executables link in less than half the time of GNU ld (not with
#           link-time optimisation: lld reads LLVM's intermediate code, not
#           GCC's, which GNU ld reads through GCC's plugin)
#
# ccache sees paths inside the source tree as relative ones, so that clones
# in other folders (a fresh CI checkout) find what an earlier one compiled;
# debug information then names files relative to the build folder.
# (Precompiled headers would cost this: ccache hashes GCC's precompiled
# header, and the files that use one missed the cache in every new clone.)
find_program(TOLVAR_CCACHE ccache)
if(TOLVAR_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER /usr/bin/env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
                                  "${TOLVAR_CCACHE}")
endif()

if(NOT WIN32 AND NOT CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TOLVAR_HAVE_LLD)
  if(TOLVAR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
