// What the log's files need from the system.
//
// A log file has one writer at a time: the process that holds its lock file.
// And a log file is a plain file of the program's own, never reached through
// a link, so that a copy running with more rights than the folder's owner
// can't be made to write, or truncate on rotation, some other file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/error.h"

namespace tolvar::platform {

// What LockFile's error wraps when another process holds the lock.
extern const Error ErrLockHeld;

// An exclusive lock, held until the object goes or the process ends, and
// never inherited by a child process.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { reset(); }
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  friend Result<FileLock> LockFile(const std::filesystem::path& path);
  static constexpr std::intptr_t kNoHandle = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void reset();                       // closes the handle, which lets the lock go
  std::intptr_t handle_ = kNoHandle;  // POSIX: a descriptor; Windows: a HANDLE
};

// Takes the lock file at `path` (made when missing, never through a link)
// without waiting. Several FileLocks of one process on one path exclude
// each other too.
Result<FileLock> LockFile(const std::filesystem::path& path);

// An error when `path` is a link (a symbolic link; on Windows any reparse
// point, junctions included); none when nothing is there.
Result<> RefuseLink(const std::filesystem::path& path);

// For a stream just opened on `path`: makes its handle not inheritable,
// then an error unless it is a regular file with one name and the very
// file that `path` names now.
Result<> CheckOpenedFile(const std::filesystem::path& path, std::FILE* file);

}  // namespace tolvar::platform
