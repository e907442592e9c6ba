#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/folders.h"
#include "platform/logfile.h"

namespace tolvar::platform {
namespace {

Error SystemError(std::string_view what, const std::filesystem::path& path, int code) {
  return Error(std::string(what) + " " + PathText(path) + ": " + ErrnoText(code));
}

}  // namespace

const Error ErrLockHeld("held by another process");

void FileLock::reset() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

Result<FileLock> LockFile(const std::filesystem::path& path) {
  // flock belongs to the open file description: a second open of the same
  // path in this process is refused like another process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  FileLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail(Wrap("lock " + PathText(path), ErrLockHeld));
    return Fail(SystemError("lock", path, errno));
  }
  return lock;
}

Result<> RefuseLink(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SystemError("stat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return Fail(PathText(path) + ": a link, not followed");
  return {};
}

Result<> CheckOpenedFile(const std::filesystem::path& path, std::FILE* file) {
  const int fd = ::fileno(file);
  if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return Fail(SystemError("open", path, errno));
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0) return Fail(SystemError("stat", path, errno));
  if (::lstat(path.c_str(), &named) != 0) return Fail(SystemError("stat", path, errno));
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    return Fail(PathText(path) + ": not a plain file of its own");
  }
  return {};
}

}  // namespace tolvar::platform
