// Where the system looks for a library that the process names without a
// folder: an import that is resolved when it is first called (a delay-loaded
// one), a LoadLibrary("name.dll") of ours or of a system library.
//
//              Windows                           POSIX
// folders      System32 only                     unchanged: the dynamic
//              (SetDefaultDllDirectories with    linker reads its own cache
//              LOAD_LIBRARY_SEARCH_SYSTEM32):    and folders, never the
//              never the program's own folder,   program's, as no object of
//              the current one or PATH           ours has an $ORIGIN path
// a full path  loaded from that path, as before  (as before)
//
// On Windows the imports that the loader resolves before the program runs
// search the program's own folder first; the Windows edition therefore
// imports at start only the system's Known DLLs, which always come from
// System32, and every other system library when it is first called
// (cmake/DelayLoad.cmake).
#pragma once

#include "core/error.h"

namespace tolvar::platform {

// Call first thing in the program's entry point, before anything can load a
// library. An error when the system refuses (the process must not go on).
Result<> LoadLibrariesFromSystemOnly();

}  // namespace tolvar::platform
