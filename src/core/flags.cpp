#include "core/flags.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace tolvar {
namespace {

// The grammar (one or two dashes, "=value" or the next argument, bare
// booleans, stop at the first non-flag) is small and exact; no parsing
// library reproduces it, so it is written out here.

// Each flag names the member it fills; the member's type is the flag's kind.
using Member = std::variant<std::string Flag::*, std::int64_t Flag::*, bool Flag::*>;

struct FlagDef {
  std::string_view name;
  Member member;
  std::string_view usage;
};

const FlagDef kFlags[] = {
    {"action", &Flag::action, "Action"},
    {"install", &Flag::install, "Install"},
    {"name", &Flag::name, "Name of process"},
    {"parent-pid", &Flag::parentPid, "Parent PID"},
};

std::string Quote(std::string_view s) {
  std::string quoted;
  quoted.reserve(s.size() + 2);
  quoted.push_back('"');
  quoted.append(s);
  quoted.push_back('"');
  return quoted;
}

bool ParseBool(std::string_view v, bool& out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

// Decimal, with an optional sign.
const char* ParseInt(std::string_view v, std::int64_t& out) {
  const bool plus = !v.empty() && v.front() == '+';  // from_chars takes '-' only
  if (plus) v.remove_prefix(1);
  if (v.empty() || (plus && v.front() == '-')) return "parse error";
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec == std::errc::result_out_of_range) return "value out of range";
  if (ec != std::errc() || end != v.data() + v.size()) return "parse error";
  return nullptr;
}

}  // namespace

FlagParse ParseFlags(std::span<const std::string> args) {
  Flag flag;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not a flag: stop
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return FlagError{"bad flag syntax: " + std::string(arg)};

    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }

    const FlagDef* def = nullptr;
    for (const FlagDef& f : kFlags) {
      if (f.name == name) def = &f;
    }
    if (def == nullptr) {
      if (name == "h" || name == "help") return FlagHelp{};
      return FlagError{"flag provided but not defined: -" + std::string(name)};
    }

    if (const auto member = std::get_if<bool Flag::*>(&def->member)) {
      bool b = true;
      if (has_value && !ParseBool(value, b)) {
        return FlagError{"invalid boolean value " + Quote(value) + " for -" + std::string(name) + ": parse error"};
      }
      flag.*(*member) = b;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return FlagError{"flag needs an argument: -" + std::string(name)};
      value = args[++i];
    }
    if (const auto member = std::get_if<std::int64_t Flag::*>(&def->member)) {
      if (const char* problem = ParseInt(value, flag.*(*member))) {
        return FlagError{"invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " + problem};
      }
    } else {
      flag.*std::get<std::string Flag::*>(def->member) = std::string(value);
    }
  }
  return flag;
}

std::string FlagUsage() {
  std::string out = "Usage of tolvar:\n";
  for (const FlagDef& f : kFlags) {
    out += "  -" + std::string(f.name);
    const std::string usage(f.usage);
    if (std::holds_alternative<std::string Flag::*>(f.member)) {
      out += " string\n    \t" + usage + " (default \"\")\n";
    } else if (std::holds_alternative<std::int64_t Flag::*>(f.member)) {
      out += " int\n    \t" + usage + " (default 0)\n";
    } else {
      out += "\n    \t" + usage + " (default false)\n";
    }
  }
  return out;
}

Flag ParseCommandLine(std::span<const std::string> args) {
  const FlagParse parsed = ParseFlags(args.empty() ? args : args.subspan(1));
  if (const Flag* flag = std::get_if<Flag>(&parsed)) return *flag;
  std::string out;
  int status = 0;
  if (const FlagError* e = std::get_if<FlagError>(&parsed)) {
    out = e->message + "\n";
    status = 2;
  }
  out += FlagUsage();
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace tolvar
