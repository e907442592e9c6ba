#include "core/flags.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tolvar {
namespace {

// The grammar (one or two dashes, "=value" or the next argument, bare
// booleans, stop at the first non-flag) is small and exact; no parsing
// library reproduces it, so it is written out here.

enum class Kind { Text, Integer, Boolean };

struct FlagDef {
  std::string_view name;
  Kind kind;
  std::string_view usage;
};

constexpr FlagDef kFlags[] = {
    {"action", Kind::Text, "Action"},
    {"install", Kind::Boolean, "Install"},
    {"name", Kind::Text, "Name of process"},
    {"parent-pid", Kind::Integer, "Parent PID"},
};

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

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

void Set(Flag& flag, std::string_view name, std::string value) {
  if (name == "action") flag.Action = std::move(value);
  else if (name == "name") flag.Name = std::move(value);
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
    for (const FlagDef& s : kFlags) {
      if (s.name == name) def = &s;
    }
    if (def == nullptr) {
      if (name == "h" || name == "help") return FlagHelp{};
      return FlagError{"flag provided but not defined: -" + std::string(name)};
    }

    if (def->kind == Kind::Boolean) {
      bool b = true;
      if (has_value && !ParseBool(value, b)) {
        return FlagError{"invalid boolean value " + Quote(value) + " for -" + std::string(name) + ": parse error"};
      }
      flag.Install = b;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return FlagError{"flag needs an argument: -" + std::string(name)};
      value = args[++i];
    }
    if (def->kind == Kind::Integer) {
      std::int64_t n = 0;
      if (const char* problem = ParseInt(value, n)) {
        return FlagError{"invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " + problem};
      }
      flag.ParentPID = n;
    } else {
      Set(flag, name, std::string(value));
    }
  }
  return flag;
}

std::string FlagUsage() {
  std::string out = "Usage of tolvar:\n";
  for (const FlagDef& s : kFlags) {
    out += "  -" + std::string(s.name);
    switch (s.kind) {
      case Kind::Text: out += " string\n    \t" + std::string(s.usage) + " (default \"\")\n"; break;
      case Kind::Integer: out += " int\n    \t" + std::string(s.usage) + " (default 0)\n"; break;
      case Kind::Boolean: out += "\n    \t" + std::string(s.usage) + " (default false)\n"; break;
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
