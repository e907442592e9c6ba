// The command-line parser on any arguments: the input split at each NUL
// byte. A parse that gives flags gives the same flags back when they are
// written out again, each in its "-name=value" form.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "core/flags.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvar;
  std::vector<std::string> args;
  const std::string_view text = fuzz::Text(data, size);
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    args.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  const FlagParse parsed = ParseFlags(args);
  if (const FlagError* error = std::get_if<FlagError>(&parsed)) FUZZ_CHECK(!error->message.empty());
  const Flag* flag = std::get_if<Flag>(&parsed);
  if (flag == nullptr) return 0;

  const std::vector<std::string> written{
      "-action=" + flag->action,
      "--name=" + flag->name,
      "-parent-pid=" + std::to_string(flag->parentPid),
      std::string("--install=") + (flag->install ? "true" : "false"),
  };
  const FlagParse reparsed = ParseFlags(written);
  const Flag* again = std::get_if<Flag>(&reparsed);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->action == flag->action && again->name == flag->name && again->parentPid == flag->parentPid &&
             again->install == flag->install);
  return 0;
}
