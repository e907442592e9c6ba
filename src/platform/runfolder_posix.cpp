#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/folders.h"
#include "platform/posix.h"
#include "platform/runfolder.h"

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;

using Folder = posix::Descriptor;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error Failed(std::string_view what, const fs::path& path, int code) {
  return Error(std::string(what) + " " + PathText(path) + ": " + ErrnoText(code));
}

// Root alone may change what the folder holds.
Result<> CheckOwner(const Folder& folder, const fs::path& shown) {
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return Fail(Failed("stat", shown, errno));
  if (st.st_uid != 0) return Fail(PathText(shown) + ": owned by uid " + std::to_string(st.st_uid) + ", not root");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail(PathText(shown) + ": writable by group or others");
  return {};
}

}  // namespace

Result<fs::path> RunFolderPath() { return fs::path("/var/lib/tolvar/run"); }

Result<> PrepareRunFolder(const fs::path& folder) {
  if (!folder.is_absolute()) return Fail(PathText(folder) + ": not an absolute path");
  fs::path shown = "/";
  Folder dir(::open("/", kOpenFolder));
  if (dir.get() < 0) return Fail(Failed("open", shown, errno));
  if (Result<> owned = CheckOwner(dir, shown); !owned) return owned;
  // Each step is taken from the folder checked before it, never by a path
  // resolved again.
  for (const fs::path& part : folder.relative_path()) {
    if (part.empty()) continue;
    shown /= part;
    if (part == "." || part == "..") return Fail(PathText(folder) + ": holds a step \"" + part.string() + "\"");
    int next = ::openat(dir.get(), part.c_str(), kOpenFolder);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(Failed("make", shown, errno));
      next = ::openat(dir.get(), part.c_str(), kOpenFolder);
    }
    if (next < 0) {
      const int code = errno;
      // A link fails as no folder (O_DIRECTORY) or as a link (O_NOFOLLOW).
      struct stat st {};
      const bool link = ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      if (link) return Fail(PathText(shown) + ": a link, not followed");
      if (code == ENOTDIR) return Fail(PathText(shown) + ": not a folder");
      return Fail(Failed("open", shown, code));
    }
    dir = Folder(next);
    if (Result<> owned = CheckOwner(dir, shown); !owned) return owned;
  }
  return {};
}

}  // namespace tolvar::platform
