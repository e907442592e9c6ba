# Sanitizers for the Linux edition's test builds:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer (linux-asan)
#   thread   ThreadSanitizer (linux-tsan)
# ASan and TSan cannot share a process, so it is one or the other. MinGW has
# neither runtime; the Windows edition is never sanitized.
set(TOLVAR_SANITIZE "" CACHE STRING "Sanitizers: empty (or OFF) for none, address (ASan + UBSan) or thread (TSan)")
set_property(CACHE TOLVAR_SANITIZE PROPERTY STRINGS "" address thread)

if(NOT TOLVAR_SANITIZE)
  return()
endif()
if(WIN32)
  message(FATAL_ERROR "TOLVAR_SANITIZE=${TOLVAR_SANITIZE}: the Windows edition has no sanitizer runtime")
endif()

if(TOLVAR_SANITIZE STREQUAL "address")
  set(sanitize_compile -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  set(sanitize_link -fsanitize=address,undefined)
elseif(TOLVAR_SANITIZE STREQUAL "thread")
  # GCC's -Wno-tsan: Asio fences the handlers it runs
  # (std::atomic_thread_fence, which TSan does not model), but what hands a
  # handler to another thread is its scheduler's mutex, which TSan sees. The
  # warning, on Boost's headers, would fail a -Werror build.
  set(sanitize_compile -fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND sanitize_compile -Wno-tsan)
  endif()
  set(sanitize_link -fsanitize=thread)
else()
  message(FATAL_ERROR "TOLVAR_SANITIZE=${TOLVAR_SANITIZE}: expected address or thread")
endif()

# A sanitizer build that silently is not one would pass its tests for nothing.
include(CheckCXXCompilerFlag)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_LINK_OPTIONS ${sanitize_link})
list(JOIN sanitize_compile " " sanitize_flags)
check_cxx_compiler_flag("${sanitize_flags}" TOLVAR_HAVE_SANITIZE_${TOLVAR_SANITIZE})
cmake_pop_check_state()
if(NOT TOLVAR_HAVE_SANITIZE_${TOLVAR_SANITIZE})
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot build and link with ${sanitize_flags}")
endif()

add_compile_options(${sanitize_compile})
add_link_options(${sanitize_link})
