// The program's arguments as UTF-8, the program path first. Windows: taken
// from the wide command line, so any character survives; POSIX: argv.
#pragma once

#include <string>
#include <vector>

namespace tolvar::platform {

std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace tolvar::platform
