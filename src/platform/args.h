// The program's arguments as UTF-8, the program path first. Windows: taken
// from the wide command line, so any character survives; POSIX: argv.
// And its standard streams, which a windowed Windows program may lack.
#pragma once

#include <string>
#include <vector>

namespace tolvar::platform {

std::vector<std::string> Arguments(int argc, char** argv);

// Windows: the program is a windowed one, which gets standard streams only
// when its starter hands them over (a pipe, a file, NUL). When standard error
// is no usable handle, the process attaches to its starter's console, if it
// has one, and standard output and error go there. Call first thing, before
// anything writes or keeps a stream. POSIX: nothing to do.
void AttachStandardStreams();

}  // namespace tolvar::platform
