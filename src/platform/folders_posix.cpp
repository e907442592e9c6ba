#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/folders.h"

namespace tolvar::platform {
namespace {

std::filesystem::path Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

Result<std::filesystem::path> ProfileFolder() {
  if (auto home = Env("HOME"); !home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return Fail("the current user's home folder is unknown");
  }
  return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path> LocalAppData() {
  if (auto dir = Env("LocalAppData"); !dir.empty()) return dir;
  if (auto dir = Env("XDG_DATA_HOME"); !dir.empty()) return dir;
  Result<std::filesystem::path> home = ProfileFolder();
  if (!home) return home;
  return *home / ".local" / "share";
}

Result<std::filesystem::path> TempBase() {
  if (auto dir = Env("XDG_CACHE_HOME"); !dir.empty()) return dir;
  Result<std::filesystem::path> home = ProfileFolder();
  if (!home) return home;
  return *home / ".cache";
}

Result<std::filesystem::path> CanonicalPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return Fail(path.string() + ": " + ec.message());
  return canonical;
}

std::string ExecutableName(std::string_view stem) { return std::string(stem); }

}  // namespace tolvar::platform
