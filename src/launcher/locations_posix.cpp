#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "launcher/locations.h"
#include "launcher/vdf.h"

namespace tolvar::launcher {
namespace {

namespace fs = std::filesystem;
using platform::PathText;

constexpr std::string_view kSteamProcesses[] = {"steam", "steamwebhelper"};

// SteamPath as Steam keeps it in its registry.vdf.
Result<std::string> StoredSteamPath(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("open " + PathText(file) + ": " + ErrnoText(errno));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Fail("read " + PathText(file) + ": input/output error");
  const Result<VdfNode> root = ParseVdf(text);
  if (!root) return Fail(PathText(file) + ": " + root.error().Text());
  std::optional<std::string> path = VdfValue(*root, {"Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath"});
  if (!path || path->empty()) return Fail(PathText(file) + " holds no SteamPath");
  return std::move(*path);
}

}  // namespace

Result<fs::path> SteamExecutable(const platform::UserFolders& folders) {
  const Result<fs::path> home = folders.Profile();
  if (!home) return Fail(home.error());
  const fs::path dot = *home / ".steam";
  const Result<std::string> stored = StoredSteamPath(dot / "registry.vdf");
  if (stored) return fs::path(*stored) / "steam.sh";
  std::error_code ec;
  if (fs::exists(dot / "steam", ec)) return dot / "steam" / "steam.sh";
  return Fail(Error("Steam is not installed: " + stored.error().Text() + ", and there is no " + PathText(dot / "steam"),
                    {stored.error()}));
}

std::span<const std::string_view> SteamProcessNames() { return kSteamProcesses; }

Result<fs::path> RockstarExecutable() { return Fail("the Rockstar Games Launcher is not available on Linux"); }

}  // namespace tolvar::launcher
