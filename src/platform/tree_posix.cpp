#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/posix.h"
#include "platform/tree.h"

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;

Error SystemError(std::string_view what, const fs::path& path, int code) {
  return Error(std::string(what) + " " + PathText(path) + ": " + ErrnoText(code));
}

using posix::Descriptor;

class Walk {
 public:
  explicit Walk(RemovalFailures& failures) : failures_(failures) {}

  // Removes the entry `name` of the folder open as `parent`; true when it
  // is gone.
  bool Remove(int parent, const std::string& name, const fs::path& path, int depth) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Gone("stat", path);
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
      switch (Empty(parent, name, path, depth)) {
        case Emptied::kYes:
          flags = AT_REMOVEDIR;
          break;
        case Emptied::kNotAFolder:
          break;  // a link or a file now: it goes as it is
        case Emptied::kNo:
          return false;
      }
    }
    if (::unlinkat(parent, name.c_str(), flags) != 0) return Gone("remove", path);
    return true;
  }

 private:
  enum class Emptied { kYes, kNo, kNotAFolder };

  // For a call that failed with errno: true when the entry is gone anyway,
  // else the failure is kept.
  bool Gone(std::string_view what, const fs::path& path) {
    if (errno == ENOENT) return true;
    failures_.Add(SystemError(what, path, errno));
    return false;
  }

  Emptied Empty(int parent, const std::string& name, const fs::path& path, int depth) {
    if (depth >= kRemoveTreeDepth) {
      failures_.Add(Error("remove " + PathText(path) + ": deeper than " + std::to_string(kRemoveTreeDepth) +
                          " levels, not entered"));
      return Emptied::kNo;
    }
    // Without following a link: one put in the folder's place since it was
    // looked at is refused here and removed by the caller.
    const Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return Emptied::kNotAFolder;
      return Gone("open", path) ? Emptied::kYes : Emptied::kNo;
    }
    std::vector<std::string> names;
    if (!Names(folder.get(), path, names)) return Emptied::kNo;
    bool all = true;
    for (const std::string& entry : names) all = Remove(folder.get(), entry, path / entry, depth + 1) && all;
    return all ? Emptied::kYes : Emptied::kNo;
  }

  // The folder's entries but "." and "..", read through a descriptor of
  // its own so that `fd` stays open for the removals.
  bool Names(int fd, const fs::path& path, std::vector<std::string>& names) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Gone("list", path);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      const int code = errno;
      ::close(copy);
      failures_.Add(SystemError("list", path, code));
      return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
      errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) failures_.Add(SystemError("list", path, code));
    return code == 0;
  }

  RemovalFailures& failures_;
};

}  // namespace

Result<> RemoveTree(const fs::path& path) {
  fs::path top = path;
  if (!top.has_filename() && top.has_relative_path()) top = top.parent_path();  // a trailing slash
  const fs::path name = top.filename();
  if (name.empty() || name == "." || name == "..") return Fail("remove " + PathText(path) + ": names no entry");
  const fs::path parentPath = top.has_parent_path() ? top.parent_path() : fs::path(".");
  const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(SystemError("open", parentPath, errno));
  }
  RemovalFailures failures;
  Walk(failures).Remove(parent.get(), name.native(), top, 0);
  return failures.Outcome();
}

}  // namespace tolvar::platform
