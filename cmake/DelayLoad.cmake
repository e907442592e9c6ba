# The Windows edition's system libraries, and where they load from.
#
# The loader resolves an executable's imports before its entry point runs,
# looking in the executable's own folder first, and that folder (the install
# folder, the temporary folder that the login helper runs from) is one the
# user's own processes can write. Only the Known DLLs come from System32
# whatever lies beside the program. So the executables import at start only
# Known DLLs, and every other system library through a delay-import library:
# its functions resolve when first called, with LoadLibrary by bare name,
# which the entry point has limited to System32 by then
# (platform/libraries.h). tolvar_check_imports() holds every executable we
# ship to that.
#
# Known DLLs: the values of HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs on Windows 10 and 11, lower case, the ones that MinGW-w64
# programs may import (msvcrt is MinGW's C runtime).
set(TOLVAR_KNOWN_DLLS
    advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll imagehlp.dll
    imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll
    sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll)

# tolvar_delay_import(<library>...): for each system library (the MinGW name
# of its import library: winhttp, dwmapi, ...), the INTERFACE target
# tolvar_delay_<library>, which links its delay-import library in place of
# the import library. That library is made when CMake configures, from the
# import library's functions (MinGW-w64's import libraries hold no data
# exports for these): a .def file, then dlltool --output-delaylib. Its
# functions call __delayLoadHelper2 (MinGW-w64's libmingwex) on first use.
function(tolvar_delay_import)
  set(dir "${CMAKE_BINARY_DIR}/delayimp")
  file(MAKE_DIRECTORY "${dir}")
  foreach(library IN LISTS ARGN)
    find_library(TOLVAR_IMPORT_LIB_${library} NAMES ${library} REQUIRED NO_CACHE)
    set(implib "${TOLVAR_IMPORT_LIB_${library}}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${implib}")
    execute_process(COMMAND "${CMAKE_DLLTOOL}" --identify "${implib}" --identify-strict OUTPUT_VARIABLE dll
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${CMAKE_NM}" --defined-only "${implib}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    # A function has its thunk (T name) beside its address slot (I __imp_name).
    string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" thunks "${symbols}")
    list(TRANSFORM thunks REPLACE "^[0-9a-f]+ T " "")
    if(NOT thunks)
      message(FATAL_ERROR "${implib}: no functions to delay-load")
    endif()
    list(JOIN thunks "\n  " exports)
    set(def "${dir}/${library}.def")
    file(CONFIGURE OUTPUT "${def}" CONTENT "LIBRARY \"${dll}\"\nEXPORTS\n  ${exports}\n")
    set(delaylib "${dir}/lib${library}_delay.a")
    execute_process(COMMAND "${CMAKE_DLLTOOL}" --input-def "${def}" --dllname "${dll}" --output-delaylib "${delaylib}"
                    COMMAND_ERROR_IS_FATAL ANY)
    add_library(tolvar_delay_${library} INTERFACE)
    target_link_libraries(tolvar_delay_${library} INTERFACE "${delaylib}")
  endforeach()
endfunction()

# tolvar_check_imports(<target>): after each link of the executable
# <target>, the build fails when it imports at start a library that is not a
# Known DLL.
function(tolvar_check_imports target)
  list(JOIN TOLVAR_KNOWN_DLLS "," known)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DPROGRAM=$<TARGET_FILE:${target}>" "-DKNOWN=${known}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckImports.cmake"
    COMMENT "Checking that $<TARGET_FILE_NAME:${target}> imports only Known DLLs at start"
    VERBATIM)
endfunction()
