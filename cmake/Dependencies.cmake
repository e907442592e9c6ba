# Third-party libraries, all from Debian's packages. The Windows edition uses
# the same header-only libraries, and links yaml-cpp (from Debian's source
# package) and GoogleTest as scripts/setup.sh cross-builds them, once per
# clone, into .deps/mingw-w64. HTTP and AES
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

# tolvar_asio(<system library>...): the library tolvar_asio, the compiled part
# of Boost.Asio and Boost.Beast (src/asio.cpp), built once in each tree with
# the tree's own flags (a sanitizer must see its code too); every target that
# links it includes their headers without that part.
function(tolvar_asio)
  add_library(tolvar_asio STATIC "${PROJECT_SOURCE_DIR}/src/asio.cpp")
  target_compile_definitions(tolvar_asio PUBLIC BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
  target_link_libraries(tolvar_asio PUBLIC ${ARGN})
endfunction()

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
  find_package(Threads REQUIRED)
  tolvar_asio(Threads::Threads)
  add_library(tolvar_deps INTERFACE)
  target_link_libraries(tolvar_deps INTERFACE tolvar_asio yaml-cpp ${spdlog_target} nlohmann_json::nlohmann_json
                                              CURL::libcurl OpenSSL::Crypto)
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

set(mingw_deps "${PROJECT_SOURCE_DIR}/.deps/mingw-w64")
if(NOT EXISTS "${mingw_deps}/.built")
  message(FATAL_ERROR "yaml-cpp and GoogleTest for MinGW-w64 are missing in ${mingw_deps}: run scripts/setup.sh")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${mingw_deps}")
find_package(yaml-cpp CONFIG REQUIRED)

add_library(tolvar_headers INTERFACE)
target_include_directories(tolvar_headers SYSTEM INTERFACE "${hdr}")
# Debian's spdlog is configured for an external fmt; use both header-only.
# spdlog takes wide file names, so that any user's temporary folder will do.
target_compile_definitions(tolvar_headers INTERFACE FMT_HEADER_ONLY SPDLOG_WCHAR_FILENAMES _WIN32_WINNT=0x0A00
                                                    WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# The system libraries that are no Known DLLs load when first called, from
# System32 only (cmake/DelayLoad.cmake).
include(DelayLoad)
tolvar_delay_import(bcrypt comctl32 crypt32 dwmapi iphlpapi mswsock userenv winhttp wintrust)
tolvar_asio(tolvar_headers ws2_32 tolvar_delay_mswsock)
add_library(tolvar_deps INTERFACE)
target_link_libraries(tolvar_deps INTERFACE tolvar_headers tolvar_asio yaml-cpp ws2_32 tolvar_delay_mswsock
                                            tolvar_delay_iphlpapi tolvar_delay_userenv tolvar_delay_winhttp
                                            tolvar_delay_bcrypt tolvar_delay_crypt32 tolvar_delay_wintrust ole32
                                            oleaut32)

if(BUILD_TESTING)
  find_package(GTest CONFIG REQUIRED)
endif()
