# Third-party libraries, all from Debian's packages. The Windows edition uses
# the same header-only libraries, and cross-builds yaml-cpp (from Debian's
# source package, fetched by scripts/setup.sh) and GoogleTest. HTTP and AES
# come from libcurl and OpenSSL on Linux, from WinHTTP and BCrypt on Windows.
# The fuzz build (TOLVAR_FUZZ) builds yaml-cpp from that source too, with
# the fuzzers' instrumentation.

# yaml-cpp from Debian's source package, with this build's compiler and flags.
macro(tolvar_yaml_cpp_from_source)
  include(FetchContent)
  set(yaml_src "${PROJECT_SOURCE_DIR}/.deps/yaml-cpp")
  if(NOT EXISTS "${yaml_src}/CMakeLists.txt")
    message(FATAL_ERROR "yaml-cpp source missing in ${yaml_src}: run scripts/setup.sh")
  endif()
  set(YAML_BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(YAML_CPP_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(YAML_CPP_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
  set(YAML_CPP_BUILD_CONTRIB OFF CACHE BOOL "" FORCE)
  set(YAML_CPP_INSTALL OFF CACHE BOOL "" FORCE)
  FetchContent_Declare(yaml-cpp SOURCE_DIR "${yaml_src}")
  FetchContent_MakeAvailable(yaml-cpp)
endmacro()

if(NOT WIN32)
  if(TOLVAR_FUZZ)
    tolvar_yaml_cpp_from_source()
  else()
    find_package(yaml-cpp REQUIRED)
  endif()
  find_package(spdlog REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  # Under ThreadSanitizer the logger is compiled into our code: the shared
  # library's reads of its sinks and levels are not instrumented, so races
  # on them would go unseen.
  if(TOLVAR_SANITIZE STREQUAL "thread")
    set(spdlog_target spdlog::spdlog_header_only)
  else()
    set(spdlog_target spdlog::spdlog)
  endif()
  add_library(tolvar_deps INTERFACE)
  target_link_libraries(tolvar_deps INTERFACE yaml-cpp ${spdlog_target} nlohmann_json::nlohmann_json CURL::libcurl
                                              OpenSSL::Crypto)
  if(BUILD_TESTING)
    find_package(GTest REQUIRED)
  endif()
  return()
endif()

# Header-only libraries reach the cross compiler through a folder of links to
# just those headers: /usr/include itself must never be on its path.
set(hdr "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${hdr}")
foreach(lib IN ITEMS boost nlohmann spdlog fmt)
  if(NOT EXISTS "${hdr}/${lib}")
    file(CREATE_LINK "/usr/include/${lib}" "${hdr}/${lib}" SYMBOLIC)
  endif()
endforeach()

tolvar_yaml_cpp_from_source()

add_library(tolvar_deps INTERFACE)
target_include_directories(tolvar_deps SYSTEM INTERFACE "${hdr}")
# Debian's spdlog is configured for an external fmt; use both header-only.
target_compile_definitions(tolvar_deps INTERFACE FMT_HEADER_ONLY _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                                                 UNICODE _UNICODE)
target_link_libraries(tolvar_deps INTERFACE yaml-cpp ws2_32 mswsock iphlpapi userenv winhttp bcrypt crypt32 ole32 oleaut32)

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
