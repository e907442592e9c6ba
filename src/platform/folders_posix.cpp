#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/folders.h"
#include "platform/posix.h"

namespace tolvar::platform {
namespace {

std::filesystem::path Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::filesystem::path(v) : std::filesystem::path();
}

// The user who started this process through pkexec. pkexec runs it as root
// with root's home and environment, but it serves that user, as an elevated
// copy on Windows keeps the user's profile.
std::optional<uid_t> ElevatingUser() {
  if (::geteuid() != 0) return std::nullopt;
  return posix::PkexecUid().uid;
}

Result<std::filesystem::path> HomeOf(uid_t uid, std::string_view who) {
  const std::optional<posix::UserEntry> user = posix::FindUser(uid);
  if (!user || user->entry.pw_dir == nullptr || user->entry.pw_dir[0] == '\0') {
    return Fail(std::string(who) + " home folder is unknown");
  }
  return std::filesystem::path(user->entry.pw_dir);
}

}  // namespace

Result<std::filesystem::path> ProfileFolder() {
  if (const std::optional<uid_t> user = ElevatingUser()) return HomeOf(*user, "the elevating user's");
  if (auto home = Env("HOME"); !home.empty()) return home;
  return HomeOf(::getuid(), "the current user's");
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
  // pkexec's root keeps its files in its own home, never in the user's.
  if (ElevatingUser()) {
    if (auto home = Env("HOME"); !home.empty()) return home / ".cache";
    Result<std::filesystem::path> own = HomeOf(::geteuid(), "root's");
    if (!own) return own;
    return *own / ".cache";
  }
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
