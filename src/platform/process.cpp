#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/process.h"

namespace tolvar::platform {
namespace {

// Determined while the program starts, before any other thread exists.
[[maybe_unused]] const bool kOwnPathKnownAtStart = (OwnPath(), true);

}  // namespace

const Result<std::filesystem::path>& OwnPath() {
  static const Result<std::filesystem::path> own = []() -> Result<std::filesystem::path> {
    Result<std::filesystem::path> path = ExecutablePath();
    if (!path) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*path, ec);
    if (ec) return Fail("the program's own path " + PathText(*path) + ": " + ec.message());
    return absolute.lexically_normal();
  }();
  return own;
}

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);

  // Fields after the name, from field 3 (state) on, separated by one blank.
  ProcStat stat;
  int field = 2;
  while (!text.empty()) {
    if (text.front() != ' ') return std::nullopt;
    text.remove_prefix(1);
    const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
    const std::string_view value = text.substr(0, end);
    text.remove_prefix(end);
    ++field;
    if (field == 3) {
      if (value.size() != 1) return std::nullopt;
      stat.state = value.front();
    } else if (field == 22) {
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), stat.startTime);
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      return stat;
    }
    if (!text.empty() && text.front() == '\n') break;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ParseEnvironment(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> entries;
  while (!block.empty()) {
    const std::size_t end = std::min(block.find('\0'), block.size());
    const std::string_view entry = block.substr(0, end);
    block.remove_prefix(std::min(end + 1, block.size()));
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return entries;
}

}  // namespace tolvar::platform
