// The command line: the program path, then flags.
//
// A flag is its name behind one or two dashes. Text and integer flags take
// their value after "=" or as the next argument; a boolean flag alone means
// true and also takes "=true" or "=false". Parsing stops at the first
// argument that is not a flag ("--" ends the flags and is consumed).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace tolvar {

struct Flag {
  std::string action;          // -action: accepted and kept
  std::string name;            // -name: role to run; empty for the window
  std::int64_t parentPid = 0;  // -parent-pid: whose end ends this process
  bool install = false;        // -install: finish the installation first
};

struct FlagHelp {};  // -h or -help was given
struct FlagError {
  std::string message;  // e.g. "flag provided but not defined: -x"
};

using FlagParse = std::variant<Flag, FlagHelp, FlagError>;

// Parses the arguments that follow the program path.
FlagParse ParseFlags(std::span<const std::string> args);

// One entry per flag with its usage text and default.
std::string FlagUsage();

// ParseFlags on args[1..]; on -h writes the usage to standard error and ends
// the process with status 0, on an error writes the error and the usage and
// ends it with status 2.
Flag ParseCommandLine(std::span<const std::string> args);

}  // namespace tolvar
